#include "platform/SharedMemory.h"

#include <cstring>

namespace SharedMemory {

QByteArray textUntilZero(const char* data, size_t size)
{
    const void* zero = std::memchr(data, 0, size);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
    return QByteArray(data, static_cast<int>(length));
}

} // namespace SharedMemory
