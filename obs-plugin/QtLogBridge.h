#pragma once

// OBS Studio 29 leaves Qt's messages on stderr, outside the log a streamer sends with a report.
// While installed, every Qt message goes to OBS's log at the matching level (a fatal one also on
// to the handler that was there before, which ends the process); the module logs through Qt, so
// its lines land beside OBS's.
namespace QtLogBridge {

void install();
// Puts the previous handler back.
void remove();

} // namespace QtLogBridge
