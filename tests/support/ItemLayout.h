#pragma once

#include <obs.h>

// How one scene item sits on its scene: every transform setting a streamer can give an item in
// the host's transform dialog. Applied in one go, so that tests and the simulated host describe a
// layout as one value.
struct ItemLayout {
    float x = 0;
    float y = 0;
    float scaleX = 1;
    float scaleY = 1;
    float rotation = 0; // degrees, clockwise on the canvas
    uint32_t alignment = OBS_ALIGN_TOP | OBS_ALIGN_LEFT;
    obs_bounds_type boundsType = OBS_BOUNDS_NONE;
    float boundsWidth = 0;
    float boundsHeight = 0;
    uint32_t boundsAlignment = OBS_ALIGN_CENTER;
    int cropLeft = 0;
    int cropTop = 0;
    int cropRight = 0;
    int cropBottom = 0;

    void applyTo(obs_sceneitem_t* item) const;

    // At (x, y) with the given scale, everything else at its default.
    static ItemLayout at(float x, float y, float scaleX = 1, float scaleY = 1);
};

namespace ItemLayouts {

// Puts `item` into a new group of `scene` and gives the group `layout`; returns the group's item.
// The scene owns the group.
obs_sceneitem_t* groupItem(obs_scene_t* scene, const char* name, obs_sceneitem_t* item, const ItemLayout& layout);

// Waits until libobs's video loop has made `frames` more whole passes (each ticks every source
// and draws a frame), so that every item's draw transform follows the settings given before the
// call. False when they did not come within `timeoutMs`.
bool waitForFrames(int frames = 2, int timeoutMs = 30000);

} // namespace ItemLayouts
