#include "gamedata/FrameReader.h"

#include <algorithm>
#include <cstring>

namespace {

inline int readInt16(const char* data)
{
    const auto low = static_cast<unsigned char>(data[0]);
    const auto high = static_cast<unsigned char>(data[1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

constexpr int Magic = static_cast<int16_t>(FrameReader::MagicByte | (FrameReader::MagicByte << 8));

} // namespace

QByteArray FrameReader::encode(const QByteArray& payload)
{
    const int total = payload.size() + HeaderSize + 1;
    QByteArray frame(total, Qt::Uninitialized);
    char* bytes = frame.data();
    bytes[0] = static_cast<char>(MagicByte);
    bytes[1] = static_cast<char>(MagicByte);
    bytes[2] = static_cast<char>(total & 0xFF);
    bytes[3] = static_cast<char>((total >> 8) & 0xFF);
    if (!payload.isEmpty())
        memcpy(bytes + HeaderSize, payload.constData(), static_cast<size_t>(payload.size()));
    bytes[total - 1] = 0;
    return frame;
}

int FrameReader::checkHeader(const char* data, int length)
{
    if (length < HeaderSize)
        return -1;
    if (readInt16(data) != Magic)
        return -1;
    return readInt16(data + 2);
}

void FrameReader::reset()
{
    frameLength = 0;
    received = 0;
}

int FrameReader::takeHeaderBytes(const char* data, int length)
{
    if (buffer.size() < MaxFrameSize + 1)
        buffer.resize(MaxFrameSize + 1);
    const int take = std::min(HeaderSize - received, length);
    memcpy(buffer.data() + received, data, static_cast<size_t>(take));
    received += take;
    return take;
}
