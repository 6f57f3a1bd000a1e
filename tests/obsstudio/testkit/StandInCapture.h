#pragma once

// Source types standing for the Windows-only captures: the game capture (icon type 8) and the
// window capture (icon type 7) that shows the official add-on. Each has a "window" setting naming
// the captured program and a picture of "width" x "height" pixels (the window's client area).
// Registered while the test plug-in loads, before OBS reads the scene collection.
namespace StandInCapture {

constexpr const char* GameCaptureId = "ghm_game_capture";
constexpr const char* WindowCaptureId = "ghm_window_capture";

void registerTypes();

} // namespace StandInCapture
