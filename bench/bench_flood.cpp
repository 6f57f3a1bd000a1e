// Event-loop lag under flood: a 1 ms timer on the handler's thread (the host's thread, which also
// paints the host's window) notes how late each of its ticks comes while an add-on on a thread of
// its own writes 10,000 board messages (202, 14 minions) a second for 10 s to a linked
// HearthstoneHandler (real libobs scene, gate open). The add-on's writes block when the link's
// buffers are full, as a real add-on's do. The floor is the same timer with no traffic.
//
// Besides the figures, GHM_BENCH_TIMELINE=<file> writes the lag over time of both runs as JSON
// (the largest lag of every 10 ms), which bench/plot_flood.py draws.
#include "BenchSupport.h"
#include "LoopbackPorts.h"
#include "hearthstone/HearthstoneHandler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int MessagesPerSecond = 10000;
constexpr int MessagesPerWrite = 10; // one write a millisecond
constexpr uint64_t TickNs = 1000000;
// How long the packets may take to come out after the add-on's last write.
constexpr uint64_t DrainGraceNs = 30ull * 1000000000ull;
constexpr uint64_t BucketNs = 10 * TickNs;

int seconds()
{
    return qEnvironmentVariableIntValue("GHM_BENCH_SHORT") ? 2 : 10;
}

struct Sample {
    double atS;
    double lagMs;
};

// Timelines of the runs of this process, by name, for GHM_BENCH_TIMELINE.
std::map<std::string, std::vector<Sample>>& timelines()
{
    static std::map<std::string, std::vector<Sample>> runs;
    return runs;
}

// A 1 ms precise timer on this thread; every tick notes how much later than 1 ms after the
// previous one it came, and the process's resident memory every 100 ticks. Runs the event loop
// until `finished` says so (asked at every tick).
class LagProbe {
public:
    template <typename Finished>
    void run(Finished finished)
    {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        start = BenchSupport::nowNs();
        uint64_t previous = start;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const uint64_t now = BenchSupport::nowNs();
            const double lag = now - previous > TickNs ? double(now - previous - TickNs) / 1e6 : 0.0;
            samples.push_back({double(now - start) / 1e9, lag});
            previous = now;
            if (samples.size() % 100 == 0)
                maxResident = std::max(maxResident, BenchSupport::residentBytes());
            if (finished(now))
                QCoreApplication::quit();
        });
        startResident = BenchSupport::residentBytes();
        maxResident = startResident;
        timer.start();
        QCoreApplication::exec();
        maxResident = std::max(maxResident, BenchSupport::residentBytes());
    }

    void report(benchmark::State& state, const char* name) const
    {
        std::vector<double> lags;
        lags.reserve(samples.size());
        for (const Sample& sample : samples)
            lags.push_back(sample.lagMs);
        const BenchSupport::Summary summary = BenchSupport::summarize(lags);
        state.counters["ticks"] = double(summary.count);
        state.counters["lagMedianMs"] = summary.median;
        state.counters["lagP99Ms"] = summary.p99;
        state.counters["lagMaxMs"] = summary.max;
        state.counters["rssStartKiB"] = double(startResident / 1024);
        state.counters["rssMaxKiB"] = double(maxResident / 1024);
        state.counters["rssGrowthKiB"] = double((maxResident - startResident) / 1024);
        state.counters["cores"] = BenchSupport::cores();
        state.counters["loadAfter"] = BenchSupport::loadAverage();

        std::vector<Sample> buckets;
        for (const Sample& sample : samples) {
            const double at = double(uint64_t(sample.atS * 1e9) / BucketNs * BucketNs) / 1e9;
            if (buckets.empty() || buckets.back().atS != at)
                buckets.push_back({at, sample.lagMs});
            else
                buckets.back().lagMs = std::max(buckets.back().lagMs, sample.lagMs);
        }
        timelines()[name] = buckets;
    }

    uint64_t start = 0;
    std::vector<Sample> samples;
    uint64_t startResident = 0;
    uint64_t maxResident = 0;
};

// Writes `count` board messages, MessagesPerWrite at a time at the start of each millisecond,
// each carrying its sequence number; a write that blocks delays the rest (the grid is kept, so
// the add-on catches up as fast as the link lets it).
void flood(int fd, int count)
{
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    QByteArray batch;
    for (int seq = 0; seq < count; seq += MessagesPerWrite) {
        batch.clear();
        for (int i = seq; i < std::min(count, seq + MessagesPerWrite); ++i)
            batch += BenchSupport::frame(BenchSupport::board202(i + 1, 7, i));
        BenchSupport::sleepUntilNext(next, long(TickNs));
        if (!LoopbackSockets::writeAll(fd, batch.constData(), size_t(batch.size())))
            return;
    }
}

void floodLag(benchmark::State& state)
{
    const int count = MessagesPerSecond * seconds();
    for (auto _ : state) {
        BenchSupport::GameScene scene;
        quint16 port = 0;
        const int server = LoopbackSockets::listening(port);
        auto* handler = new HearthstoneHandler(port);
        BenchSupport::openGate(*handler);

        int received = 0;
        int outOfOrder = 0;
        long long last = -1;
        QObject::connect(handler, &GameDataHandler::sglSendDataStream, [&](quint8* data, int len) {
            const long long seq = BenchSupport::seqOf(data, len);
            if (seq < 0)
                return;
            if (seq != last + 1)
                ++outOfOrder;
            last = seq;
            ++received;
        });

        std::atomic<uint64_t> writtenAt {0};
        const uint64_t floodStart = BenchSupport::nowNs();
        std::thread addon([&] {
            const int link = accept(server, nullptr, nullptr);
            BenchSupport::noDelay(link);
            flood(link, count);
            writtenAt = BenchSupport::nowNs();
            LoopbackSockets::drainUntilClosed(link);
        });

        handler->connectToAddon();
        LagProbe probe;
        const uint64_t cpuBefore = BenchSupport::threadCpuNs();
        probe.run([&](uint64_t now) {
            const uint64_t written = writtenAt.load();
            return written != 0 && (received >= count || now - written > DrainGraceNs);
        });
        const uint64_t cpu = BenchSupport::threadCpuNs() - cpuBefore;
        const uint64_t elapsed = BenchSupport::nowNs() - floodStart;

        delete handler; // closes the link: the add-on's drain ends
        addon.join();
        close(server);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        state.SetIterationTime(double(elapsed) / 1e9);
        probe.report(state, "flood");
        state.counters["messages"] = count;
        state.counters["lost"] = count - received;
        state.counters["outOfOrder"] = outOfOrder;
        state.counters["writeSeconds"] = double(writtenAt.load() - floodStart) / 1e9;
        state.counters["cpuUsPerMsg"] = received ? double(cpu) / 1000.0 / received : 0;
    }
}

void idleLagFloor(benchmark::State& state)
{
    for (auto _ : state) {
        BenchSupport::GameScene scene; // libobs renders the same picture as beside the flood
        LagProbe probe;
        const uint64_t duration = uint64_t(seconds()) * 1000000000ull;
        const uint64_t start = BenchSupport::nowNs();
        probe.run([&](uint64_t now) { return now - start >= duration; });
        state.SetIterationTime(double(BenchSupport::nowNs() - start) / 1e9);
        probe.report(state, "floor");
    }
}

void writeTimelines()
{
    const QString path = qEnvironmentVariable("GHM_BENCH_TIMELINE");
    if (path.isEmpty())
        return;
    QJsonObject out;
    for (const auto& run : timelines()) {
        QJsonArray points;
        for (const Sample& sample : run.second)
            points.append(QJsonArray {sample.atS, sample.lagMs});
        out.insert(QString::fromStdString(run.first), points);
    }
    out.insert(QStringLiteral("cores"), BenchSupport::cores());
    out.insert(QStringLiteral("load"), BenchSupport::loadAverage());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

} // namespace

BENCHMARK(idleLagFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(floodLag)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    BenchSupport::printMachine("bench_flood");
    BenchSupport::startObs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    writeTimelines();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return BenchSupport::stopObs() ? 0 : 3;
}
