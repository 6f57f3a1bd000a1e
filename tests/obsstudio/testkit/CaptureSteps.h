#pragma once

#include <QJsonObject>
#include <QString>

// Plan steps that make captures as a streamer does in OBS Studio's own dialogs. UI thread only.
namespace CaptureSteps {

// {"do":"windowCapture","name","match"}: OBS's Linux window capture (xcomposite_input), its window
// chosen in its own property list ("capture_window") as the item whose name contains "match",
// added to the program scene. `record` gets every item offered, the one chosen, and the source's
// size once OBS has ticked a few times.
bool makeWindowCapture(const QJsonObject& step, QJsonObject* record, QString* error);

// The width and height libobs reports for the source named `name` ({} when there is none).
QJsonObject sizeOf(const QString& name);

} // namespace CaptureSteps
