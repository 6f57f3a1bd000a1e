#pragma once

#include <cstdint>

// Counts heap allocations (malloc, calloc, realloc, and with them every operator new, which
// libstdc++ builds on malloc) made by the calling thread while counting is on. Other threads
// (libobs's video thread, for one) are not counted. Linked only into the benchmarks that need it:
// the executable's malloc interposes the C library's for every shared library of the process.
namespace AllocationCounter {

void start();          // resets this thread's count and turns counting on
uint64_t stop();       // turns it off and returns the count since start()

} // namespace AllocationCounter
