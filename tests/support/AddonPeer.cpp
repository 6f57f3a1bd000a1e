#include "AddonPeer.h"

#include "LoopbackPorts.h"
#include "PacketCodec.h"

AddonPeer::AddonPeer(QObject* parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &AddonPeer::onNewConnection);
}

AddonPeer::~AddonPeer()
{
    // A socket that disconnects while it is destroyed would call back into this half-destroyed
    // peer: cut it loose first.
    if (QTcpSocket* socket = client) {
        socket->disconnect(this);
        socket->abort();
    }
    for (QTcpSocket* socket : server.findChildren<QTcpSocket*>())
        socket->disconnect(this);
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

bool AddonPeer::listen(quint16 port)
{
    return server.listen(QHostAddress::LocalHost, port);
}

bool AddonPeer::listen(RefusingPort& held)
{
    return held.listenWith(server);
}

void AddonPeer::writeRaw(const QByteArray& bytes)
{
    if (!client)
        return;
    client->write(bytes);
    client->flush();
}

void AddonPeer::writeFrame(const QByteArray& payload)
{
    writeRaw(PacketCodec::frame(payload));
}

void AddonPeer::closeConnection()
{
    QPointer<QTcpSocket> socket = client;
    if (socket)
        socket->disconnectFromHost();
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

void AddonPeer::stopListening()
{
    server.close();
}

void AddonPeer::onNewConnection()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (client) {
            // One link at a time, as the real add-on accepts.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        client = socket;
        ++accepted;
        pending.clear();
        connect(socket, &QTcpSocket::readyRead, this, &AddonPeer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &AddonPeer::onDisconnected);
        emit clientConnected();
    }
}

void AddonPeer::onDisconnected()
{
    // The link is gone: the next connection attempt is accepted as a new link.
    if (QTcpSocket* socket = client) {
        client = nullptr;
        socket->deleteLater();
    }
}

void AddonPeer::onReadyRead()
{
    const QByteArray bytes = client->readAll();
    raw.append(bytes);
    pending.append(bytes);
    for (const QByteArray& payload : PacketCodec::takeFrames(pending)) {
        frames.append(payload);
        emit frameReceived(payload);
    }
}
