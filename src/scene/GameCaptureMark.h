#pragma once

#include "scene/WindowIdentity.h"

#include <obs.h>
#include <obs.hpp>

#include <QString>

#include <cstring>

// The mark that makes any video source a capture of the game, for a streamer who shows the game
// some other way (a display capture of a fullscreen game, a PipeWire capture, a capture card):
// the source's private setting "window" in the form the Windows captures use. It travels with
// the scene collection, the source itself never sees it, and it is read for every pass of the
// scene listener. Header only, so that the OBS Studio plug-in, which does not link the module,
// shares it. Call on OBS's UI thread (the module's), holding a reference to the source: that
// thread writes the private settings, without a lock.
namespace GameCaptureMark {

constexpr const char* Key = WindowIdentity::MarkKey;
constexpr const char* Value = "Hearthstone:UnityWndClass:Hearthstone.exe";
// The game's executable, as the mark and the Windows captures name it.
constexpr const char* Executable = "Hearthstone.exe";

// Whether a window's `executable` is the game's: the whole name, compared as Windows compares
// file names, since under Wine or Proton the window's class carries it in lower case
// ("hearthstone.exe"). The module's handler and the plug-in's dock judge a capture by this alike.
inline bool isGameExecutable(const QString& executable)
{
    return executable.compare(QLatin1String(Executable), Qt::CaseInsensitive) == 0;
}

inline bool isMarked(obs_source_t* source)
{
    if (!source)
        return false;
    OBSDataAutoRelease privateSettings = obs_source_get_private_settings(source); // a new reference
    const char* value = privateSettings ? obs_data_get_string(privateSettings, Key) : nullptr;
    return value && std::strcmp(value, Value) == 0;
}

// Marks `source` as the game's capture, or takes the mark off (erasing the key).
inline void setMarked(obs_source_t* source, bool marked)
{
    if (!source)
        return;
    OBSDataAutoRelease privateSettings = obs_source_get_private_settings(source); // a new reference
    if (marked)
        obs_data_set_string(privateSettings, Key, Value);
    else
        obs_data_erase(privateSettings, Key);
}

} // namespace GameCaptureMark
