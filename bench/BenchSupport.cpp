/*
 * Builds the JSON messages the benchmarks send, sets up the libobs scene they run against, and
 * supplies their clocks, socket helpers and statistics. Message builders assemble the members of
 * "dat" as text and hand them to envelope(); frame() then wraps the result for the wire.
 * startObs() has to come before a GameScene is made, and openGate() needs that scene to be
 * current. The scene must be destroyed before stopObs() counts what libobs still holds.
 */
#include "BenchSupport.h"

#include "ObsFixture.h"
#include "PacketCodec.h"
#include "hearthstone/HearthstoneHandler.h"
#include "scene/ObsSourceListener.h"

#include <QFile>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace BenchSupport {

namespace {

const char* GameWindowJson =
    "\"gameWindow\":{\"fullScreen\":false,\"clientWidth\":1920,\"clientHeight\":1080,"
    "\"screenWidth\":1440,\"screenHeight\":1080}";

// The builders index this table modulo 10, so its length and that literal have to change together.
const char* HandCards[] = {"CS2_024", "EX1_277", "CS2_023", "NEW1_012", "CS2_029",
                           "EX1_287", "CS2_032", "EX1_294", "CS2_028", "EX1_561"};

QByteArray number(long long value)
{
    return QByteArray::number(value);
}

QByteArray rect(int x, int y, int w, int h)
{
    return "{\"x\":" + number(x) + ",\"y\":" + number(y) + ",\"w\":" + number(w) + ",\"h\":" + number(h) + "}";
}

// `dat` is a bare member list without a leading comma or outer braces; the braces are added here.
// Nothing is escaped, so callers must pass text that is already valid JSON.
QByteArray envelope(int msg, int tms, const QByteArray& dat)
{
    return "{\"msg\":" + number(msg) + ",\"tms\":" + number(tms) + ",\"dat\":{" + dat + "}}";
}

// Folds seconds and nanoseconds into one integer: 2 s and 5 ns become 2000000005. Only readings of
// the same clock can be subtracted from each other.
uint64_t clockNs(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

} // namespace

QByteArray board202(int tms, int minionsPerSide, long long seq)
{
    QByteArray dat = GameWindowJson;
    dat += ",\"turn\":7,\"shopping\":false";
    for (int side = 0; side < 2; ++side) {
        // Each array brings its own leading comma, because the members before it end without one.
        dat += side == 0 ? ",\"friendlyMinion\":[" : ",\"opponentMinion\":[";
        for (int i = 0; i < minionsPerSide; ++i) {
            if (i)
                dat += ',';
            // Adding `side` keeps the two rows' ids apart: the third minion (i = 2) gets 59734 on
            // the friendly side and 59735 on the opponent's. Minions 0, 3 and 6 are golden.
            dat += "{\"cardId\":" + number(59660 + 37 * i + side) + ",\"golden\":" + (i % 3 == 0 ? "true" : "false")
                   + ",\"attack\":" + number(2 + i) + ",\"health\":" + number(3 + i) + ",\"position\":" + number(i)
                   + ",\"rect\":" + rect(478 + 140 * i, side == 0 ? 560 : 330, 124, 166) + "}";
        }
        dat += ']';
    }
    if (seq >= 0)
        dat += ",\"seq\":" + number(seq);
    return envelope(202, tms, dat);
}

QByteArray hand306(int tms, int cards)
{
    QByteArray dat = GameWindowJson;
    dat += ",\"friendlyHand\":[";
    for (int i = 0; i < cards; ++i) {
        if (i)
            dat += ',';
        dat += QByteArray("{\"card\":\"") + HandCards[i % 10] + "\",\"position\":" + number(i)
               + ",\"rect\":" + rect(440 + 100 * i, 884, 140, 196) + "}";
    }
    dat += ']';
    return envelope(306, tms, dat);
}

QByteArray board303(int tms, int minionsPerSide)
{
    QByteArray dat = GameWindowJson;
    dat += ",\"turn\":5";
    for (int side = 0; side < 2; ++side) {
        dat += side == 0 ? ",\"friendlyMinion\":[" : ",\"opponentMinion\":[";
        for (int i = 0; i < minionsPerSide; ++i) {
            if (i)
                dat += ',';
            // Shifting the index by `side` starts the opponent's row one card later in the table,
            // so the same position holds different cards on the two sides.
            dat += QByteArray("{\"card\":\"") + HandCards[(i + side) % 10] + "\",\"attack\":" + number(1 + i)
                   + ",\"health\":" + number(2 + i) + ",\"position\":" + number(i)
                   + ",\"rect\":" + rect(548 + 140 * i, side == 0 ? 560 : 330, 124, 166) + "}";
        }
        dat += ']';
    }
    return envelope(303, tms, dat);
}

QByteArray deck302(int tms)
{
    return envelope(302, tms, QByteArray("\"friendlyDeck\":\"") + DeckCode + "\"");
}

QByteArray window100(int tms)
{
    return envelope(100, tms, GameWindowJson);
}

QByteArray frame(const QByteArray& payload)
{
    return PacketCodec::frame(payload);
}

GameScene::GameScene()
{
    scene = obs_scene_create_private("bench scene");
    game = ObsFixture::createGameCapture("Hearthstone capture", QString::fromLatin1(GameWindow));
    addon = ObsFixture::createWindowCapture("Add-on capture", QString::fromLatin1(AddonWindow), 400, 800);
    image = ObsFixture::createSource(ObsFixture::ImageId, "Logo");
    ObsFixture::addItem(scene, game, 960, 0, 0.5f, 0.5f);
    ObsFixture::addItem(scene, addon, 0, 100, 1, 1);
    ObsFixture::addItem(scene, image, 20, 20);
    ObsFixture::setCurrentScene(scene);
}

GameScene::~GameScene()
{
    // The front end lets go of the scene first, so that it is not left current while its
    // references are dropped.
    ObsFixture::setCurrentScene(nullptr);
    obs_source_release(image);
    obs_source_release(addon);
    obs_source_release(game);
    obs_scene_release(scene);
}

void openGate(HearthstoneHandler& handler)
{
    // Called on the handler's thread: the listener's notifications reach it directly.
    handler.sourceListener()->runPass();
    handler.onLivingStateChanged(true);
    if (!handler.isAllowed()) {
        fprintf(stderr, "bench: the handler's gate did not open\n");
        std::exit(2);
    }
}

// Takes the samples by value, so sorting leaves the caller's order alone. No samples give a
// summary of zeros.
Summary summarize(std::vector<double> samples)
{
    Summary summary;
    summary.count = samples.size();
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    // Picks an actual sample at index floor(q * n), without interpolation. Four samples give index
    // 2 as the median, the upper of the middle two; 500 samples give index 499 for p999, the same
    // as max. The clamp keeps the index inside the vector.
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    summary.median = at(0.5);
    summary.p99 = at(0.99);
    summary.p999 = at(0.999);
    summary.max = samples.back();
    double total = 0;
    for (double value : samples)
        total += value;
    summary.mean = total / double(samples.size());
    return summary;
}

uint64_t residentBytes()
{
    FILE* file = fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    // The first two fields of statm are total and resident size, counted in pages, hence the page
    // size factor: 2560 pages of 4096 bytes are 10485760 bytes. A failed open or parse yields 0.
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int read = fscanf(file, "%llu %llu", &size, &resident);
    fclose(file);
    return read == 2 ? resident * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

uint64_t nowNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

uint64_t threadCpuNs()
{
    return clockNs(CLOCK_THREAD_CPUTIME_ID);
}

uint64_t processCpuNs()
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

// A listening socket on 127.0.0.1 with a free port.
int connectLoopback(quint16 port)
{
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return -1;
    // The caller owns the connected descriptor and has to close it.
    return client;
}

void noDelay(int fd)
{
    // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
    // acknowledged and so distort the latencies.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void sleepUntilNext(timespec& next, long periodNs)
{
    next.tv_nsec += periodNs;
    // tv_nsec must stay below one second or clock_nanosleep rejects the time. For example, 5 s +
    // 999500000 ns plus 1000000 ns carries to 6 s + 500000 ns.
    while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
    }
    // The deadline is absolute, so one already past returns at once and a delayed writer catches
    // up with its grid.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

long long seqOf(const quint8* data, int len)
{
    static const char key[] = "\"seq\":";
    // Searches by length, since the packet need not end in a null byte. The key must appear
    // without a space before the number, as compact JSON writes it.
    const void* at = memmem(data, size_t(len), key, sizeof(key) - 1);
    if (!at)
        return -1;
    const char* digit = static_cast<const char*>(at) + sizeof(key) - 1;
    const char* end = reinterpret_cast<const char*>(data) + len;
    long long value = 0;
    // Stops at the first non-digit or at the packet's end: `"seq":42}` gives 4, then 42.
    while (digit < end && *digit >= '0' && *digit <= '9')
        value = value * 10 + (*digit++ - '0');
    return value;
}

int cores()
{
    return int(sysconf(_SC_NPROCESSORS_ONLN));
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void printMachine(const char* benchmark)
{
    fprintf(stderr, "%s: %d cores online, load average %.2f\n", benchmark, cores(), loadAverage());
}

void startObs()
{
    // The module's log lines would drown the figures; GHM_BENCH_LOG=1 keeps them.
    if (qEnvironmentVariableIntValue("GHM_BENCH_LOG") == 0)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The message handler is already in place here, so Qt log lines from the start are dropped
    // too; the failure is therefore printed with fprintf.
    QString error;
    if (!ObsFixture::start(&error)) {
        fprintf(stderr, "libobs could not start: %s\n", qUtf8Printable(error));
        std::exit(2);
    }
}

bool stopObs()
{
    // The result becomes the exit status in the benchmarks' main(), so a leak fails the run even
    // when its figures were printed.
    const long leaked = ObsFixture::shutdown();
    if (leaked != 0)
        fprintf(stderr, "libobs reports %ld allocations still held after shutdown\n", leaked);
    return leaked == 0;
}

} // namespace BenchSupport
