/*
 * Converts between bytes and packets for two layouts: add-on frames, which carry two 0xAA bytes, a
 * 16-bit total, the payload and a zero byte, and stream packets, which have a six-byte header
 * before the payload. Numbers of several bytes are little-endian in both. No state is kept between
 * calls, so an unfinished frame stays in the caller's buffer until more bytes are appended.
 */
#include "PacketCodec.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace PacketCodec {

QByteArray frame(const QByteArray& payload)
{
    // The total counts the four header bytes and the closing zero as well: a 300-byte payload
    // gives 305, sent as 0x31 0x01. It must fit 16 bits, so a payload may hold at most 65530
    // bytes.
    const int total = payload.size() + 5;
    QByteArray bytes;
    bytes.reserve(total);
    bytes.append(char(0xAA));
    bytes.append(char(0xAA));
    bytes.append(char(total & 0xFF));
    bytes.append(char((total >> 8) & 0xFF));
    bytes.append(payload);
    bytes.append('\0');
    return bytes;
}

QByteArray header(quint16 magic, quint16 length)
{
    // Both values are written as given, so a header can also announce a length that no payload
    // matches.
    QByteArray bytes(4, '\0');
    bytes[0] = char(magic & 0xFF);
    bytes[1] = char(magic >> 8);
    bytes[2] = char(length & 0xFF);
    bytes[3] = char(length >> 8);
    return bytes;
}

QList<QByteArray> takeFrames(QByteArray& buffer, bool* bad)
{
    QList<QByteArray> payloads;
    if (bad)
        *bad = false;
    // With fewer than four bytes the length cannot be read yet, so they wait for the next call.
    while (buffer.size() >= 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.constData());
        if (bytes[0] != 0xAA || bytes[1] != 0xAA) {
            // Without a valid header the start of the next frame is unknown, so the whole buffer
            // is dropped. Frames taken before this point are still returned.
            buffer.clear();
            if (bad)
                *bad = true;
            break;
        }
        const int total = bytes[2] | (bytes[3] << 8);
        // Five is the total of an empty payload. A smaller value would make the length passed to
        // mid() negative, and a total of 0 would remove nothing and loop forever.
        if (total < 5) {
            buffer.clear();
            if (bad)
                *bad = true;
            break;
        }
        if (buffer.size() < total)
            break;
        payloads.append(buffer.mid(4, total - 5));
        buffer.remove(0, total);
    }
    return payloads;
}

StreamPacket decodeStreamPacket(const QByteArray& packet)
{
    StreamPacket result;
    // Too short for the header, so the result keeps its default field values.
    if (packet.size() < 6)
        return result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.constData());
    result.gameId = bytes[0];
    result.type = bytes[1];
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more cannot run
    // into a sign bit. The bytes 2C 01 00 00 give 300.
    result.length = quint32(bytes[2]) | (quint32(bytes[3]) << 8) | (quint32(bytes[4]) << 16) | (quint32(bytes[5]) << 24);
    result.payload = packet.mid(6);
    // A wrong length is recorded rather than rejected; the payload is still kept and parsed.
    result.valid = quint32(result.payload.size()) == result.length;
    if (!result.payload.isEmpty()) {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(result.payload, &error);
        // Only a JSON object counts: an array or broken text leaves isJson unset and the raw bytes
        // in payload.
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            result.json = document.object();
            result.isJson = true;
        }
    }
    return result;
}

// The end messages 201 and 301 map to 0x1F and 0x2F, outside the running order of their families.
// An unknown id gives 0, which no listed message uses.
int packetTypeForMessage(int messageId)
{
    switch (messageId) {
    case 200: return 0x10;
    case 201: return 0x1F;
    case 202: return 0x11;
    case 300: return 0x20;
    case 301: return 0x2F;
    case 302: return 0x21;
    case 303: return 0x22;
    case 304: return 0x23;
    case 305: return 0x24;
    case 306: return 0x25;
    default: return 0;
    }
}

QString packetTypeName(quint8 type)
{
    switch (type) {
    case 0x10: return QStringLiteral("family200Start");
    case 0x11: return QStringLiteral("family200Board");
    case 0x1F: return QStringLiteral("family200End");
    case 0x20: return QStringLiteral("family300Start");
    case 0x21: return QStringLiteral("deckCode");
    case 0x22: return QStringLiteral("family300Board");
    case 0x23: return QStringLiteral("powers");
    case 0x24: return QStringLiteral("weapons");
    case 0x25: return QStringLiteral("hand");
    case 0x2F: return QStringLiteral("family300End");
    // This type and the next have names here but no message id in packetTypeForMessage().
    case 0x30: return QStringLiteral("gameCaptureClosed");
    case 0x31: return QStringLiteral("addonCaptureRemoved");
    default: return QStringLiteral("unknown");
    }
}

QByteArray describe(const StreamPacket& packet)
{
    QJsonObject line;
    line.insert(QStringLiteral("gameId"), packet.gameId);
    // Padded to two hex digits, so type 5 reads 0x05.
    line.insert(QStringLiteral("type"), QStringLiteral("0x%1").arg(packet.type, 2, 16, QLatin1Char('0')));
    line.insert(QStringLiteral("name"), packetTypeName(packet.type));
    line.insert(QStringLiteral("length"), static_cast<qint64>(packet.length));
    if (!packet.valid)
        line.insert(QStringLiteral("error"), QStringLiteral("length does not match the packet size"));
    // An empty payload adds neither key, and anything that is not a JSON object is shown as hex.
    if (packet.isJson)
        line.insert(QStringLiteral("payload"), packet.json);
    else if (!packet.payload.isEmpty())
        line.insert(QStringLiteral("payloadHex"), QString::fromLatin1(packet.payload.toHex()));
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

} // namespace PacketCodec
