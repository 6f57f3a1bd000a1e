#include "PacketServer.h"

#include "PluginLog.h"

#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace {

constexpr quint8 HearthstoneGameId = 23;

// Stream packet types (docs/protocol.md 2.2): the card snapshots a new viewer needs, and what
// ends the game they describe.
bool isCardType(quint8 type)
{
    return type == 0x11 || (type >= 0x21 && type <= 0x25);
}

bool endsCardState(quint8 type)
{
    return type == 0x10 || type == 0x1F || type == 0x20 || type == 0x2F || type == 0x30 || type == 0x31;
}

QString normalisedOrigin(const QString& origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

PacketServer::PacketServer(QObject* parent) : QObject(parent)
{
    server = makeServer();
}

PacketServer::~PacketServer()
{
    dropPending();
    close();
}

QWebSocketServer* PacketServer::makeServer()
{
    auto* made = new QWebSocketServer(QStringLiteral("gamehandler-obs"), QWebSocketServer::NonSecureMode, this);
    connect(made, &QWebSocketServer::originAuthenticationRequired, this, &PacketServer::onOriginCheck);
    // A pending server's connections wait for the event loop, which runs only after the move.
    connect(made, &QWebSocketServer::newConnection, this, &PacketServer::onNewConnection);
    return made;
}

void PacketServer::setAllowedOrigins(const QStringList& origins)
{
    allowedOrigins.clear();
    for (const QString& origin : origins)
        allowedOrigins.append(normalisedOrigin(origin));
}

bool PacketServer::originAccepted(const QString& origin, const QStringList& allowed)
{
    const QString text = normalisedOrigin(origin);
    // Browsers always send an Origin; a program that sends none is not a web page. "null" is not
    // let in by itself: a page opened from a file says it, but so does a sandboxed frame that any
    // web site may hold. It comes in only when the streamer lists "null".
    if (text.isEmpty())
        return true;
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && url.path().isEmpty() && url.userInfo().isEmpty()) {
        const QString host = url.host();
        if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1"))
            return true;
    }
    for (const QString& entry : allowed) {
        if (normalisedOrigin(entry) == text)
            return true;
    }
    return false;
}

bool PacketServer::listen(int port, QString* error)
{
    if (!server->listen(QHostAddress::LocalHost, quint16(port))) {
        *error = server->errorString();
        return false;
    }
    return true;
}

bool PacketServer::listenPending(int port, QString* error)
{
    dropPending();
    pending = makeServer();
    if (!pending->listen(QHostAddress::LocalHost, quint16(port))) {
        *error = pending->errorString();
        dropPending();
        return false;
    }
    return true;
}

void PacketServer::servePending()
{
    if (!pending)
        return;
    close();
    delete server;
    server = pending;
    pending = nullptr;
}

void PacketServer::dropPending()
{
    if (!pending)
        return;
    pending->close();
    delete pending;
    pending = nullptr;
}

quint16 PacketServer::port() const
{
    return server->serverPort();
}

void PacketServer::onOriginCheck(QWebSocketCorsAuthenticator* authenticator)
{
    // Any page the streamer opens may try ws://127.0.0.1; only the streamer's own players get in.
    const bool accepted = originAccepted(authenticator->origin(), allowedOrigins);
    authenticator->setAllowed(accepted);
    if (!accepted && normalisedOrigin(authenticator->origin()) == QLatin1String("null"))
        PluginLog::warning(QStringLiteral("push: refused a viewer from origin \"null\" (a page opened from a file, or a sandboxed "
                                          "frame on any web site; list \"null\" in \"allowedOrigins\" to let pages from files in)"));
    else if (!accepted)
        PluginLog::warning(QStringLiteral("push: refused a viewer from origin \"%1\" (not local and not in \"allowedOrigins\")")
                               .arg(authenticator->origin().left(200)));
}

void PacketServer::send(const QByteArray& packet)
{
    keep(packet);
    const QList<QWebSocket*> open = clients; // delivering may close some
    for (QWebSocket* client : open)
        deliver(client, packet);
}

void PacketServer::keep(const QByteArray& packet)
{
    if (packet.size() < 6 || quint8(packet.at(0)) != HearthstoneGameId)
        return;
    const auto type = quint8(packet.at(1));
    if (endsCardState(type)) {
        latest.clear();
        return;
    }
    if (!isCardType(type))
        return;
    for (int i = 0; i < latest.size(); ++i) {
        if (quint8(latest.at(i).at(1)) == type) {
            latest.removeAt(i);
            break;
        }
    }
    latest.append(packet);
}

void PacketServer::deliver(QWebSocket* client, const QByteArray& packet)
{
    // What the socket has not handed to the system yet is ours to hold; a viewer that does not
    // read lets it grow without end, so it goes before it holds more than the bound.
    const qint64 waiting = client->bytesToWrite();
    if (waiting + packet.size() > MaxQueuedBytes) {
        PluginLog::warning(QStringLiteral("push: viewer %1 cannot keep up (%2 bytes not yet sent); closing its connection")
                               .arg(names.value(client))
                               .arg(waiting));
        drop(client);
        return;
    }
    client->sendBinaryMessage(packet);
}

void PacketServer::drop(QWebSocket* client)
{
    clients.removeOne(client);
    names.remove(client);
    client->disconnect(this);
    // A close frame would queue behind what it cannot take: the connection goes at once.
    client->abort();
    client->deleteLater();
}

void PacketServer::close()
{
    // Sockets get what is still buffered (the closing packets come just before this), are told
    // the stream has ended, then dropped; their disconnected signals no longer reach us.
    const QList<QWebSocket*> open = clients;
    clients.clear();
    names.clear();
    latest.clear();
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
        // Whatever a viewer sends is never handled; a frame too big to be a note closes it.
        client->setMaxAllowedIncomingFrameSize(MaxIncomingBytes);
        client->setMaxAllowedIncomingMessageSize(MaxIncomingBytes);
        connect(client, &QWebSocket::disconnected, this, &PacketServer::onDisconnected);
        clients.append(client);
        names.insert(client, QStringLiteral("%1:%2").arg(client->peerAddress().toString()).arg(client->peerPort()));
        // A viewer joining mid-game sees the cards at once instead of at the add-on's next change.
        for (const QByteArray& packet : qAsConst(latest)) {
            if (!clients.contains(client))
                break;
            deliver(client, packet);
        }
    }
}

void PacketServer::onDisconnected()
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client || !clients.removeOne(client))
        return;
    names.remove(client);
    client->deleteLater();
}
