// Memory: resident memory of the process after 10,000 and after 1,000,000 add-on messages of a
// game's mix (window, boards of both families, hands, deck codes, game starts and ends) through
// a HearthstoneHandler with its gate open. The floor is the resident memory after the first
// 10,000: the goal is that the next 990,000 add nothing.
#include "BenchSupport.h"
#include "hearthstone/HearthstoneHandler.h"
#include "platform/TickClock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <vector>

namespace {

uint32_t fakeTick = 0;
uint32_t fakeClock()
{
    return fakeTick += 37; // a deck code now and then falls inside the rate limit
}

std::vector<QByteArray> gameMix()
{
    std::vector<QByteArray> texts;
    texts.push_back(BenchSupport::window100(1));
    texts.push_back("{\"msg\":200,\"tms\":1,\"dat\":{\"gameType\":\"battlegrounds\",\"turn\":1}}");
    for (int minions = 0; minions <= 7; ++minions)
        for (int repeat = 0; repeat < 3; ++repeat)
            texts.push_back(BenchSupport::board202(1, minions, minions * 3 + repeat));
    texts.push_back("{\"msg\":201,\"tms\":1,\"dat\":{}}");
    texts.push_back("{\"msg\":300,\"tms\":1,\"dat\":{\"gameWindow\":{\"clientWidth\":1920,\"clientHeight\":1080},\"turn\":1}}");
    texts.push_back(BenchSupport::deck302(1));
    for (int cards = 1; cards <= 10; ++cards) {
        texts.push_back(BenchSupport::hand306(1, cards));
        texts.push_back(BenchSupport::board303(1, (cards + 1) / 2));
        texts.push_back(BenchSupport::deck302(1));
    }
    texts.push_back("{\"msg\":301,\"tms\":1,\"dat\":{}}");
    std::vector<QByteArray> frames;
    for (const QByteArray& text : texts)
        frames.push_back(BenchSupport::frame(text));
    return frames;
}

long long total()
{
    return qEnvironmentVariableIntValue("GHM_BENCH_SHORT") ? 100000 : 1000000;
}

void residentMemory(benchmark::State& state)
{
    const std::vector<QByteArray> frames = gameMix();
    for (auto _ : state) {
        BenchSupport::GameScene scene;
        TickClock::setSource(&fakeClock);
        auto* handler = new HearthstoneHandler(1);
        BenchSupport::openGate(*handler);
        long long packets = 0;
        QObject::connect(handler, &GameDataHandler::sglSendDataStream, [&](quint8*, int) { ++packets; });

        const uint64_t before = BenchSupport::residentBytes();
        uint64_t after10k = 0;
        const uint64_t start = BenchSupport::nowNs();
        for (long long i = 0; i < total(); ++i) {
            const QByteArray& frame = frames[size_t(i % (long long)frames.size())];
            handler->parseData(frame.constData(), frame.size());
            if (i + 1 == 10000)
                after10k = BenchSupport::residentBytes();
        }
        const uint64_t afterAll = BenchSupport::residentBytes();
        state.SetIterationTime(double(BenchSupport::nowNs() - start) / 1e9);
        delete handler;
        TickClock::setSource(nullptr);

        state.counters["messages"] = double(total());
        state.counters["packets"] = double(packets);
        state.counters["rssBeforeKiB"] = double(before) / 1024.0;
        state.counters["rss10kKiB"] = double(after10k) / 1024.0;
        state.counters["rssAllKiB"] = double(afterAll) / 1024.0;
        state.counters["growthKiB"] = (double(afterAll) - double(after10k)) / 1024.0;
    }
}

} // namespace

BENCHMARK(residentMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

GHM_BENCH_OBS_MAIN()
