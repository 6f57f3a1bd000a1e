#include "CarriedPackets.h"

void CarriedPackets::add(const QByteArray& packet, int64_t pushFrameTime)
{
    // Kept as the push's frame time: the frame it belongs on follows it by one interval.
    waiting.append({packet, pushFrameTime});
    bytes += packet.size();
    while (bytes > MaxBytes && waiting.size() > 1) {
        bytes -= waiting.first().packet.size();
        waiting.removeFirst();
        ++dropped;
    }
}

QList<QByteArray> CarriedPackets::takeFor(int64_t frameTime, int64_t earliestToCome, int64_t interval)
{
    QList<QByteArray> taken;
    if (interval <= 0)
        return taken;
    const int64_t half = interval / 2; // room for the rounding of frame times to microseconds
    auto due = [&](int i) { return waiting.at(i).frame + interval; };
    // Due by this frame: a run from the oldest, as pushes come in time order.
    int end = 0;
    while (end < waiting.size() && due(end) - half <= frameTime)
        ++end;
    // Nothing shown before this frame is still to come: every packet due by now rides on it.
    // Otherwise only those due at this very frame do; the others wait for the earlier frames
    // still to come (B-frames after the frame they precede), which are shown before this one, so
    // that the packets stay in push order on the picture too. Only where even the earliest frame
    // still to come is far past a packet's frame (an encoder that never says a frame is the first
    // still to come) does it ride on this one.
    int late = end;
    int exact = end;
    // A packet whose frame can no longer come (pushed while the stream was away, or before the
    // encoder's order was known) rides on the first frame shown of those still to come; the
    // packets after it wait with it, so that they do not go on a picture before it.
    const bool stale = end > 0 && due(0) + half < earliestToCome;
    if (frameTime >= earliestToCome + half) {
        late = 0;
        while (late < end && due(late) + int64_t(MaxFramesLate) * interval <= earliestToCome)
            ++late;
        exact = end;
        while (!stale && exact > late && due(exact - 1) + half > frameTime)
            --exact;
    }
    for (int i = 0; i < end; ++i) {
        if (i < late || i >= exact) {
            taken.append(waiting.at(i).packet);
            bytes -= waiting.at(i).packet.size();
        }
    }
    waiting.erase(waiting.begin() + exact, waiting.begin() + end);
    waiting.erase(waiting.begin(), waiting.begin() + late);
    return taken;
}

int CarriedPackets::clear()
{
    const int n = int(waiting.size());
    waiting.clear();
    bytes = 0;
    return n;
}

int CarriedPackets::takeDropped()
{
    const int n = dropped;
    dropped = 0;
    return n;
}
