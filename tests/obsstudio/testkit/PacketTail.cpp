/*
 * Follows a growing packet file: each call reads on from where the last one stopped, and from the
 * start when another file has become the newest.
 */
#include "PacketTail.h"

#include "SessionPacketFile.h"

#include <QFile>
#include <QtEndian>

QList<quint8> PacketTail::newTypes(bool* restarted)
{
    *restarted = false;
    const QString newest = SessionPacketFile::newestIn(folder);
    if (newest != path) {
        path = newest;
        readUpTo = 0;
        *restarted = true;
    }
    QList<quint8> types;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !file.seek(readUpTo))
        return types;
    // Records [u32 LE length][packet]; byte 1 of a packet is its type.
    const QByteArray bytes = file.readAll();
    int at = 0;
    while (at + 4 <= bytes.size()) {
        const auto length = qFromLittleEndian<quint32>(bytes.constData() + at);
        // Summed in 64 bits so that a huge length cannot wrap. An incomplete record ends the loop.
        if (qint64(at) + 4 + length > bytes.size())
            break;
        if (length >= 2 && quint8(bytes.at(at + 5)) != 0x21)
            types.append(quint8(bytes.at(at + 5)));
        at += 4 + int(length);
    }
    // Only whole records count, so a half-written one is read again next time.
    readUpTo += at;
    return types;
}
