#pragma once

#include <array>
#include <cstdint>

// The times of the last frames libobs ticked, and the first of them after a given time. Where
// libobs lags it skips frames: it hands the encoder the frame it drew last again under the
// skipped frames' times, and those repeats show nothing new. A packet pushed at frame N is shown
// by the next frame libobs ticks, which is N + 1 only when it did not lag. Not thread-safe: its
// owner locks.
class TickedFrames {
public:
    static constexpr int Kept = 512; // about 17 s at 30 frames a second

    void add(int64_t frameTime);
    void clear() { count = 0; }

    // The first frame ticked after `frameTime`; NotYet while none has been, Unknown when
    // `frameTime` is older than every frame kept (or none is kept).
    static constexpr int64_t NotYet = -1;
    static constexpr int64_t Unknown = -2;
    int64_t firstAfter(int64_t frameTime) const;

private:
    std::array<int64_t, Kept> times {};
    int next = 0;  // where the next time goes
    int count = 0; // how many are kept
};
