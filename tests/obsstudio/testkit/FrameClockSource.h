#pragma once

#include <cstdint>

// A source that draws, in every frame, the number of the frame libobs is drawing: the frame time
// (obs_get_video_frame_time) in frame intervals, its low Bits bits as a row of white (1) and
// black (0) blocks, the highest bit first. A recording's decoded frames then say which frame
// libobs drew for each of them, so that frames it repeated when it lagged are known. Drawn on
// libobs's graphics thread; no state.
namespace FrameClockSource {

constexpr const char* Id = "ghm_frame_clock";
constexpr int Bits = 16;
constexpr int Block = 40; // canvas pixels a side

void registerType();

} // namespace FrameClockSource
