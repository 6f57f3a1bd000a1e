#pragma once

// OBS Studio 29 leaves Qt's messages on stderr, outside the log a streamer sends with a report.
// While installed, every Qt message goes to OBS's log at the matching level (a fatal one also on
// to the handler that was there before, which ends the process), behind the plug-in's prefix
// "[gamehandler-obs]"; the module logs through Qt, so its lines land beside OBS's, found by the
// same search as the plug-in's own. The observer gets the message as it was logged.
class QString;

namespace QtLogBridge {

void install();
// Puts the previous handler back.
void remove();

// Also hands every message to `observer` (null: to nobody), on the thread that logged it.
using Observer = void (*)(const QString& message);
void setObserver(Observer observer);

} // namespace QtLogBridge
