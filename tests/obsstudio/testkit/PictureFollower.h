#pragma once

#include "PacketTail.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Keeps the game pictures in step with the game: it reads the packets the host's push module
// appends to the session's packet file (the newest in the folder $GHM_OBS_FOLLOW_PACKETS) and
// moves every game picture source to
// the message that each new packet answers, so that the canvas shows what the packets describe.
// Lives in OBS's UI thread.
class PictureFollower : public QObject {
    Q_OBJECT

public:
    static constexpr const char* GameCaptureId = "ghm_game_capture";
    static constexpr const char* WindowCaptureId = "ghm_window_capture";

    // The stand-ins for the Windows-only captures (icon types 8 and 7); before OBS loads scenes.
    static void registerTypes();

    void start();

private:
    void poll();

    PacketTail tail;
    QHash<QString, int> steps; // source name -> the message its picture shows
    QTimer timer;
};
