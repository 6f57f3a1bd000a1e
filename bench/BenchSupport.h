#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <obs.h>

#include <cstdint>
#include <ctime>
#include <vector>

class HearthstoneHandler;

// What the benchmarks share: add-on messages as the add-on writes them, a scene in which the
// Hearthstone handler's gate opens, latency summaries and the process's resident memory.
namespace BenchSupport {

constexpr const char* GameWindow = "Hearthstone:UnityWndClass:Hearthstone.exe";
constexpr const char* AddonWindow = "HearthstoneOfficialAddon:Qt5QWindowIcon:HearthstoneOfficialAddon.exe";
constexpr const char* DeckCode = "AAECAf0EBpKsAvC7ApvTAqCAA6+RA+6eAwyWBewHvwiYxAKVzgKa0wLL5wKM+ALWgwPqmgO1rwOxtgMA";

// Message texts (UTF-8 JSON, keys in the add-on's order). `seq`, when not negative, is carried as
// an extra member of "dat", which the handler passes through to the packet.
QByteArray board202(int tms, int minionsPerSide, long long seq = -1);
QByteArray hand306(int tms, int cards);
QByteArray board303(int tms, int minionsPerSide);
QByteArray deck302(int tms);
QByteArray window100(int tms);
// The payload framed: [AA AA][length][payload][00].
QByteArray frame(const QByteArray& payload);

// A scene made current for the front end: the game's capture (scaled onto the right half of the
// canvas), the add-on's own window capture and an image. Released by the destructor.
class GameScene {
public:
    GameScene();
    ~GameScene();
    GameScene(const GameScene&) = delete;
    GameScene& operator=(const GameScene&) = delete;

    obs_scene_t* scene = nullptr;
    obs_source_t* game = nullptr;
    obs_source_t* addon = nullptr;
    obs_source_t* image = nullptr;
};

// Opens the handler's gate without a connection: one listener pass over the current scene (the
// game capture is adopted), then the host goes live.
void openGate(HearthstoneHandler& handler);

// Sorted copy statistics of samples (any unit).
struct Summary {
    double median = 0;
    double p99 = 0;
    double p999 = 0;
    double max = 0;
    double mean = 0;
    size_t count = 0;
};
Summary summarize(std::vector<double> samples);

// Resident set size of this process in bytes (from /proc/self/statm).
uint64_t residentBytes();

// Nanoseconds of a monotonic clock, and of this thread's and this process's CPU time.
uint64_t nowNs();
uint64_t threadCpuNs();
uint64_t processCpuNs();

// A client's blocking connection to a loopback port (-1 on failure), and TCP_NODELAY on a socket
// (the add-on's listening side and blocking writes are LoopbackSockets').
int connectLoopback(quint16 port);
void noDelay(int fd);
// Advances `next` by `periodNs` and sleeps until then (CLOCK_MONOTONIC): a steady pace of writes
// that does not drift with the time each write takes.
void sleepUntilNext(timespec& next, long periodNs);
// The "seq" member a benchmark message carries through to its packet, or -1.
long long seqOf(const quint8* data, int len);

// The machine the figures come from: online cores and the one-minute load average, also printed
// to stderr, so that a figure from a busy machine says so.
int cores();
double loadAverage();
void printMachine(const char* benchmark);

// Starts libobs (1920x1080 canvas) or exits with a message.
void startObs();
// Shuts libobs down; complains (and returns false) when it reports leaked allocations.
bool stopObs();

} // namespace BenchSupport

// main() for a Google Benchmark executable that needs Qt's application object and libobs.
#define GHM_BENCH_OBS_MAIN()                                                                          \
    int main(int argc, char** argv)                                                                   \
    {                                                                                                 \
        benchmark::Initialize(&argc, argv);                                                           \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                       \
            return 1;                                                                                 \
        QCoreApplication app(argc, argv);                                                             \
        BenchSupport::printMachine(argv[0]);                                                          \
        BenchSupport::startObs();                                                                     \
        benchmark::RunSpecifiedBenchmarks();                                                          \
        benchmark::Shutdown();                                                                        \
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                          \
        return BenchSupport::stopObs() ? 0 : 3;                                                       \
    }
