/*
 * Hands each line to blog as UTF-8 bytes in a temporary that outlives the call.
 */
#include "PluginLog.h"

#include <util/base.h>

namespace PluginLog {

void info(const QString& text)
{
    blog(LOG_INFO, "[gamehandler-obs] %s", text.toUtf8().constData());
}

void warning(const QString& text)
{
    blog(LOG_WARNING, "[gamehandler-obs] %s", text.toUtf8().constData());
}

} // namespace PluginLog
