/*
 * Builds an outgoing frame in a single allocation, sized up front, with the header, payload and
 * terminator together filling every byte.
 */
#include "gamedata/FrameReader.h"

#include <cstring>

QByteArray FrameReader::encode(const QByteArray& payload)
{
    const int total = payload.size() + HeaderSize + 1;
    QByteArray frame(total, Qt::Uninitialized);
    char* bytes = frame.data();
    bytes[0] = static_cast<char>(MagicByte);
    bytes[1] = static_cast<char>(MagicByte);
    // A 300-byte payload gives total 305, 0x0131, written as 31 01.
    bytes[2] = static_cast<char>(total & 0xFF);
    bytes[3] = static_cast<char>((total >> 8) & 0xFF);
    if (!payload.isEmpty())
        memcpy(bytes + HeaderSize, payload.constData(), static_cast<size_t>(payload.size()));
    bytes[total - 1] = 0;
    return frame;
}
