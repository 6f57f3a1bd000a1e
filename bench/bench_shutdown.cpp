// Shutdown: the time to destroy a HearthstoneHandler linked to an add-on peer while its scene
// listener polls (mid-pause), and the time to unload the module (what LiveModuleUnload does:
// delete it) with such a handler found through discovery and its discovery thread running. The
// floor is stopping and destroying one idle Qt worker thread with an event loop.
#include "AddonPeer.h"
#include "AnnouncementBlock.h"
#include "BenchSupport.h"
#include "SimulatedHost.h"
#include "hearthstone/HearthstoneHandler.h"
#include "module/GameHandlerModule.h"
#include "scene/ObsSourceListener.h"
#include "status/pluginStatusRequest.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace {

// Runs are repeated inside the one iteration each benchmark is registered with, so that a median
// and a maximum can be taken over them.
constexpr int Repeats = 3;

// Runs the event loop until `done` or `ms` have passed.
bool waitFor(const std::function<bool()>& done, int ms)
{
    const uint64_t end = BenchSupport::nowNs() + uint64_t(ms) * 1000000ull;
    // `done` is tested before the deadline, so a condition already met returns true even with `ms`
    // at 0. With a predicate that is always false the call is a plain pause that keeps delivering
    // events.
    while (!done()) {
        if (BenchSupport::nowNs() > end)
            return false;
        // The 10 ms cap ends a long batch of events, so that the condition and the deadline are
        // looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void record(benchmark::State& state, std::vector<double> ms)
{
    const BenchSupport::Summary summary = BenchSupport::summarize(ms);
    // The slowest run is the reported time. The samples are in milliseconds and the library takes
    // seconds: a maximum of 7 ms is passed as 0.007.
    state.SetIterationTime(summary.max / 1000.0);
    state.counters["medianMs"] = summary.median;
    state.counters["maxMs"] = summary.max;
    state.counters["runs"] = double(summary.count);
}

void destroyLinkedHandler(benchmark::State& state)
{
    BenchSupport::GameScene scene;
    for (auto _ : state) {
        std::vector<double> ms;
        for (int run = 0; run < Repeats; ++run) {
            AddonPeer peer;
            peer.listen();
            auto* handler = new HearthstoneHandler(peer.port());
            // The link can only complete while events are delivered, which the wait below does.
            handler->connectToAddon();
            // Linked, and the listener has finished a pass: it is in its pause.
            if (!waitFor([&] { return peer.connected() && handler->sourceListener()->passCount() >= 1; }, 5000)) {
                state.SkipWithError("the handler did not link");
                delete handler;
                return;
            }
            waitFor([] { return false; }, 100);
            const uint64_t start = BenchSupport::nowNs();
            // Only the delete lies between the two clock reads. The peer is still alive here, as
            // it goes out of scope at the end of the run.
            delete handler;
            ms.push_back(double(BenchSupport::nowNs() - start) / 1e6);
            // processEvents() leaves deleteLater() requests pending when no event loop runs, so
            // they are flushed here, outside the measured time, and don't pile up into the next
            // run.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        record(state, ms);
    }
}

void unloadModule(benchmark::State& state)
{
    BenchSupport::GameScene scene;
    for (auto _ : state) {
        std::vector<double> ms;
        for (int run = 0; run < Repeats; ++run) {
            AddonPeer peer;
            peer.listen();
            SimulatedHost host;
            host.recordLookups = false;
            host.basic.room = 1;
            auto* module = new LiveModule::GameHandlerModule(&host);
            AnnouncementBlock block;
            // Both overrides come before the module is loaded and started, so that it starts with
            // this run's announcement name and a loopback status endpoint.
            module->overrideAnnouncementName(1, block.name());
            module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/x"));
            module->onModuleLoaded(&host.basic);
            module->start();
            // Announced only after start(), so the handler has to come from the running discovery.
            block.announcePort(peer.port());
            const bool linked = waitFor(
                [&] {
                    const QList<GameDataHandler*> handlers = module->gameHandlers();
                    return peer.connected() && !handlers.isEmpty() && handlers.first()->sourceListener()->passCount() >= 1;
                },
                8000);
            block.remove();
            // `linked` implies that the list had a handler, so first() is reached only after that
            // check. The port comparison rejects a handler made for another add-on.
            if (!linked || module->gameHandlers().first()->addonPort() != peer.port()) {
                state.SkipWithError("the module did not link to this peer");
                delete module;
                return;
            }
            host.basic.raiseLivingStarted();
            waitFor([] { return false; }, 100);
            const uint64_t start = BenchSupport::nowNs();
            delete module;
            ms.push_back(double(BenchSupport::nowNs() - start) / 1e6);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        record(state, ms);
    }
}

void idleThreadFloor(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> ms;
        for (int run = 0; run < Repeats; ++run) {
            auto* thread = new QThread;
            auto* worker = new QObject;
            worker->moveToThread(thread);
            // Connected before the thread starts. The worker is then deleted in its own thread as
            // that finishes, before wait() returns, so its destruction is part of the measured
            // time.
            QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
            thread->start();
            waitFor([] { return false; }, 100);
            const uint64_t start = BenchSupport::nowNs();
            thread->quit();
            // Destroying a QThread that still runs aborts the process, so the delete has to follow
            // the wait.
            thread->wait();
            delete thread;
            ms.push_back(double(BenchSupport::nowNs() - start) / 1e6);
        }
        record(state, ms);
    }
}

} // namespace

// Manual time makes the value set in record() count, leaving out the linking and the 100 ms
// pauses.
BENCHMARK(destroyLinkedHandler)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(unloadModule)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(idleThreadFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

GHM_BENCH_OBS_MAIN()
