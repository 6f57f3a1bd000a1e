#pragma once

#include "scene/FilterSettings.h"
#include "scene/WindowIdentity.h"

#include <QHash>

#include <obs.hpp>

#include <vector>

// The settings of every source a pass over a scene looks at, read on the thread that writes them
// and handed to the scene listener's thread as plain values. OBS's UI thread writes a source's
// settings (its properties dialog as the streamer types), its private settings (the game-capture
// mark, ticked in the dock) and its filters' settings, and obs_data has no lock: a reader on
// another thread can find a string half written or an item already freed. So the thread that may
// read the front end's current scene (the module's, OBS Studio's UI thread) reads them all with
// the scene, and the listener's pass works on this copy. Built on the reading thread, then only
// read.
class SceneSettings {
public:
    struct Source {
        // Tells whether the source the listener meets at this address is the one read here.
        OBSWeakSource weak;
        // The window it shows (WindowIdentity::of).
        WindowIdentity window;
        // Its filters, in libobs's order; read only for a capture (a source that names a window,
        // or a window or game capture).
        std::vector<FilterSettings> filters;
    };

    // Reads the settings of every source in `scene` (a scene's source, or null for none), inside
    // its groups and nested scenes as deep as the listener looks, on the calling thread.
    static SceneSettings read(obs_source_t* scene);

    // What was read of `source`; null for a source this read did not meet (added to the scene
    // after it) or one that is not the source read at that address.
    const Source* of(obs_source_t* source) const;

    int size() const { return int(sources.size()); }

private:
    QHash<obs_source_t*, Source> sources;
};
