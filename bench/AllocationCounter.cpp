#include "AllocationCounter.h"

#include <cstddef>

// glibc's own entry points, which the interposed functions forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {

// Executable TLS (local-exec): reading it allocates nothing, even on a thread's first call.
thread_local bool counting = false;
thread_local uint64_t count = 0;

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size)
{
    if (counting)
        ++count;
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t number, size_t size)
{
    if (counting)
        ++count;
    return __libc_calloc(number, size);
}

__attribute__((visibility("default"))) void* realloc(void* pointer, size_t size)
{
    if (counting)
        ++count;
    return __libc_realloc(pointer, size);
}

} // extern "C"

namespace AllocationCounter {

void start()
{
    count = 0;
    counting = true;
}

uint64_t stop()
{
    counting = false;
    return count;
}

} // namespace AllocationCounter
