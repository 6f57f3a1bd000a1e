#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSize>
#include <QString>

// Scene collections as OBS Studio saves them, for the runs' prepared configurations: the
// stand-in captures, scene items with their placement, scenes and groups.
namespace SceneCollection {

// A capture of the game's window showing the run's recorded game; its size is the game window's.
QJsonObject gameSource(const QString& name = QStringLiteral("Game"));
// A capture of the official add-on's window (a marked box of 320x720).
QJsonObject addonSource();
// OBS's own colour source: a video source that names no window.
QJsonObject colourSource(const QString& name);
// OBS's own image source without a file yet: a video source with no size.
QJsonObject emptyImageSource(const QString& name);
// `source` with the private mark that makes it a capture of the game, as the dock sets it.
QJsonObject markedAsGame(QJsonObject source);
// OBS's own Screen Capture (xshm_input) of the whole screen of the run's private display (its
// "X server" setting), without the cursor.
QJsonObject screenSource(const QString& name);
QJsonObject xy(double x, double y);
// A scene item as OBS saves it; `extra` overrides any field (crop, bounds, alignment).
QJsonObject item(const QString& name, int id, double x, double y, double scale, const QJsonObject& extra = {});
// A scene (`id` "scene") or a group (`id` "group") holding `items`.
QJsonObject scene(const QString& id, const QString& name, const QJsonArray& items);
QJsonObject scene(const QString& name, const QJsonArray& items);

// The recorded game at `from` as a game window of `size` shows it: the screen frame scaled to fit
// inside the client area, every card with it. Written to `path`, one {"delayMs","message"} a line.
bool writeFittedSample(const QString& from, const QString& path, QSize size);

} // namespace SceneCollection
