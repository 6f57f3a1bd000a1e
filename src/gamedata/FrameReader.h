#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <type_traits>

// The add-on link's frame, both ways: writes one around a payload, and cuts frames out of a TCP
// byte stream, however the stream is split into reads.
// A frame is [magic AA AA][total length, signed 16-bit LE][UTF-8 payload][00]; the length counts
// the header, the payload and the terminator. One buffer is kept and reused for every frame, so
// memory stays bounded by the largest frame (32767 bytes). Used on the handler's thread only.
class FrameReader {
public:
    static constexpr int HeaderSize = 4;
    static constexpr int MaxFrameSize = 0x7FFF;
    static constexpr unsigned char MagicByte = 0xAA; // both bytes of the magic
    // The largest payload a written frame can carry: its length field is 16 bits and counts the
    // header, the payload and the terminator (the peer reads it unsigned).
    static constexpr int MaxEncodedPayload = 0xFFFF - HeaderSize - 1;

    // The frame that carries `payload`: magic, total length (low 16 bits, little-endian),
    // payload, one zero byte. The caller keeps the payload within MaxEncodedPayload.
    static QByteArray encode(const QByteArray& payload);

    // The frame length announced by the header at `data`: -1 when fewer than 4 bytes are given or
    // the magic is wrong; a length field of 0x8000 or more comes back negative, as it reads.
    static int checkHeader(const char* data, int length)
    {
        if (length < HeaderSize)
            return -1;
        if (readInt16(data) != Magic)
            return -1;
        return readInt16(data + 2);
    }

    // Feeds one read's bytes. For every frame that completes, calls onFrame(payload, payloadSize):
    // `payload` points at the frame's payload followed by at least one zero byte and stays valid
    // during the call only. Each complete header is judged by checkFrameHeader(header, 4), which
    // returns the frame length it announces or a negative value; a length below 4 counts as bad.
    // A bad header at the start of a read, or inside it, drops the rest of that read. A header cut
    // across reads is kept and completed from the next read; when it turns out bad, the kept bytes
    // (stray bytes after a frame) are dropped and the new read is examined from its own start, so
    // a read that begins on a frame boundary is delivered.
    // onFrame may return a bool: false stops the feed right after that frame. Returns how many
    // bytes were taken (all of them unless stopped); the caller feeds the rest later, as the
    // remainder of the same read.
    template <typename CheckFrameHeader, typename OnFrame>
    int feed(const char* data, int length, CheckFrameHeader&& checkFrameHeader, OnFrame&& onFrame);
    // The same, judging headers with checkHeader.
    template <typename OnFrame>
    int feed(const char* data, int length, OnFrame&& onFrame)
    {
        return feed(data, length, [](const char* header, int size) { return checkHeader(header, size); }, onFrame);
    }

    // True while a frame (or its header) is partly received.
    bool pending() const { return received > 0; }
    void reset()
    {
        frameLength = 0;
        received = 0;
    }

private:
    static int readInt16(const char* data)
    {
        const auto low = static_cast<unsigned char>(data[0]);
        const auto high = static_cast<unsigned char>(data[1]);
        return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    static constexpr int Magic = static_cast<int16_t>(MagicByte | (MagicByte << 8));

    // Copies header bytes from data until 4 are in; returns how many were taken.
    int takeHeaderBytes(const char* data, int length)
    {
        if (buffer.size() < MaxFrameSize + 1)
            buffer.resize(MaxFrameSize + 1);
        const int take = HeaderSize - received < length ? HeaderSize - received : length;
        memcpy(buffer.data() + received, data, static_cast<size_t>(take));
        received += take;
        return take;
    }

    QByteArray buffer;   // the frame being assembled, header included, plus room for one zero
    int frameLength = 0; // from the header; 0 while the header is still incomplete
    int received = 0;    // bytes of the frame (header included) copied so far
};

template <typename CheckFrameHeader, typename OnFrame>
int FrameReader::feed(const char* data, int length, CheckFrameHeader&& checkFrameHeader, OnFrame&& onFrame)
{
    const int total = length;
    while (length > 0) {
        if (frameLength == 0) {
            // A partial header is kept only at the end of a read, so bytes kept here mean that
            // `data` is the start of this read.
            const int kept = received;
            const int taken = takeHeaderBytes(data, length);
            if (received < HeaderSize)
                return total; // header still incomplete: wait for the next read
            const int announced = checkFrameHeader(const_cast<const char*>(buffer.constData()), HeaderSize);
            if (announced < HeaderSize) {
                // Wrong magic, a negative length or a frame that would end inside its own header.
                reset();
                if (kept == 0)
                    return total;
                continue; // the stray kept bytes go; this read is examined from its start
            }
            frameLength = announced;
            data += taken;
            length -= taken;
        }
        const int need = frameLength - received;
        const int take = need < length ? need : length;
        if (take > 0) {
            memcpy(buffer.data() + received, data, static_cast<size_t>(take));
            received += take;
            data += take;
            length -= take;
        }
        if (received == frameLength) {
            char* frame = buffer.data();
            const int payloadSize = frameLength > HeaderSize + 1 ? frameLength - HeaderSize - 1 : 0;
            // The zero goes right after the payload, where the terminator belongs, so that a
            // frame whose terminator byte is not zero still reads as exactly its payload.
            frame[HeaderSize + payloadSize] = 0;
            reset();
            const char* payload = frame + HeaderSize;
            if constexpr (std::is_void_v<decltype(onFrame(payload, payloadSize))>) {
                onFrame(payload, payloadSize);
            } else if (!onFrame(payload, payloadSize)) {
                return total - length;
            }
        }
    }
    return total;
}
