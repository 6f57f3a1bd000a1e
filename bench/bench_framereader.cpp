// Frame reassembly against its floor: FrameReader::feed over a stream of add-on frames, beside a
// plain memcpy of the same bytes in the same reads. Reads are either whole frames or cut at
// random points (lengths uniform in 1..2x the frame size, a fixed seed).
#include "BenchSupport.h"
#include "gamedata/FrameReader.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int StreamBytes = 256 * 1024;

struct Stream {
    QByteArray bytes;
    std::vector<int> reads; // lengths, summing to bytes.size()
    int frames = 0;
};

// Sizes are whole frames (header, payload, terminator).
Stream makeStream(int frameSize, bool randomCuts)
{
    Stream stream;
    const QByteArray payload(frameSize - 5, 'x');
    const QByteArray one = BenchSupport::frame(payload);
    while (stream.bytes.size() + one.size() <= StreamBytes) {
        stream.bytes += one;
        ++stream.frames;
    }
    if (!randomCuts) {
        stream.reads.assign(size_t(stream.frames), one.size());
        return stream;
    }
    std::mt19937 random(12345u + unsigned(frameSize));
    std::uniform_int_distribution<int> length(1, 2 * frameSize);
    int left = stream.bytes.size();
    while (left > 0) {
        const int take = std::min(left, length(random));
        stream.reads.push_back(take);
        left -= take;
    }
    return stream;
}

void frameReader(benchmark::State& state)
{
    const Stream stream = makeStream(int(state.range(0)), state.range(1) != 0);
    FrameReader reader;
    long long delivered = 0;
    for (auto _ : state) {
        const char* data = stream.bytes.constData();
        for (int length : stream.reads) {
            reader.feed(data, length, [&](const char* payload, int size) {
                benchmark::DoNotOptimize(payload);
                delivered += size;
            });
            data += length;
        }
    }
    if (delivered != (long long)(stream.frames) * (state.range(0) - 5) * (long long)state.iterations())
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.bytes.size());
    state.counters["frames"] = stream.frames;
}

// The floor: the same reads copied into one reused buffer, with the same per-read bookkeeping a
// consumer needs at the least (where the copy goes).
void memcpyFloor(benchmark::State& state)
{
    const Stream stream = makeStream(int(state.range(0)), state.range(1) != 0);
    std::vector<char> buffer(FrameReader::MaxFrameSize + 1 + 2 * size_t(state.range(0)));
    const size_t frameSize = size_t(state.range(0));
    for (auto _ : state) {
        const char* data = stream.bytes.constData();
        size_t offset = 0;
        for (int length : stream.reads) {
            memcpy(buffer.data() + offset, data, size_t(length));
            benchmark::DoNotOptimize(buffer.data());
            offset = (offset + size_t(length)) % frameSize;
            data += length;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.bytes.size());
}

void sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"frame", "randomCuts"});
    for (int size : {200, 2048, 30720})
        for (int cuts : {0, 1})
            bench->Args({size, cuts});
}

} // namespace

BENCHMARK(frameReader)->Apply(sizes);
BENCHMARK(memcpyFloor)->Apply(sizes);

BENCHMARK_MAIN();
