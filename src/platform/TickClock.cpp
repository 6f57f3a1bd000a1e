/*
 * Reads milliseconds through a replaceable function pointer, held atomically, that starts as the
 * system clock.
 */
#include "platform/TickClock.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

uint32_t systemTicks()
{
#ifdef _WIN32
    return static_cast<uint32_t>(GetTickCount());
#else
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so 4294967296 ms becomes 0, wrapping as GetTickCount does.
    return static_cast<uint32_t>(ms);
#endif
}

std::atomic<TickClock::Source> currentSource {&systemTicks};

} // namespace

namespace TickClock {

uint32_t now()
{
    // Relaxed order covers the pointer alone; it publishes no other data that a replacement source
    // might read.
    return currentSource.load(std::memory_order_relaxed)();
}

void setSource(Source source)
{
    currentSource.store(source ? source : &systemTicks, std::memory_order_relaxed);
}

} // namespace TickClock
