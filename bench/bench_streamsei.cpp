// The cost of writing stream packets into the video (the plug-in's StreamCarrier): per encoded
// frame, the frame rule (CarriedPackets) and the SEI put in front of the frame's slice
// (StreamSei::insert), for a frame with no packet, one packet and the busiest frame's few, beside
// its floor: one copy of the frame, which the stream output makes of every frame anyway.
// scripts/bench-stream.sh sets it against x264's encode time per frame.
#include "CarriedPackets.h"
#include "StreamSei.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <cstring>

namespace {

constexpr int64_t Interval = 33333333; // 30 fps

// An x264 frame: a start code and a slice of `size` bytes of noise (no zero runs).
QByteArray accessUnit(int size)
{
    QByteArray au("\0\0\0\1\x41", 5);
    uint32_t state = 12345;
    while (au.size() < size) {
        state = state * 1103515245u + 12345u;
        au.append(char(1 + (state >> 16) % 255));
    }
    return au;
}

// A board packet of the sample game's size, with the zero bytes of its header.
QByteArray boardPacket(int size)
{
    QByteArray packet("\x17\x11", 2);
    const uint32_t length = uint32_t(size - 6);
    packet.append(reinterpret_cast<const char*>(&length), 4);
    packet.append(QByteArray(size - 6, '{'));
    return packet;
}

void rewrite(benchmark::State& state)
{
    const QByteArray au = accessUnit(int(state.range(0)));
    const int packets = int(state.range(1));
    const QByteArray packet = boardPacket(int(state.range(2)));
    CarriedPackets waiting;
    int64_t frame = 0;
    QByteArray out;
    for (auto _ : state) {
        for (int i = 0; i < packets; ++i)
            waiting.add(packet, frame - Interval);
        const QList<QByteArray> taken = waiting.takeFor(frame, frame + Interval, Interval);
        if (!taken.isEmpty())
            StreamSei::insert(reinterpret_cast<const uint8_t*>(au.constData()), size_t(au.size()), taken, &out);
        benchmark::DoNotOptimize(out.data());
        frame += Interval;
    }
    state.SetLabel(QStringLiteral("frame %1 B, %2 packet(s) of %3 B").arg(au.size()).arg(packets).arg(packet.size()).toStdString());
}

void copyFloor(benchmark::State& state)
{
    const QByteArray au = accessUnit(int(state.range(0)));
    QByteArray out(au.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), au.constData(), size_t(au.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(QStringLiteral("frame %1 B").arg(au.size()).toStdString());
}

} // namespace

// 640x360 at 1000 kbit/s: about 4 KB a frame, 30 KB a keyframe; 1080p at 6000 kbit/s about 25 KB.
BENCHMARK(rewrite)->Args({4000, 0, 0})->Args({4000, 1, 600})->Args({4000, 4, 600})->Args({30000, 1, 600})->Args({25000, 4, 2000});
BENCHMARK(copyFloor)->Arg(4000)->Arg(30000)->Arg(25000);
BENCHMARK_MAIN();
