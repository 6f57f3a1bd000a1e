/*
 * Adapts the Qt-free NamedMapping reader to QString and QByteArray.
 */
#include "platform/SharedMemory.h"

#include "platform/NamedMapping.h"

namespace SharedMemory {

ReadResult readText(const QString& name, QByteArray& text)
{
    std::string bytes;
    const NamedMapping::Result result = NamedMapping::readText(name.toStdWString().c_str(), bytes);
    // The cast to int cannot overflow: the text is at most BlockText::MaxSize, 1048576 bytes.
    text = QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    return result == NamedMapping::Result::Missing ? ReadResult::Missing : ReadResult::Read;
}

} // namespace SharedMemory
