#include "platform/SharedMemory.h"

#include <cstring>

namespace SharedMemory {

QByteArray textUntilZero(const char* data, size_t size)
{
    const size_t scanned = size < MaxTextSize ? size : MaxTextSize;
    const void* zero = std::memchr(data, 0, scanned);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : scanned;
    return QByteArray(data, static_cast<int>(length));
}

} // namespace SharedMemory
