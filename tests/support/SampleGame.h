#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// A recorded game as the add-on simulator replays it and the tests and the game picture read it: one JSON line a message,
// {"delayMs": N, "message": {"msg":..,"tms":..,"dat":{..}}}, the delay counted from the message
// before (from the start of the replay for the first one).
struct SampleMessage {
    int delayMs = 0;
    QJsonObject message;
};

namespace SampleGame {

// Loads the file; lines that are empty or start with '#' are skipped; a line that is not such an
// object is skipped with a warning naming its line number. Sets `error` (if given) only when the
// file cannot be read at all or holds no usable message.
QList<SampleMessage> load(const QString& path, QString* error);

// Writes `messages` to `path` in the form `load` reads, one {"delayMs","message"} a line. False
// when the file cannot be written.
bool save(const QString& path, const QList<SampleMessage>& messages);

// Replays the game in a window of another client size: every "gameWindow" reports `width` by
// `height`, its screen frame (the area the game draws the board in, centred in the client area)
// becomes the recorded frame scaled to fit that window, and every card rectangle is scaled with
// it. So a 1440x1080 window shows the 1920x1080 recording's board in a 1440x810 frame, 135 px
// from the top.
void fitWindow(QList<SampleMessage>& messages, int width, int height);

} // namespace SampleGame
