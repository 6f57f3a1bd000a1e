#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QTimer>

// Everything the simulated push module receives: printed as one decoded JSON line a packet,
// appended to the record file, counted for the summary, and watched for the end of a game.
// Lives in the main thread; packets from any other thread are queued to it as copies.
class PacketMonitor : public QObject {
    Q_OBJECT

public:
    explicit PacketMonitor(QObject* parent = nullptr);

    bool openRecordFile(const QString& path, QString* error);
    void setPrinting(bool on) { printing = on; }
    void setWatchForEnd(bool on) { watchForEnd = on; }
    // The moment the host went live, from which the delay to the first packet is measured.
    void markLive();
    // Starts the quiet second after a game end afresh: time the host spent on other work (such
    // as writing a frame) is not time in which the next game could have started.
    void restartEndWatch()
    {
        if (endTimer.isActive())
            endTimer.start();
    }

    // The SimulatedPush callback; `context` is the monitor.
    static void onPacket(const QByteArray& packet, void* context);

    int packetCount() const { return total; }
    // Packets of a game (0x10 to 0x2F), as opposed to the capture notices 0x30 and 0x31.
    int gamePacketCount() const;
    void printSummary() const;

    static bool isGamePacket(quint8 type) { return type >= 0x10 && type <= 0x2F; }
    static bool isGameEnd(quint8 type) { return type == 0x1F || type == 0x2F; }

signals:
    // A game ended and a quiet second followed it.
    void gameEnded();

private:
    void handle(const QByteArray& packet);

    bool printing = true;
    bool watchForEnd = false;
    QFile recordFile;
    QElapsedTimer sinceLive;
    qint64 firstPacketDelayMs = -1;
    int total = 0;
    QMap<quint8, int> byType;
    QTimer endTimer;
};
