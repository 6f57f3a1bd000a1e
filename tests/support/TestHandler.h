#pragma once

#include "gamedata/GameDataHandler.h"

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

// The smallest concrete handler: game type 1, recognises "Hearthstone.exe", and records what the
// base hands to it. Lives in the test's thread. It adds no signals or slots, so it needs no
// meta-object of its own.
class TestHandler : public GameDataHandler {
public:
    explicit TestHandler(int port) : GameDataHandler(port) {}

    int gameType() const override { return 1; }
    bool isGameProcess(const QString& executable) const override
    {
        return executable == QLatin1String("Hearthstone.exe");
    }
    void handleMessage(const char* payload) override { messages.append(QByteArray(payload)); }

    // Counts what reaches the reassembler, so a test can wait until a write has been read.
    void parseData(const char* data, int length) override
    {
        if (length > 0)
            bytesParsed += length;
        GameDataHandler::parseData(data, length);
    }

    void setGameId(quint8 id) { gameId = id; }
    QAbstractSocket::SocketState linkState() const { return socket->state(); }

    QList<QByteArray> messages;
    qint64 bytesParsed = 0;
};
