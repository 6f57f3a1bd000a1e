#pragma once

#include "SampleGame.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// The simulated Hearthstone add-on's side of the link: listens on 127.0.0.1, takes one
// connection at a time, reads the module's handshake and allow frames and, while allowed, replays
// the recorded game (or floods board messages). Lives in the main thread, driven by its loop.
class AddonServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QList<SampleMessage> sample;
        bool loop = false;
        int rate = 0;        // board messages a second; 0 replays the sample instead
        bool verbose = false; // print every message sent
        // Rewritten with the index of the message last sent (-1 before the first), at once, so
        // that the game's window (tools/wingame, --control) shows its picture in step.
        QString stepFile;
    };

    explicit AddonServer(const Options& options, QObject* parent = nullptr);
    ~AddonServer() override;

    bool listen(quint16 port, QString* error);
    quint16 port() const { return server.serverPort(); }
    qint64 sentCount() const { return sent; }

signals:
    // The last message of a replay without --loop has been written.
    void replayFinished();

private:
    void onNewConnection();
    void onReadyRead();
    void onDisconnected();
    void onPayload(const QByteArray& payload);
    void setAllowed(bool value);
    void scheduleNext();
    void replayNext();
    void floodTick();
    void sendMessage(const QJsonObject& message);
    void writeStep(int step);

    Options options;
    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray pending;
    bool allowed = false;

    QTimer replayTimer;
    int cursor = 0;
    int tmsOffset = 0; // added to every recorded "tms", so that a looped game keeps rising

    QTimer floodTimer;
    QElapsedTimer floodClock;
    qint64 floodSentSinceResume = 0;
    int floodTms = 1000;
    bool floodIntroSent = false;

    qint64 sent = 0;
};
