// Idle cost: the CPU time per second of all the module's threads (its own thread, the discovery
// thread, the handler's scene listener and whatever Qt starts for them) while the module, found by
// discovery as the host loads it, is linked to an add-on with its gate open (living, game captured)
// and no message flows, over a scene of 50 items. The floor is a Qt worker thread whose event loop
// wakes once a second for nothing, the least a module that polls once a second can cost.
#include "AnnouncementBlock.h"
#include "BenchSupport.h"
#include "LoopbackPorts.h"
#include "ObsFixture.h"
#include "SimulatedHost.h"
#include "gamedata/GameDataHandler.h"
#include "module/GameHandlerModule.h"
#include "status/pluginStatusRequest.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int SceneItems = 50;

int seconds()
{
    return qEnvironmentVariableIntValue("GHM_BENCH_SHORT") ? 3 : 10;
}

QSet<int> threadIds()
{
    QSet<int> ids;
    const QStringList entries = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        ids.insert(entry.toInt());
    return ids;
}

// CPU time a thread of this process has run, in nanoseconds (0 once it has ended).
uint64_t threadRunNs(int tid)
{
    FILE* file = fopen(qPrintable(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid)), "r");
    if (!file)
        return 0;
    unsigned long long runNs = 0;
    const int read = fscanf(file, "%llu", &runNs);
    fclose(file);
    return read == 1 ? runNs : 0;
}

uint64_t totalRunNs(const QSet<int>& tids)
{
    uint64_t total = 0;
    for (int tid : tids)
        total += threadRunNs(tid);
    return total;
}

// Runs this thread's event loop for `ms`.
void runLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU per second, in microseconds, of this thread and of `others`, over `seconds()` of this
// thread's event loop.
double cpuUsPerSecond(const QSet<int>& others)
{
    const uint64_t mainBefore = BenchSupport::threadCpuNs();
    const uint64_t othersBefore = totalRunNs(others);
    const uint64_t start = BenchSupport::nowNs();
    runLoop(seconds() * 1000);
    const double elapsedS = double(BenchSupport::nowNs() - start) / 1e9;
    const uint64_t spent = (BenchSupport::threadCpuNs() - mainBefore) + (totalRunNs(others) - othersBefore);
    return double(spent) / 1000.0 / elapsedS;
}

void linkedModuleIdle(benchmark::State& state)
{
    for (auto _ : state) {
        BenchSupport::GameScene scene;
        std::vector<obs_source_t*> extras;
        for (int i = 3; i < SceneItems; ++i) {
            obs_source_t* image = ObsFixture::createSource(ObsFixture::ImageId, qPrintable(QStringLiteral("Image %1").arg(i)));
            ObsFixture::addItem(scene.scene, image, float(10 * i), float(5 * i));
            extras.push_back(image);
        }

        // The add-on: accepts the link and reads what the module sends, on a thread of its own
        // whose time is not the module's.
        quint16 port = 0;
        const int server = LoopbackSockets::listening(port);
        std::atomic<int> addonTid {0};
        std::atomic<long> received {0};
        std::thread addon([&] {
            addonTid = int(syscall(SYS_gettid));
            const int link = accept(server, nullptr, nullptr);
            char sink[4096];
            ssize_t got = 0;
            while ((got = ::read(link, sink, sizeof(sink))) > 0)
                received += long(got);
            close(link);
        });
        while (addonTid.load() == 0)
            std::this_thread::yield();

        const QSet<int> before = threadIds();
        SimulatedHost host;
        host.basic.room = 123456;
        AnnouncementBlock block;
        block.announcePort(port);
        auto* module = new LiveModule::GameHandlerModule(&host);
        module->overrideAnnouncementName(1, block.name());
        module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
        module->onModuleLoaded(&host.basic);
        module->start();
        host.basic.raiseLivingStarted();

        // Linked, and the gate open: the handshake and the allow frame are in.
        const uint64_t deadline = BenchSupport::nowNs() + 20ull * 1000000000ull;
        while ((module->gameHandlers().isEmpty() || !module->gameHandlers().first()->isAllowed())
               && BenchSupport::nowNs() < deadline)
            runLoop(50);
        if (module->gameHandlers().isEmpty() || !module->gameHandlers().first()->isAllowed()) {
            state.SkipWithError("the module did not link with its gate open");
        }
        // Let the first status reports and listener passes settle.
        runLoop(1500);

        QSet<int> moduleThreads = threadIds() - before;
        moduleThreads.remove(addonTid.load());
        const long receivedBefore = received.load();
        state.counters["cpuUsPerSecond"] = cpuUsPerSecond(moduleThreads);
        state.counters["threads"] = double(moduleThreads.size() + 1);
        state.counters["bytesToAddon"] = double(received.load() - receivedBefore);
        state.counters["cores"] = BenchSupport::cores();
        state.counters["loadAfter"] = BenchSupport::loadAverage();

        delete module; // closes the link: the add-on's read ends
        addon.join();
        close(server);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (obs_source_t* image : extras)
            obs_source_release(image);
        state.SetIterationTime(seconds());
    }
}

void idleThreadFloor(benchmark::State& state)
{
    for (auto _ : state) {
        QThread worker;
        std::atomic<int> tid {0};
        QTimer* timer = new QTimer;
        timer->setInterval(1000);
        timer->moveToThread(&worker);
        QObject::connect(&worker, &QThread::started, timer, [timer, &tid] {
            tid = int(syscall(SYS_gettid));
            timer->start();
        });
        QObject::connect(&worker, &QThread::finished, timer, &QObject::deleteLater);
        worker.start();
        while (tid.load() == 0)
            std::this_thread::yield();
        runLoop(500);
        // The main thread idles in its loop as the module's thread does; both count.
        state.counters["cpuUsPerSecond"] = cpuUsPerSecond({tid.load()});
        state.counters["threads"] = 2;
        worker.quit();
        worker.wait();
        state.SetIterationTime(seconds());
    }
}

} // namespace

BENCHMARK(idleThreadFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(linkedModuleIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

GHM_BENCH_OBS_MAIN()
