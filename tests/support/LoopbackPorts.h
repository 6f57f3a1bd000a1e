#pragma once

#include <QVector>
#include <QtGlobal>

#include <cstddef>

class QTcpServer;

// Blocking loopback sockets for an add-on played by a thread of a test or benchmark.
namespace LoopbackSockets {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks, with `flags` added to its type;
// -1 on failure.
int bound(quint16& port, int flags = 0);
// The same socket listening with the given backlog; -1 on failure.
int listening(quint16& port, int backlog = 1);
// Writes every byte, blocking while the link is full; false when the link broke.
bool writeAll(int fd, const char* data, size_t length);
// A loopback port free now, for a process started afterwards to bind (OBS's WebSocket, nginx).
// It lies below the range the kernel picks ports from itself (for outgoing connections and binds
// to port 0, of every test beside this one), so that none of those takes it in between, as a
// kernel's pick given back at once now and then was; 0 when none is found.
quint16 portForAnotherProcess();
// Reads and drops what arrives until the peer closes the link, then closes `fd`. Reading to the
// end keeps the peer's own frames from turning the close into a reset.
void drainUntilClosed(int fd);

} // namespace LoopbackSockets

// Loopback ports that a test holds for as long as it needs them, so that a suite running beside
// it cannot take them: a port given back and reused later may already be someone else's.

// A port bound but not listening: a connection attempt to it is refused, and it stays ours.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    bool isValid() const { return fd >= 0; }
    quint16 port() const { return number; }
    // Starts listening on the held port and hands the socket to `server`: the add-on coming up
    // where it was announced. The port is never free in between.
    bool listenWith(QTcpServer& server);

private:
    int fd = -1;
    quint16 number = 0;
};

// A port listening whose connections are never accepted: the kernel completes a client's
// connection into the listen backlog, and nothing on this side ever reads or answers.
class UnacceptedPort {
public:
    UnacceptedPort();
    ~UnacceptedPort();
    UnacceptedPort(const UnacceptedPort&) = delete;
    UnacceptedPort& operator=(const UnacceptedPort&) = delete;

    bool isValid() const { return fd >= 0; }
    quint16 port() const { return number; }

private:
    int fd = -1;
    quint16 number = 0;
};

// A port listening with a full accept queue: the kernel drops further connection requests, so a
// client's attempt neither succeeds nor is refused.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool isValid() const { return valid; }
    quint16 port() const { return number; }

private:
    QVector<int> fds;
    quint16 number = 0;
    bool valid = false;
};
