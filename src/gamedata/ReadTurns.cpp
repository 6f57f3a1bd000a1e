/*
 * Runs one read turn: kept bytes go out before the socket is read again, so stream order holds
 * across turns.
 */
#include "gamedata/ReadTurns.h"

#include <QTcpSocket>

#include <utility>

ReadTurns::ReadTurns(QTcpSocket* socket) : socket(socket)
{
    socket->setReadBufferSize(BufferSize);
}

bool ReadTurns::run(bool budgeted, const std::function<void(const char*, int)>& deliverKept,
                    const std::function<void(const char*, int)>& parse)
{
    if (budgeted)
        clock.start();
    while (!turnOver()) {
        if (!rest.isEmpty()) {
            // Emptied before the call because deliverKept may keep() its untaken tail in this same
            // member; the local copy holds the bytes meanwhile.
            const QByteArray kept = std::exchange(rest, QByteArray());
            deliverKept(kept.constData(), kept.size());
            continue;
        }
        // Reading is also what lets the socket take more from the system once its buffer was full.
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            break;
        const qint64 chunk = qMin(available, ChunkSize);
        if (buffer.size() < chunk)
            buffer.resize(static_cast<int>(chunk));
        const qint64 got = socket->read(buffer.data(), chunk);
        if (got <= 0)
            break;
        parse(buffer.constData(), static_cast<int>(got));
    }
    // With the clock invalid turnOver() is false, so a later unbudgeted run is not cut short.
    clock.invalidate();
    return !rest.isEmpty() || socket->bytesAvailable() > 0;
}
