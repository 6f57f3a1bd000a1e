#include "TickedFrames.h"

void TickedFrames::add(int64_t frameTime)
{
    times[next] = frameTime;
    next = (next + 1) % Kept;
    if (count < Kept)
        ++count;
}

int64_t TickedFrames::firstAfter(int64_t frameTime) const
{
    if (count == 0)
        return Unknown;
    const int oldest = (next - count + Kept) % Kept;
    if (times[oldest] > frameTime)
        return Unknown;
    // Times go up: the newest first, back to the first not after `frameTime`.
    int64_t found = NotYet;
    for (int i = 1; i <= count; ++i) {
        const int64_t time = times[(next - i + Kept) % Kept];
        if (time <= frameTime)
            break;
        found = time;
    }
    return found;
}
