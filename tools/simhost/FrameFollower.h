#pragma once

#include "FrameCapture.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <obs.h>

class PacketMonitor;

// Follows the recorded game on the canvas while the module plays it: every packet that reaches
// the push module is handed on to the packet monitor first; a game packet then moves the game
// capture's picture to the message it answers, and a frame of the canvas is written, tagged with
// the packets before it and the picture shown. Main thread only (the push module is called on the
// module's thread, which is the host's).
class FrameFollower {
public:
    FrameFollower(FrameCapture& capture, obs_source_t* gameCapture, PacketMonitor* monitor)
        : capture(capture), gameCapture(gameCapture), monitor(monitor)
    {
    }

    // Has the game capture show the recorded game at `samplePath` as the add-on replays it in a
    // window of `width` by `height` (SampleGame::fitWindow). False, with `error`, when unreadable.
    static bool showRecordedGame(obs_source_t* gameCapture, const QString& samplePath, int width, int height,
                                 QString* error);

    // A SimulatedPush callback; `context` is the follower.
    static void onPacket(const QByteArray& packet, void* context);

private:
    void follow(const QByteArray& packet);

    FrameCapture& capture;
    obs_source_t* gameCapture; // not owned: the scene holds it for the whole run
    PacketMonitor* monitor;    // called first with every packet
    int step = -1;
    // The last game packet of each type: one that comes again byte for byte (the module repeats
    // the latest cards for viewers who join late, and re-sends them when the capture's place is
    // read anew) answers no new message, so the picture stays where it is.
    QHash<quint8, QByteArray> lastOfType;
    int packets = 0;
    bool failed = false;
};
