#pragma once

#include "TickedFrames.h"

#include <QMutex>

#include <atomic>
#include <cstdint>

// The frame a pushed packet belongs to: the last frame whose sources libobs has ticked. libobs
// moves its video clock (obs_get_video_frame_time) to the next frame as soon as it wakes for it,
// before that frame's tick, where a capture takes the game's picture. A packet pushed in between
// still belongs to the frame before: the next frame's capture has not looked yet, so it is the
// one that shows what the packet describes. The clock's tick callback runs before every source's
// tick, so a capture never takes a picture for a frame the clock has not reached.
class FrameClock {
public:
    // At the plug-in's load and unload; a clock never started answers libobs's video clock.
    static void start();
    static void stop();
    // The time of the last frame ticked (libobs's video clock until the first tick).
    static uint64_t lastTicked();
    // When a packet pushed at `frameTime` (lastTicked) is shown: the first frame ticked after it
    // (TickedFrames::firstAfter), or one frame interval after it while the clock is not running.
    static int64_t shownAfter(int64_t frameTime, int64_t interval);

private:
    static void onTick(void* unused, float seconds);
    static std::atomic<uint64_t> ticked;
    static std::atomic<bool> running;
    static QMutex lock; // guards frames
    static TickedFrames frames;
};
