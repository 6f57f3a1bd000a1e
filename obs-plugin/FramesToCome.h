#pragma once

#include <QSet>

#include <cstdint>

// Which frames an encoder has still to hand out, by presentation time: libobs gives an encoder
// every frame of its frame grid (a frame it could not render in time goes again, with its own
// time), so every pts on the grid comes exactly once, and from a keyframe on (a closed GOP, as
// x264 in OBS makes them) none shown before it. Answers the earliest pts still to come. An
// encoder that leaves out grid times (another grid, dropped frames) is not waited for long: a
// pts missing while more than MaxAhead later ones have come counts as never coming. Not
// thread-safe: its owner locks.
class FramesToCome {
public:
    static constexpr int MaxAhead = 64;

    void reset();
    bool started() const { return next >= 0; }
    // A keyframe of pts `pts` on a grid of `step`: frames before it are all out.
    void startAt(int64_t pts, int64_t step);
    // The earliest pts still to come, this frame's counted; then this frame is out.
    int64_t take(int64_t pts);

private:
    int64_t next = -1; // the earliest pts not yet handed out
    int64_t step = 1;
    QSet<int64_t> ahead; // handed out, after `next`
};
