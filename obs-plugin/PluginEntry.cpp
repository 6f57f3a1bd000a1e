// The OBS Studio plug-in's entry: it only registers for the front end's events and the
// recording track's output type; the host starts at "finished loading" and is torn down at "exit".
#include "PluginHost.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("gamehandler-obs", "en-US")

namespace {
PluginHost* host = nullptr;
}

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Carries a running game's cards into the live stream through the game handler module.";
}

bool obs_module_load(void)
{
    RecordingTrack::registerTapType();
    host = new PluginHost;
    obs_frontend_add_event_callback(&PluginHost::onFrontendEvent, host);
    return true;
}

void obs_module_unload(void)
{
    obs_frontend_remove_event_callback(&PluginHost::onFrontendEvent, host);
    delete host;
    host = nullptr;
}
