#include "PacketServer.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

PacketServer::PacketServer(QObject* parent) : QObject(parent)
{
    server = new QWebSocketServer(QStringLiteral("gamehandler-obs"), QWebSocketServer::NonSecureMode, this);
    connect(server, &QWebSocketServer::newConnection, this, &PacketServer::onNewConnection);
}

PacketServer::~PacketServer()
{
    close();
}

bool PacketServer::listen(int port, QString* error)
{
    if (!server->listen(QHostAddress::LocalHost, quint16(port))) {
        *error = server->errorString();
        return false;
    }
    return true;
}

quint16 PacketServer::port() const
{
    return server->serverPort();
}

void PacketServer::send(const QByteArray& packet)
{
    for (QWebSocket* client : qAsConst(clients))
        client->sendBinaryMessage(packet);
}

void PacketServer::close()
{
    // Sockets get what is still buffered (the closing packets come just before this), are told
    // the stream has ended, then dropped; their disconnected signals no longer reach us.
    const QList<QWebSocket*> open = clients;
    clients.clear();
    for (QWebSocket* client : open) {
        client->disconnect(this);
        client->flush();
        client->close(QWebSocketProtocol::CloseCodeGoingAway);
        client->deleteLater();
    }
    if (server->isListening())
        server->close();
}

void PacketServer::onNewConnection()
{
    while (QWebSocket* client = server->nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QWebSocket::disconnected, this, &PacketServer::onDisconnected);
        clients.append(client);
    }
}

void PacketServer::onDisconnected()
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client || !clients.removeOne(client))
        return;
    client->deleteLater();
}
