#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// Serves the stream packets live on ws://127.0.0.1:PORT: every binary message is one raw stream
// packet, as the push module received it. A viewer that connects mid-game first gets the latest
// card packets of the current game. Clients only listen: what they send is read and dropped, a
// frame or message above a small limit closes them, and a client that lets more than
// `MaxQueuedBytes` pile up unsent is closed rather than buffered for ever. Web pages connect only
// from a local origin or one the settings list. Lives in OBS's UI thread with its server and
// sockets (its children).
class PacketServer : public QObject {
    Q_OBJECT

public:
    // A few seconds of a busy game at any viewer's pace; a viewer further behind is lost anyway.
    static constexpr qint64 MaxQueuedBytes = 256 * 1024;
    // Viewers have nothing to say; a control frame or a short note fits in this.
    static constexpr quint64 MaxIncomingBytes = 4096;

    explicit PacketServer(QObject* parent = nullptr);
    ~PacketServer() override;

    // Web origins ("https://player.example.com") whose pages may connect besides the local ones.
    void setAllowedOrigins(const QStringList& origins);
    // Whether a handshake with this Origin header is accepted: none (a program), http(s) on
    // localhost, 127.0.0.1 or [::1] with any port, or one of `allowed` ("null", the origin of a
    // page from a file and of a sandboxed frame, only when listed).
    static bool originAccepted(const QString& origin, const QStringList& allowed);

    // port 0: any free port. False when the port cannot be taken; `error` says why.
    bool listen(int port, QString* error);
    // A move to another port, bound before anything is let go: listenPending takes `port` (0: any
    // free port) beside what is served now, which goes on, and is false with `error` when it
    // cannot; servePending then closes the old server with its viewers and serves the new one;
    // dropPending lets the new one go.
    bool listenPending(int port, QString* error);
    void servePending();
    void dropPending();
    quint16 port() const;
    int clientCount() const { return clients.size(); }

    void send(const QByteArray& packet);
    // What was kept for new viewers no longer describes the game (the broadcast stopped).
    void forgetLatest() { latest.clear(); }
    void close();

private:
    QWebSocketServer* makeServer();
    void onOriginCheck(QWebSocketCorsAuthenticator* authenticator);
    void onNewConnection();
    void onDisconnected();
    void deliver(QWebSocket* client, const QByteArray& packet);
    void drop(QWebSocket* client);
    void keep(const QByteArray& packet);

    QWebSocketServer* server = nullptr;
    QWebSocketServer* pending = nullptr; // bound, not yet served
    QList<QWebSocket*> clients;
    QHash<QWebSocket*, QString> names; // "127.0.0.1:50312" for the log
    QStringList allowedOrigins;        // normalised: lower case, no trailing slash
    QList<QByteArray> latest;          // the latest packet of each card type, oldest first
};
