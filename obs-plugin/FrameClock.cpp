#include "FrameClock.h"

#include <obs.h>

std::atomic<uint64_t> FrameClock::ticked {0};
std::atomic<bool> FrameClock::running {false};

void FrameClock::start()
{
    if (running.exchange(true))
        return;
    ticked = 0;
    obs_add_tick_callback(&FrameClock::onTick, nullptr);
}

void FrameClock::stop()
{
    if (!running.exchange(false))
        return;
    obs_remove_tick_callback(&FrameClock::onTick, nullptr);
    ticked = 0;
}

// libobs's graphics thread, at the start of each frame's tick: the clock already says this frame.
void FrameClock::onTick(void*, float)
{
    ticked = obs_get_video_frame_time();
}

uint64_t FrameClock::lastTicked()
{
    const uint64_t last = ticked;
    return last != 0 ? last : obs_get_video_frame_time();
}
