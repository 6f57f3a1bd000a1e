#pragma once

#include <cstdint>

// The system tick count in milliseconds, 32 bits wide: GetTickCount on Windows, a monotonic clock
// cut to 32 bits elsewhere. It wraps around about every 49.7 days; callers subtract in unsigned
// 32-bit arithmetic.
namespace TickClock {

using Source = uint32_t (*)();

uint32_t now();

// Milliseconds from the tick `earlier` to the tick `later`, in unsigned 32-bit arithmetic, so that
// a wrap-around of the counter between the two still gives the true interval.
constexpr uint32_t between(uint32_t earlier, uint32_t later)
{
    return static_cast<uint32_t>(later - earlier);
}

// Replaces the clock (null restores the system clock). Meant for deterministic tests of
// rate limits; the module itself never calls it.
void setSource(Source source);

} // namespace TickClock
