#include "StreamSei.h"

#include <cstring>

namespace {

constexpr uint8_t SeiNalType = 6;
constexpr uint8_t UserDataUnregistered = 5;
constexpr size_t UuidSize = 16;

bool isSlice(uint8_t header)
{
    const int type = header & 0x1f;
    return type >= 1 && type <= 5;
}

// ff_byte values, then the last byte: the coding of an SEI message's payload type and size.
void appendSeiNumber(QByteArray* rbsp, size_t value)
{
    while (value >= 255) {
        rbsp->append(char(0xff));
        value -= 255;
    }
    rbsp->append(char(value));
}

// An emulation prevention byte after every two zero bytes that a byte of 0 to 3 follows.
QByteArray escaped(const QByteArray& rbsp)
{
    // At most one byte more for every two of the payload.
    QByteArray out(rbsp.size() + rbsp.size() / 2 + 1, Qt::Uninitialized);
    auto* to = reinterpret_cast<uint8_t*>(out.data());
    const auto* from = reinterpret_cast<const uint8_t*>(rbsp.constData());
    const auto* end = from + rbsp.size();
    int zeros = 0;
    for (; from < end; ++from) {
        const uint8_t byte = *from;
        if (zeros >= 2 && byte <= 3) {
            *to++ = 3;
            zeros = 0;
        }
        *to++ = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    out.truncate(int(to - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

QByteArray unescaped(const uint8_t* data, size_t size)
{
    QByteArray out;
    out.reserve(int(size));
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        out.append(char(data[i]));
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Where the next start code (0 0 1) at or after `from` begins; `size` when there is none.
size_t findStartCode(const uint8_t* data, size_t size, size_t from)
{
    // Each 1 byte found (memchr), then the two zero bytes before it.
    size_t at = from + 2;
    while (at < size) {
        const void* one = memchr(data + at, 1, size - at);
        if (!one)
            break;
        const auto i = size_t(static_cast<const uint8_t*>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0)
            return i - 2;
        at = i + 1;
    }
    return size;
}

} // namespace

QByteArray StreamSei::uuid()
{
    static const uint8_t bytes[UuidSize] = {0x89, 0x9e, 0x0a, 0x92, 0xc4, 0x36, 0x42, 0x42,
                                            0x8e, 0x2e, 0x1e, 0x53, 0xd5, 0x8b, 0x59, 0x9c};
    return QByteArray(reinterpret_cast<const char*>(bytes), int(UuidSize));
}

QByteArray StreamSei::nalUnit(const QList<QByteArray>& packets)
{
    QByteArray rbsp;
    const QByteArray id = uuid();
    for (const QByteArray& packet : packets) {
        appendSeiNumber(&rbsp, UserDataUnregistered);
        appendSeiNumber(&rbsp, UuidSize + size_t(packet.size()));
        rbsp.append(id);
        rbsp.append(packet);
    }
    rbsp.append(char(0x80)); // rbsp_trailing_bits: the stop bit, then zero bits to the byte's end
    return QByteArray(1, char(SeiNalType)) + escaped(rbsp);
}

StreamSei::Framing StreamSei::framingOf(const uint8_t* data, size_t size)
{
    if (!data || size < 4)
        return Framing::Unknown;
    // Lengths that add up to the whole access unit exactly (a first NAL unit of 256 to 511
    // bytes starts with 0 0 1, as a start code does).
    size_t at = 0;
    bool lengths = true;
    while (lengths && at + 4 <= size) {
        const uint32_t length = bigEndian32(data + at);
        lengths = length != 0 && length <= size - at - 4;
        at += 4 + length;
    }
    if (lengths && at == size)
        return Framing::Avcc;
    if ((data[0] == 0 && data[1] == 0 && data[2] == 1) || (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1))
        return Framing::AnnexB;
    return Framing::Unknown;
}

QList<StreamSei::Nal> StreamSei::nalUnits(const uint8_t* data, size_t size, Framing framing)
{
    QList<Nal> nals;
    if (!data)
        return nals;
    if (framing == Framing::Avcc) {
        size_t at = 0;
        while (at + 4 <= size) {
            const uint32_t length = bigEndian32(data + at);
            if (length > size - at - 4)
                break;
            nals.append({at, at + 4, length});
            at += 4 + length;
        }
        return nals;
    }
    if (framing != Framing::AnnexB)
        return nals;
    size_t code = findStartCode(data, size, 0);
    while (code < size) {
        const size_t offset = code + 3;
        const size_t next = findStartCode(data, size, offset);
        size_t end = next;
        // The zero byte of a 4-byte start code, and trailing zero bytes, belong to no NAL unit.
        while (end > offset && data[end - 1] == 0)
            --end;
        const size_t start = code > 0 && data[code - 1] == 0 && (nals.isEmpty() || nals.last().offset + nals.last().size < code) ? code - 1 : code;
        if (end > offset)
            nals.append({start, offset, end - offset});
        code = next;
    }
    return nals;
}

bool StreamSei::insert(const uint8_t* data, size_t size, const QList<QByteArray>& packets, QByteArray* out)
{
    const Framing framing = framingOf(data, size);
    if (framing == Framing::Unknown)
        return false;
    for (const Nal& nal : nalUnits(data, size, framing)) {
        if (!isSlice(data[nal.offset]))
            continue;
        const QByteArray sei = nalUnit(packets);
        QByteArray result;
        result.reserve(int(size) + sei.size() + 4);
        result.append(reinterpret_cast<const char*>(data), int(nal.start));
        if (framing == Framing::AnnexB) {
            result.append("\0\0\0\1", 4);
        } else {
            const auto length = uint32_t(sei.size());
            const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
            result.append(prefix, 4);
        }
        result.append(sei);
        result.append(reinterpret_cast<const char*>(data) + nal.start, int(size - nal.start));
        *out = result;
        return true;
    }
    return false;
}

QList<QByteArray> StreamSei::packetsInNal(const uint8_t* nal, size_t size)
{
    QList<QByteArray> packets;
    if (!nal || size < 2 || (nal[0] & 0x1f) != SeiNalType)
        return packets;
    const QByteArray rbsp = unescaped(nal + 1, size - 1);
    const auto* p = reinterpret_cast<const uint8_t*>(rbsp.constData());
    const size_t n = size_t(rbsp.size());
    size_t at = 0;
    // sei_message()s while more than the trailing bits are left.
    while (at < n && !(at + 1 == n && p[at] == 0x80)) {
        size_t type = 0, length = 0;
        while (at < n && p[at] == 0xff)
            type += p[at++];
        if (at >= n)
            break;
        type += p[at++];
        while (at < n && p[at] == 0xff)
            length += p[at++];
        if (at >= n)
            break;
        length += p[at++];
        if (length > n - at)
            break; // cut short: what it held is not to be trusted
        if (type == UserDataUnregistered && length >= UuidSize && memcmp(p + at, uuid().constData(), UuidSize) == 0)
            packets.append(QByteArray(reinterpret_cast<const char*>(p + at + UuidSize), int(length - UuidSize)));
        at += length;
    }
    return packets;
}

QList<QByteArray> StreamSei::packetsIn(const uint8_t* data, size_t size)
{
    QList<QByteArray> packets;
    const Framing framing = framingOf(data, size);
    for (const Nal& nal : nalUnits(data, size, framing))
        packets += packetsInNal(data + nal.offset, nal.size);
    return packets;
}
