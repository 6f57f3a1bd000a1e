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

QList<QByteArray> CarriedPackets::takeFor(int64_t frameTime, int64_t earliestToCome, int64_t interval, const ShownAfter& shownAfter)
{
    QList<QByteArray> taken;
    if (interval <= 0)
        return taken;
    const int64_t half = interval / 2; // room for the rounding of frame times to microseconds
    // A packet whose showing frame is not known yet is due at no frame yet.
    constexpr int64_t Never = INT64_MAX / 2;
    QList<int64_t> dues;
    for (const Waiting& entry : waiting) {
        const int64_t shown = shownAfter ? shownAfter(entry.frame) : entry.frame + interval;
        dues.append(shown < 0 ? Never : shown);
    }
    auto due = [&](int i) { return dues.at(i); };
    // Due by this frame: a run from the oldest, as pushes come in time order.
    int end = 0;
    while (end < waiting.size() && due(end) - half <= frameTime)
        ++end;
    // Nothing shown before this frame is still to come: every packet due by now rides on it. An
    // encoder that has not said so of any frame for MaxFramesLate frames is taken to mean it of
    // every frame.
    sinceFirst = frameTime < earliestToCome + half ? 0 : sinceFirst + 1;
    const bool first = sinceFirst == 0 || sinceFirst > MaxFramesLate;
    // Otherwise only the packets due at this very frame ride on it; the others wait for the
    // earlier frames still to come (B-frames after the frame they precede), which are shown
    // before this one. A packet whose frame can no longer come (pushed while the stream was away,
    // or before the encoder's order was known) waits for the first frame shown of those still to
    // come, and the packets after it wait with it, so that none goes on a picture before it.
    const bool stale = end > 0 && due(0) + half < earliestToCome;
    int exact = first ? 0 : end;
    while (!first && !stale && exact > 0 && due(exact - 1) + half > frameTime)
        --exact;
    for (int i = exact; i < end; ++i) {
        taken.append(waiting.at(i).packet);
        bytes -= waiting.at(i).packet.size();
    }
    waiting.erase(waiting.begin() + exact, waiting.begin() + end);
    return taken;
}

int CarriedPackets::clear()
{
    const int n = int(waiting.size());
    waiting.clear();
    bytes = 0;
    sinceFirst = 0;
    return n;
}

int CarriedPackets::takeDropped()
{
    const int n = dropped;
    dropped = 0;
    return n;
}
