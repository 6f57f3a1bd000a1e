/*
 * Keeps the times of the frames libobs ticks, taken by a callback on its graphics thread. The
 * callback adds a time to the locked list before it sets the atomic, so a time read through
 * lastTicked has already been added when shownAfter looks for the frame after it.
 */
#include "FrameClock.h"

#include <QMutexLocker>

#include <obs.h>

std::atomic<uint64_t> FrameClock::ticked {0};
std::atomic<bool> FrameClock::running {false};
QMutex FrameClock::lock;
TickedFrames FrameClock::frames;

void FrameClock::start()
{
    if (running.exchange(true))
        return;
    ticked = 0;
    {
        QMutexLocker locker(&lock);
        frames.clear();
    }
    obs_add_tick_callback(&FrameClock::onTick, nullptr);
}

void FrameClock::stop()
{
    if (!running.exchange(false))
        return;
    obs_remove_tick_callback(&FrameClock::onTick, nullptr);
    // Zero stands for no tick yet, so lastTicked answers libobs's video clock again.
    ticked = 0;
}

// libobs's graphics thread, at the start of each frame's tick: the clock already says this frame.
void FrameClock::onTick(void*, float)
{
    const uint64_t now = obs_get_video_frame_time();
    {
        QMutexLocker locker(&lock);
        frames.add(int64_t(now));
    }
    ticked = now;
}

uint64_t FrameClock::lastTicked()
{
    const uint64_t last = ticked;
    return last != 0 ? last : obs_get_video_frame_time();
}

int64_t FrameClock::shownAfter(int64_t frameTime, int64_t interval)
{
    if (running) {
        QMutexLocker locker(&lock);
        const int64_t first = frames.firstAfter(frameTime);
        if (first != TickedFrames::Unknown)
            return first;
    }
    return frameTime + interval;
}
