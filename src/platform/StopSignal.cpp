/*
 * Keeps one mutex-guarded flag that stays set until reset, and wakes sleepers when it is set.
 */
#include "platform/StopSignal.h"

#include <chrono>

void StopSignal::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_all();
}

void StopSignal::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    stop = false;
}

bool StopSignal::stopRequested() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
}

bool StopSignal::waitFor(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping too, so an earlier request returns true at once;
    // spurious wake-ups resume the wait.
    return wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stop; });
}
