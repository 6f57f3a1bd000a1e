/*
 * Opens raw IPv4 loopback sockets and holds them at chosen stages: bound only, listening but never
 * accepted, or listening with a full queue. The free functions return bare descriptors that the
 * caller must close, and the three port classes build on them and close what they still hold when
 * destroyed. A constructor that fails does not throw, so isValid() has to be checked before port()
 * is used.
 */
#include "LoopbackPorts.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackSockets {

int bound(quint16& port, int flags)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 here, so bind lets the kernel choose; getsockname then overwrites the
    // address with the actual port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int listening(quint16& port, int backlog)
{
    const int fd = bound(port);
    if (fd >= 0 && ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 portForAnotherProcess()
{
    int lowest = 32768; // Linux's default start of the range
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        lowest = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
    // With lowest at 32768, candidates run from 20768 to 32767. Unparsable text gives 0, which
    // skips the loop.
    const int from = qMax(1024, lowest - 12000);
    for (int attempt = 0; attempt < 100 && lowest - from > 100; ++attempt) {
        const auto port = quint16(from + QRandomGenerator::global()->bounded(lowest - from));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0)
            return false;
        data += written;
        length -= size_t(written);
    }
    return true;
}

void drainUntilClosed(int fd)
{
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0)
        ;
    ::close(fd);
}

} // namespace LoopbackSockets

RefusingPort::RefusingPort()
{
    fd = LoopbackSockets::bound(number);
}

RefusingPort::~RefusingPort()
{
    if (fd >= 0)
        ::close(fd);
}

bool RefusingPort::listenWith(QTcpServer& server)
{
    if (fd < 0 || ::listen(fd, SOMAXCONN) != 0)
        return false;
    if (!server.setSocketDescriptor(fd))
        return false;
    // Without this the destructor would close a descriptor that the server now owns; port() keeps
    // answering.
    fd = -1; // the server owns it now
    return true;
}

UnacceptedPort::UnacceptedPort()
{
    fd = LoopbackSockets::listening(number, 8);
}

UnacceptedPort::~UnacceptedPort()
{
    if (fd >= 0)
        ::close(fd);
}

SilentListener::SilentListener()
{
    const int server = LoopbackSockets::bound(number);
    if (server < 0)
        return;
    // Stored before listen, so the destructor closes it on the early returns too.
    fds.append(server);
    if (::listen(server, 0) != 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(number);
    // Never accepted: these fill the queue.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a connect whose request is dropped would otherwise stall the
        // constructor. The fillers stay open in `fds` to keep the queue occupied.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (filler < 0)
            return;
        fds.append(filler);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    valid = true;
}

SilentListener::~SilentListener()
{
    for (int fd : qAsConst(fds))
        ::close(fd);
}
