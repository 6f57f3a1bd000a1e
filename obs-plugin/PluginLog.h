#pragma once

#include <QString>

// The plug-in's own lines in OBS's log, prefixed "[gamehandler-obs]"; the text is data, never a
// format.
namespace PluginLog {
void info(const QString& text);
void warning(const QString& text);
}
