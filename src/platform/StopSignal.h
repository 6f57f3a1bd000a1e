#pragma once

#include <condition_variable>
#include <mutex>

// A stop request that a worker loop can sleep on: the sleep ends at once when the stop is asked
// for, so an owner joining the worker never waits out a pause. Shared between the owner's thread
// (requestStop) and the worker's (waitFor, stopRequested).
class StopSignal {
public:
    void requestStop();
    // Clears an earlier request, for a worker that is started again.
    void reset();
    bool stopRequested() const;
    // Sleeps up to `milliseconds`; returns true when a stop was requested (before or during).
    bool waitFor(int milliseconds);

private:
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};
