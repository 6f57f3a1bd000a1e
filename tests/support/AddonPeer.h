#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class RefusingPort;

// A game add-on as the handler meets it: a loopback TCP server that accepts the handler's
// connection, records the frames it receives (handshake, allow messages) and writes frames back.
// Lives in the test's thread; progress comes through that thread's event loop.
class AddonPeer : public QObject {
    Q_OBJECT

public:
    explicit AddonPeer(QObject* parent = nullptr);
    ~AddonPeer() override;

    bool listen(quint16 port = 0);
    // Listens on a port that was held refusing until now (see RefusingPort).
    bool listen(RefusingPort& held);
    quint16 port() const { return server.serverPort(); }
    bool connected() const { return client && client->state() == QAbstractSocket::ConnectedState; }
    QTcpSocket* connection() const { return client; }
    // How many links were accepted so far (a handler that reconnects adds one).
    int connectionCount() const { return accepted; }

    // Everything received, raw, and as frame payloads.
    QByteArray received() const { return raw; }
    QList<QByteArray> payloads() const { return frames; }

    // Writes bytes as they stand, or one payload as a frame; flushes.
    void writeRaw(const QByteArray& bytes);
    void writeFrame(const QByteArray& payload);
    // Closes the accepted connection (the add-on going away) and stops listening.
    void closeConnection();
    void stopListening();

signals:
    void clientConnected();
    void frameReceived(const QByteArray& payload);

private:
    void onNewConnection();
    void onReadyRead();
    void onDisconnected();

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray raw;
    QByteArray pending;
    QList<QByteArray> frames;
    int accepted = 0;
};
