#pragma once

#include <cstddef>
#include <cstring>

// The text part of a shared-memory block's bytes, free of Qt so that the Windows reader builds
// and runs with the Windows tool chain alone.
namespace BlockText {

// An announcement is a short JSON object; a mapping may be far larger than an int can count, and
// its size must never turn into a negative or oversized length.
constexpr size_t MaxSize = 1024 * 1024;

// Bytes up to the first zero byte, or all of them when there is none, but never more than
// MaxSize; nothing at or past `size` is read.
inline size_t length(const char* data, size_t size)
{
    const size_t scanned = size < MaxSize ? size : MaxSize;
    const void* zero = scanned ? std::memchr(data, 0, scanned) : nullptr;
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : scanned;
}

} // namespace BlockText
