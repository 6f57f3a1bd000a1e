// Message processing against its floors: a frame's bytes into HearthstoneHandler::parseData (gate
// open, real libobs scene) until the stream packet leaves through sglSendDataStream, with the
// shipped message path and with the reference path on Qt's JSON classes (QtMessagePath, the
// message path as it was), beside RapidJSON's own parse and compact write of the same text (its
// document in a reused pool) and a copy of the text. For scale, RapidJSON's parse of the text and
// write of the payload the shipped path sends for it (the cards' fractions in place of pixels).
// Heap allocations per message are counted on this thread for each.
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "QtMessagePath.h"
#include "hearthstone/HearthstoneHandler.h"
#include "platform/TickClock.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QCoreApplication>

#include <cstring>
#include <memory>
#include <vector>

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

void handlerMessage(benchmark::State& state, bool reference)
{
    const int kind = int(state.range(0));
    BenchSupport::GameScene scene;
    TickClock::setSource(&fakeClock);
    HearthstoneHandler handler(1);
    if (reference)
        handler.setMessagePath(std::make_unique<QtMessagePath>(handler));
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

void shippedPath(benchmark::State& state)
{
    handlerMessage(state, false);
}

void qtPath(benchmark::State& state)
{
    handlerMessage(state, true);
}

// The payload of the stream packet the shipped path sends for a message of `kind`.
QByteArray shippedPayload(int kind)
{
    BenchSupport::GameScene scene;
    TickClock::setSource(&fakeClock);
    HearthstoneHandler handler(1);
    BenchSupport::openGate(handler);
    QByteArray payload;
    QObject::connect(&handler, &GameDataHandler::sglSendDataStream, [&](quint8* data, int len) {
        if (len > GameDataHandler::StreamHeaderSize && data[1] == expectedType(kind))
            payload = QByteArray(reinterpret_cast<const char*>(data) + GameDataHandler::StreamHeaderSize,
                                 len - GameDataHandler::StreamHeaderSize);
    });
    if (kind == Board303) {
        const QByteArray deck = BenchSupport::frame(BenchSupport::deck302(4000));
        handler.parseData(deck.constData(), deck.size());
    }
    const QByteArray frame = BenchSupport::frame(messageText(kind));
    handler.parseData(frame.constData(), frame.size());
    TickClock::setSource(nullptr);
    return payload;
}

// A floor: `source` (a message's text) parsed by RapidJSON into a document whose pool is reused,
// and written compact by RapidJSON's writer into a reused buffer, nothing else. With `payload`,
// what is written is that text's document (read once, before the timing) instead of the one
// just parsed: the least a path on RapidJSON does that reads the message and writes the payload.
void rapidJsonParseWrite(benchmark::State& state, const QByteArray& source, const QByteArray& payload = QByteArray())
{
    const int kind = int(state.range(0));
    if (source.isEmpty()) {
        state.SkipWithError("no text");
        return;
    }
    using Pool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
    using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool>;
    std::vector<char> payloadBuffer(256 * 1024);
    Pool payloadPool(payloadBuffer.data(), payloadBuffer.size());
    Document written(&payloadPool);
    if (!payload.isNull())
        written.Parse(payload.constData(), size_t(payload.size()));
    std::vector<char> poolBuffer(256 * 1024);
    Pool pool(poolBuffer.data(), poolBuffer.size());
    rapidjson::StringBuffer out;
    const auto once = [&] {
        pool.Clear();
        Document document(&pool);
        document.Parse(source.constData(), size_t(source.size()));
        out.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        (payload.isNull() ? document : written).Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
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
    state.counters["inBytes"] = source.size();
    state.counters["outBytes"] = double(out.GetSize());
}

void rapidJsonFloor(benchmark::State& state)
{
    rapidJsonParseWrite(state, messageText(int(state.range(0))));
}

// For scale: RapidJSON reads the message and writes the payload the shipped path sends for it
// (about twice as long, each card's four fractions where the message has pixels), with no
// conversion between, no key order and its own number layout.
void rapidJsonPayloadOut(benchmark::State& state)
{
    const int kind = int(state.range(0));
    rapidJsonParseWrite(state, messageText(kind), shippedPayload(kind));
}

// A floor: the message text copied into a buffer that keeps its capacity.
void memcpyFloor(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const QByteArray frame = BenchSupport::frame(messageText(kind));
    const char* text = frame.constData() + 4;
    const size_t length = strlen(text);
    std::vector<char> out(length);
    for (auto _ : state) {
        std::memcpy(out.data(), text, length);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(label(kind));
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs"] = 0;
}

void kinds(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("message");
    for (int kind : {Board202, Hand306, Board303})
        bench->Arg(kind);
}

} // namespace

BENCHMARK(shippedPath)->Apply(kinds);
BENCHMARK(qtPath)->Apply(kinds);
BENCHMARK(rapidJsonFloor)->Apply(kinds);
BENCHMARK(rapidJsonPayloadOut)->Apply(kinds);
BENCHMARK(memcpyFloor)->Apply(kinds);

GHM_BENCH_OBS_MAIN()
