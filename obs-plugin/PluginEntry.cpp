// The OBS Studio plug-in's entry: it only registers for the front end's events and the
// recording track's and the stream packets' output types; the host starts at "finished loading" and is torn down at "exit".
#include "FrameClock.h"
#include "PluginHost.h"
#include "PluginLog.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QCoreApplication>
#include <QVariant>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("gamehandler-obs", "en-US")

namespace {
PluginHost* host = nullptr;

// Two installed copies (the package's system-wide one and a per-user one, say) are both loaded by
// OBS into one process, each with its own module, packet file and WebSocket server. The first one
// loaded (OBS takes the user's plug-in folder before its own installed ones) marks the application it shares with any
// other copy; a later copy stays out.
constexpr char LoadedMark[] = "gamehandler-obs loaded from";

QString binaryPath()
{
    const char* path = obs_get_module_binary_path(obs_current_module());
    return QString::fromUtf8(path ? path : "");
}
} // namespace

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Carries a running game's cards into the live stream through the game handler module.";
}

bool obs_module_load(void)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app) {
        const QString first = app->property(LoadedMark).toString();
        if (!first.isEmpty()) {
            PluginLog::warning(QStringLiteral("another copy of the plug-in is loaded already, from %1; this copy, %2, stays out "
                                              "(remove one of them)")
                                   .arg(first, binaryPath()));
            return false;
        }
        app->setProperty(LoadedMark, binaryPath());
    }
    RecordingTrack::registerTapType();
    StreamCarrier::registerType();
    FrameClock::start();
    host = new PluginHost;
    obs_frontend_add_event_callback(&PluginHost::onFrontendEvent, host);
    return true;
}

void obs_module_unload(void)
{
    if (!host) // a copy that stayed out
        return;
    obs_frontend_remove_event_callback(&PluginHost::onFrontendEvent, host);
    delete host;
    host = nullptr;
    FrameClock::stop();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(LoadedMark, QVariant());
}
