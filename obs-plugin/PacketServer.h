#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QWebSocket;
class QWebSocketServer;

// Serves the stream packets live on ws://127.0.0.1:PORT: every binary message is one raw stream
// packet, as the push module received it. Clients only listen; what they send is ignored. Lives
// in OBS's UI thread with its server and sockets (its children).
class PacketServer : public QObject {
    Q_OBJECT

public:
    explicit PacketServer(QObject* parent = nullptr);
    ~PacketServer() override;

    // port 0: any free port. False when the port cannot be taken; `error` says why.
    bool listen(int port, QString* error);
    quint16 port() const;
    int clientCount() const { return clients.size(); }

    void send(const QByteArray& packet);
    void close();

private:
    void onNewConnection();
    void onDisconnected();

    QWebSocketServer* server = nullptr;
    QList<QWebSocket*> clients;
};
