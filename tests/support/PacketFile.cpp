#include "PacketFile.h"

namespace PacketFile {

namespace {

// A pipe may hand over a record in pieces; only an empty read means the end.
QByteArray readExactly(QIODevice& device, qint64 size)
{
    QByteArray bytes;
    while (bytes.size() < size) {
        const QByteArray part = device.read(size - bytes.size());
        if (part.isEmpty())
            break;
        bytes.append(part);
    }
    return bytes;
}

} // namespace

bool writeRecord(QIODevice& device, const QByteArray& packet)
{
    const quint32 length = static_cast<quint32>(packet.size());
    const char header[4] = {char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF),
                            char((length >> 24) & 0xFF)};
    return device.write(header, 4) == 4 && device.write(packet) == packet.size();
}

QList<QByteArray> readRecords(QIODevice& device, QString* error)
{
    QList<QByteArray> records;
    if (error)
        error->clear();
    qint64 offset = 0;
    for (;;) {
        const QByteArray header = readExactly(device, 4);
        if (header.isEmpty())
            break;
        if (header.size() < 4) {
            if (error)
                *error = QStringLiteral("truncated record header at byte %1").arg(offset);
            break;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
        const quint32 length = quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16)
            | (quint32(bytes[3]) << 24);
        // A length beyond what any packet of ours reaches means the file is not a record file;
        // refusing it keeps a corrupt header from turning into a huge allocation.
        if (length > (64u << 20)) {
            if (error)
                *error = QStringLiteral("implausible record length %1 at byte %2").arg(length).arg(offset);
            break;
        }
        const QByteArray packet = readExactly(device, qint64(length));
        if (quint32(packet.size()) < length) {
            if (error)
                *error = QStringLiteral("record at byte %1 announces %2 bytes, only %3 present")
                             .arg(offset)
                             .arg(length)
                             .arg(packet.size());
            break;
        }
        records.append(packet);
        offset += 4 + qint64(length);
    }
    return records;
}

} // namespace PacketFile
