#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <functional>

class QTcpSocket;

// Reads an add-on's socket on the handler's thread, which is the host's, in turns of bounded time:
// a turn hands on frames for at most TurnNs and then lets the event loop run its other events; a
// later turn goes on where it stopped. The socket holds at most BufferSize unread bytes: an add-on
// that writes faster than the handler reads fills TCP's buffers and then waits, instead of the
// host's memory growing. Nothing is lost or reordered: what a turn did not take is kept and comes
// first in the next one. Used on the socket's thread only.
class ReadTurns {
public:
    static constexpr qint64 BufferSize = 64 * 1024;
    static constexpr qint64 TurnNs = 4 * 1000 * 1000;
    // One read of the socket hands on at most this many bytes.
    static constexpr qint64 ChunkSize = 64 * 1024;

    // Bounds the socket's read buffer.
    explicit ReadTurns(QTcpSocket* socket);

    // One turn: the rest kept by an earlier one through `deliverKept`, then each read of the socket
    // through `parse`, until the socket is empty or, when `budgeted`, the time is up. Either may
    // stop early once turnOver() says so and keep() what it did not take. Returns true when bytes
    // are left for a later turn. Emptying the socket's buffer re-arms its read notification, so
    // the socket's next readyRead follows once more arrives.
    bool run(bool budgeted, const std::function<void(const char*, int)>& deliverKept,
             const std::function<void(const char*, int)>& parse);

    // True once a budgeted turn has used its time; never outside one.
    bool turnOver() const { return clock.isValid() && clock.nsecsElapsed() >= TurnNs; }
    bool holdsRest() const { return !rest.isEmpty(); }
    // Keeps bytes for the next turn, after those already kept.
    void keep(const char* data, int length) { rest.append(data, length); }

private:
    QTcpSocket* socket;
    QByteArray buffer; // reused for every read
    QByteArray rest;   // bytes of earlier reads whose frames wait for the next turn
    QElapsedTimer clock;
};
