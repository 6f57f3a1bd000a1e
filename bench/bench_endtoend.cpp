// End to end over loopback: an add-on on a thread of its own (a raw socket) writes 1,000 board
// messages a second to a HearthstoneHandler that is linked to it (real libobs scene, gate open);
// the handler's stream packets are taken at sglSendDataStream, the call the module hands to the
// push module. Every message carries its sequence number in "dat", which passes through to the
// packet, so each packet is matched with the time its frame was written. The floor is the same
// frames, at the same pace, over a bare loopback connection read by a blocking reader thread; for
// scale, a reader that also parses and writes each message with Qt, and a QTcpSocket on a Qt event
// loop that only takes the frames.
#include "BenchSupport.h"
#include "LoopbackPorts.h"
#include "hearthstone/HearthstoneHandler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QJsonDocument>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int MessagesPerSecond = 1000;

int seconds()
{
    return qEnvironmentVariableIntValue("GHM_BENCH_SHORT") ? 2 : 10;
}

std::vector<QByteArray> makeFrames(int count)
{
    std::vector<QByteArray> frames;
    frames.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        frames.push_back(BenchSupport::frame(BenchSupport::board202(i + 1, 7, i)));
    return frames;
}

// Writes every frame at its slot of the 1 ms grid and notes when each write began.
void paceWrites(int fd, const std::vector<QByteArray>& frames, std::vector<uint64_t>& writeTimes)
{
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (size_t i = 0; i < frames.size(); ++i) {
        BenchSupport::sleepUntilNext(next, 1000000000 / MessagesPerSecond);
        writeTimes[i] = BenchSupport::nowNs();
        if (!LoopbackSockets::writeAll(fd, frames[i].constData(), size_t(frames[i].size())))
            return;
    }
}

void report(benchmark::State& state, const std::vector<uint64_t>& writeTimes, const std::vector<uint64_t>& arrivals,
            uint64_t cpuNs, uint64_t elapsedNs)
{
    std::vector<double> latencies;
    latencies.reserve(arrivals.size());
    int lost = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        if (arrivals[i] == 0)
            ++lost;
        else
            latencies.push_back(double(arrivals[i] - writeTimes[i]) / 1000.0);
    }
    const BenchSupport::Summary summary = BenchSupport::summarize(latencies);
    state.SetIterationTime(double(elapsedNs) / 1e9);
    state.counters["medianUs"] = summary.median;
    state.counters["p99Us"] = summary.p99;
    state.counters["maxUs"] = summary.max;
    state.counters["lost"] = lost;
    state.counters["messages"] = double(arrivals.size());
    state.counters["cpuUsPerMsg"] = arrivals.size() > size_t(lost) ? double(cpuNs) / 1000.0 / double(arrivals.size() - size_t(lost)) : 0;
}

// One run on this thread's event loop: an add-on thread accepts on `server` and writes the frames
// at their pace while `link` connects this thread's reader; the loop runs until the reader quits
// it or the add-on does, after its last write. `unlink` closes the reader's side, which ends the
// add-on's drain. This thread's CPU time and the run's time are for the loop alone.
struct LoopRun {
    uint64_t cpuNs = 0;
    uint64_t elapsedNs = 0;
};

template <typename Link, typename Unlink>
LoopRun runEventLoop(int server, const std::vector<QByteArray>& frames, std::vector<uint64_t>& writeTimes, Link link,
                     Unlink unlink)
{
    std::atomic<bool> sent {false};
    std::thread addon([&] {
        const int fd = accept(server, nullptr, nullptr);
        BenchSupport::noDelay(fd);
        paceWrites(fd, frames, writeTimes);
        // Time for the last packets to come out; the main loop quits earlier when all did.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        sent = true;
        LoopbackSockets::drainUntilClosed(fd);
    });
    link();
    const uint64_t cpuBefore = BenchSupport::threadCpuNs();
    const uint64_t start = BenchSupport::nowNs();
    QCoreApplication::exec();
    const LoopRun run {BenchSupport::threadCpuNs() - cpuBefore, BenchSupport::nowNs() - start};
    // Also takes the add-on's late quit request, so that it cannot end a later loop.
    while (!sent.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    unlink();
    addon.join();
    return run;
}

void handlerEndToEnd(benchmark::State& state)
{
    const int count = MessagesPerSecond * seconds();
    const std::vector<QByteArray> frames = makeFrames(count);
    std::vector<uint64_t> writeTimes(size_t(count), 0);
    std::vector<uint64_t> arrivals(size_t(count), 0);

    for (auto _ : state) {
        BenchSupport::GameScene scene;
        quint16 port = 0;
        const int server = LoopbackSockets::listening(port);
        auto* handler = new HearthstoneHandler(port);
        BenchSupport::openGate(*handler);
        int received = 0;
        QObject::connect(handler, &GameDataHandler::sglSendDataStream, [&](quint8* data, int len) {
            const uint64_t now = BenchSupport::nowNs();
            const long long seq = BenchSupport::seqOf(data, len);
            if (seq >= 0 && seq < count && arrivals[size_t(seq)] == 0) {
                arrivals[size_t(seq)] = now;
                if (++received == count)
                    QCoreApplication::quit();
            }
        });

        const LoopRun run = runEventLoop(
            server, frames, writeTimes, [&] { handler->connectToAddon(); }, [&] { delete handler; });
        close(server);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        report(state, writeTimes, arrivals, run.cpuNs, run.elapsedNs);
    }
}

// The same frames at the same pace read by a blocking reader thread; with `qtJson`, the reader
// also parses each message and writes it back compact with QJsonDocument, the least a module
// must do with it (the floor of the module thread's CPU per message). The handler's scene is
// current meanwhile, so that libobs renders the same picture beside the floor as beside the
// handler: on two cores its render threads take their share of both runs.
void loopbackReader(benchmark::State& state, bool qtJson)
{
    const int count = MessagesPerSecond * seconds();
    const std::vector<QByteArray> frames = makeFrames(count);
    std::vector<uint64_t> writeTimes(size_t(count), 0);
    std::vector<uint64_t> arrivals(size_t(count), 0);

    for (auto _ : state) {
        BenchSupport::GameScene scene;
        quint16 port = 0;
        const int server = LoopbackSockets::listening(port);
        uint64_t readerCpu = 0;
        std::thread reader([&] {
            const int link = accept(server, nullptr, nullptr);
            const uint64_t cpuBefore = BenchSupport::threadCpuNs();
            std::vector<char> buffer(64 * 1024);
            for (int i = 0; i < count; ++i) {
                size_t need = size_t(frames[size_t(i)].size());
                while (need > 0) {
                    const ssize_t got = ::read(link, buffer.data(), need);
                    if (got <= 0)
                        break;
                    need -= size_t(got);
                }
                if (need != 0)
                    continue;
                if (qtJson) {
                    const int size = frames[size_t(i)].size();
                    const QByteArray text = QByteArray::fromRawData(buffer.data() + 4, size - 5);
                    const QByteArray out = QJsonDocument::fromJson(text).toJson(QJsonDocument::Compact);
                    benchmark::DoNotOptimize(out.constData());
                }
                arrivals[size_t(i)] = BenchSupport::nowNs();
            }
            readerCpu = BenchSupport::threadCpuNs() - cpuBefore;
            close(link);
        });
        const int link = BenchSupport::connectLoopback(port);
        BenchSupport::noDelay(link);
        const uint64_t start = BenchSupport::nowNs();
        paceWrites(link, frames, writeTimes);
        reader.join();
        const uint64_t elapsed = BenchSupport::nowNs() - start;
        close(link);
        close(server);
        report(state, writeTimes, arrivals, readerCpu, elapsed);
    }
}

// For scale: the same frames at the same pace read on this thread's event loop by a QTcpSocket
// that only takes whole frames off it, the least a module living on the host's thread does: the
// event loop's wake-up and Qt's socket, without parsing or packets.
void eventLoopReader(benchmark::State& state)
{
    const int count = MessagesPerSecond * seconds();
    const std::vector<QByteArray> frames = makeFrames(count);
    std::vector<uint64_t> writeTimes(size_t(count), 0);
    std::vector<uint64_t> arrivals(size_t(count), 0);

    for (auto _ : state) {
        BenchSupport::GameScene scene;
        quint16 port = 0;
        const int server = LoopbackSockets::listening(port);
        QTcpSocket socket;
        int next = 0;
        QByteArray pending;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
            pending += socket.readAll();
            while (next < count && pending.size() >= frames[size_t(next)].size()) {
                pending.remove(0, frames[size_t(next)].size());
                arrivals[size_t(next)] = BenchSupport::nowNs();
                if (++next == count)
                    QCoreApplication::quit();
            }
        });
        const LoopRun run = runEventLoop(
            server, frames, writeTimes, [&] { socket.connectToHost(QHostAddress::LocalHost, port); },
            [&] { socket.abort(); });
        close(server);
        report(state, writeTimes, arrivals, run.cpuNs, run.elapsedNs);
    }
}

void bareLoopback(benchmark::State& state)
{
    loopbackReader(state, false);
}

void qtJsonLoopback(benchmark::State& state)
{
    loopbackReader(state, true);
}

} // namespace

BENCHMARK(handlerEndToEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareLoopback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(qtJsonLoopback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(eventLoopReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

GHM_BENCH_OBS_MAIN()
