// Message processing against its floor: a frame's bytes into HearthstoneHandler::parseData (gate
// open, real libobs scene) until the stream packet leaves through sglSendDataStream, beside
// parsing the same text with QJsonDocument and writing it back compact. Heap allocations per
// message are counted on this thread for both.
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "hearthstone/HearthstoneHandler.h"
#include "platform/TickClock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstring>

namespace {

enum Kind { Board202 = 0, Hand306 = 1, Board303 = 2 };

uint32_t fakeTick = 0;
uint32_t fakeClock()
{
    return fakeTick += 1000; // every deck-code update is past the rate limit
}

QByteArray messageText(int kind)
{
    switch (kind) {
    case Board202:
        return BenchSupport::board202(5000, 7);
    case Hand306:
        return BenchSupport::hand306(5000, 10);
    default:
        return BenchSupport::board303(5000, 7);
    }
}

quint8 expectedType(int kind)
{
    switch (kind) {
    case Board202:
        return HearthstoneHandler::Family200Board;
    case Hand306:
        return HearthstoneHandler::Hand;
    default:
        return HearthstoneHandler::Family300Board;
    }
}

const char* label(int kind)
{
    switch (kind) {
    case Board202:
        return "202, 14 minions";
    case Hand306:
        return "306, 10 cards";
    default:
        return "303, 14 minions, deck code";
    }
}

void handlerMessage(benchmark::State& state)
{
    const int kind = int(state.range(0));
    BenchSupport::GameScene scene;
    TickClock::setSource(&fakeClock);
    HearthstoneHandler handler(1);
    BenchSupport::openGate(handler);

    long long packetBytes = 0;
    int packets = 0;
    quint8 lastType = 0;
    QObject::connect(&handler, &GameDataHandler::sglSendDataStream, [&](quint8* data, int len) {
        packetBytes += len;
        lastType = data[1];
        ++packets;
    });

    if (kind == Board303) {
        const QByteArray deck = BenchSupport::frame(BenchSupport::deck302(4000));
        handler.parseData(deck.constData(), deck.size());
        if (handler.currentFriendlyDeck().isEmpty() || !handler.trackedAddonSource())
            state.SkipWithError("deck code not taken");
    }

    const QByteArray frame = BenchSupport::frame(messageText(kind));
    // One untimed message first: warms up, checks the output and counts its allocations.
    handler.parseData(frame.constData(), frame.size());
    if (lastType != expectedType(kind))
        state.SkipWithError("no packet of the expected type");
    AllocationCounter::start();
    handler.parseData(frame.constData(), frame.size());
    const uint64_t allocations = AllocationCounter::stop();
    const long long packetSize = packetBytes / packets;

    for (auto _ : state)
        handler.parseData(frame.constData(), frame.size());

    state.SetLabel(label(kind));
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs"] = double(allocations);
    state.counters["inBytes"] = frame.size();
    state.counters["outBytes"] = double(packetSize);
    TickClock::setSource(nullptr);
}

// The floor: the same message text parsed and written back compact, nothing else.
void jsonFloor(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const QByteArray frame = BenchSupport::frame(messageText(kind));
    const char* text = frame.constData() + 4;
    const auto once = [&] {
        const QByteArray bytes = QByteArray::fromRawData(text, int(strlen(text)));
        const QByteArray out = QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(out.constData());
    };
    once();
    AllocationCounter::start();
    once();
    const uint64_t allocations = AllocationCounter::stop();
    for (auto _ : state)
        once();
    state.SetLabel(label(kind));
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs"] = double(allocations);
}

void kinds(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("message");
    for (int kind : {Board202, Hand306, Board303})
        bench->Arg(kind);
}

} // namespace

BENCHMARK(handlerMessage)->Apply(kinds);
BENCHMARK(jsonFloor)->Apply(kinds);

GHM_BENCH_OBS_MAIN()
