#include "FramesToCome.h"

#include <algorithm>

void FramesToCome::reset()
{
    next = -1;
    ahead.clear();
}

void FramesToCome::startAt(int64_t pts, int64_t gridStep)
{
    step = gridStep > 0 ? gridStep : 1;
    // Frames handed out after the keyframe (none, when it is the first) stay counted.
    QSet<int64_t> kept;
    for (int64_t later : qAsConst(ahead)) {
        if (later > pts)
            kept.insert(later);
    }
    ahead = kept;
    next = pts;
}

int64_t FramesToCome::take(int64_t pts)
{
    if (next < 0 || pts < next)
        return pts; // before the start, or a frame counted as never coming: nothing to wait for
    const int64_t earliest = next;
    ahead.insert(pts);
    while (ahead.remove(next))
        next += step;
    if (ahead.size() > MaxAhead) {
        next = *std::min_element(ahead.cbegin(), ahead.cend());
        while (ahead.remove(next))
            next += step;
    }
    return earliest;
}
