#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>

// The stream packets waiting for the encoded frame they ride on, and the rule that picks it. A
// packet pushed while frame N was the last frame libobs had ticked shows on the canvas from the
// next frame libobs draws (the recording track's measurement, docs/protocol.md): N + 1, or where
// libobs lagged the first frame it drew after, the frames between being repeats of N. It rides
// on that frame, or, where that frame never comes out of the encoder, on the next one that does.
// Encoders hand out frames in decode order, and B-frames come after frames shown later, so a
// frame is known to be the first after a push only when no earlier frame is still to come. Times
// are libobs's clock in nanoseconds. Not thread-safe: its owner locks.
class CarriedPackets {
public:
    // More than this many bytes waiting (an encoder that hands out nothing) drops the oldest.
    static constexpr int MaxBytes = 16 * 1024 * 1024;
    // After this many frames none of which was the first shown of those still to come (an
    // encoder whose order is not what it seems), every frame counts as the first.
    static constexpr int MaxFramesLate = 16;

    void add(const QByteArray& packet, int64_t pushFrameTime);

    // The frame that first shows a packet pushed at frame `pushFrameTime`; negative while that is
    // not known yet (no frame drawn since). Without one: the frame one interval later.
    using ShownAfter = std::function<int64_t(int64_t pushFrameTime)>;

    // The packets, in push order, that ride on the frame shown at `frameTime`, handed out now, no
    // frame shown before `earliestToCome` being still to come; `interval` is one frame's time.
    QList<QByteArray> takeFor(int64_t frameTime, int64_t earliestToCome, int64_t interval, const ShownAfter& shownAfter = {});

    int count() const { return int(waiting.size()); }
    // Empties the queue; the number of packets that were waiting.
    int clear();
    // Packets dropped for room since the last call.
    int takeDropped();

private:
    struct Waiting {
        QByteArray packet;
        int64_t frame; // the frame drawn at the push; it belongs on the next one
    };
    QList<Waiting> waiting;
    qint64 bytes = 0;
    int sinceFirst = 0; // frames since the last that was the first shown of those still to come
    int dropped = 0;
};
