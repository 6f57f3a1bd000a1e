#pragma once

#include "PacketTail.h"

#include <QHash>
#include <QString>

// Keeps the game pictures in step with the game: it reads the packets the host's push module
// appends to the session's packet file (the newest in the folder $GHM_OBS_FOLLOW_PACKETS) and
// moves every game picture source to
// the message that each new packet answers, so that the canvas shows what the packets describe.
// It reads at every frame, in libobs's tick of the game pictures, where a real capture takes
// its picture (after libobs's tick callbacks, the plug-in's frame clock among them), so that a
// packet pushed while frame N was the last ticked shows from frame N + 1 on: a recording's frames
// then say when each packet came. Created and started in OBS's UI thread; everything else runs on libobs's
// graphics thread.
class PictureFollower {
public:
    ~PictureFollower();

    static constexpr const char* GameCaptureId = "ghm_game_capture";
    static constexpr const char* WindowCaptureId = "ghm_window_capture";

    // The stand-ins for the Windows-only captures (icon types 8 and 7); before OBS loads scenes.
    static void registerTypes();

    void start();

private:
    static void onTick(void* self);
    void poll();

    PacketTail tail;
    QHash<QString, int> steps; // source name -> the message its picture shows
    bool ticking = false;
};
