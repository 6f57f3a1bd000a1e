#pragma once

#include <cstdint>

// The system tick count in milliseconds, 32 bits wide: GetTickCount on Windows, a monotonic clock
// cut to 32 bits elsewhere. It wraps around about every 49.7 days; callers subtract in unsigned
// 32-bit arithmetic.
namespace TickClock {

using Source = uint32_t (*)();

uint32_t now();

// Replaces the clock (null restores the system clock). Meant for deterministic tests of
// rate limits; the module itself never calls it.
void setSource(Source source);

} // namespace TickClock
