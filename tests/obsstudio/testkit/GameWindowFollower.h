#pragma once

#include "CanvasReadback.h"
#include "GamePicture.h"
#include "PacketTail.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

// Keeps the game running under Wine in step with the packets, and keeps what OBS rendered of it:
// for every new game packet it has the game's window show the message that packet answers (the
// control file $GHM_OBS_GAME_CONTROL), waits until the game says it painted it
// ($GHM_OBS_GAME_SHOWN), then reads the canvas back until two frames rendered after that agree,
// and writes that frame as a PNG into $GHM_OBS_FRAMES with a line of "frames.jsonl" naming the
// message, the packet's type and its place among the session's game packets. The recorded game
// comes from $GHM_OBS_GAME_SAMPLE. Lives in OBS's UI thread; libobs's video thread only counts
// its ticks into `ticks`.
class GameWindowFollower : public QObject {
    Q_OBJECT

public:
    ~GameWindowFollower() override;
    void start();
    // Before libobs goes (OBS's exit event): no more reads, the staging surface released.
    void stop();

private:
    struct Pending {
        int step;
        quint8 type;
        int packet;
    };
    enum class Phase { Idle, Showing, Settling };

    static void onTick(void* self, float seconds);
    void poll();
    void show(int step);
    bool settle();
    void keepFrame(const QImage& image, bool stable);

    PacketTail tail;
    GamePicture picture;
    QString controlPath;
    QString shownPath;
    QString framesFolder;
    int step = -1;
    int packets = 0;
    QList<Pending> pending;
    Phase phase = Phase::Idle;
    quint64 settleFrom = 0;
    int reads = 0;
    QImage previous;
    CanvasReadback readback;
    uint32_t width = 0, height = 0;
    QTimer timer;
    bool ticking = false;
    std::atomic<quint64> ticks {0};
};
