#pragma once

#include <QJsonObject>
#include <QString>

// Where libobs draws a source in the current program scene: the item path from the scene down to
// the first visible item showing the source named `sourceName` (through groups and nested scenes),
// each level's draw transform as libobs computes it, the capture's crop and size. Null object
// when the source is not in the scene.
namespace CapturePlacement {

QJsonObject read(const QString& sourceName);

} // namespace CapturePlacement
