#include "LoopbackPorts.h"

#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; -1 on failure.
int boundLoopbackSocket(quint16& port, int flags = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

RefusingPort::RefusingPort()
{
    fd = boundLoopbackSocket(number);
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
    fd = -1; // the server owns it now
    return true;
}

UnacceptedPort::UnacceptedPort()
{
    fd = boundLoopbackSocket(number);
    if (fd >= 0 && ::listen(fd, 8) != 0) {
        ::close(fd);
        fd = -1;
    }
}

UnacceptedPort::~UnacceptedPort()
{
    if (fd >= 0)
        ::close(fd);
}

SilentListener::SilentListener()
{
    const int server = boundLoopbackSocket(number);
    if (server < 0)
        return;
    fds.append(server);
    if (::listen(server, 0) != 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(number);
    // Never accepted: these fill the queue.
    for (int i = 0; i < 2; ++i) {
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
