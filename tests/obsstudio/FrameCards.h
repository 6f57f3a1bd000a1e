#pragma once

#include "ExpectedCards.h"
#include "PacketCodec.h"

#include <QList>
#include <QString>
#include <QStringList>

class GamePicture;

// The cards on the frames OBS rendered of the game's window, checked by their pixels: for every
// frame the test plug-in kept (its "frames.jsonl"), every card of the game's picture at that
// message is looked at in a spot that no card drawn later covers; the draw transforms of the
// capture's placement put that spot on the canvas, and the frame's pixel there must have the
// card's colour. Where the packet the frame answers carries the card, the spot must also lie
// inside the card's rectangle as the viewers received it. The capture's picture is the game's
// client area (a capture marked as the game's, the window filling the screen).
namespace FrameCards {

struct Result {
    int frames = 0;
    int unstable = 0;    // frames that never settled
    int pixels = 0;      // cards whose pixel was compared
    int inPackets = 0;   // of those, cards whose spot was compared with the packet's rectangle
    int covered = 0;     // cards with no spot left uncovered
    QStringList failures;
};

// `packets`: every packet of the session but deck codes, in order, as the frames count them.
Result check(const QString& framesFolder, const GamePicture& picture, const ExpectedCards::Placement& placement,
             const QList<PacketCodec::StreamPacket>& packets);

} // namespace FrameCards
