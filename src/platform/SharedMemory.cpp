/*
 * Copies the capped text, so the result outlives the mapping.
 */
#include "platform/SharedMemory.h"

namespace SharedMemory {

QByteArray textUntilZero(const char* data, size_t size)
{
    return QByteArray(data, static_cast<int>(BlockText::length(data, size)));
}

} // namespace SharedMemory
