#pragma once

#include "HostOptions.h"

#include <obs.h>

// The streamer's scene: a game capture of Hearthstone and a window capture of the official
// add-on, placed by the chosen layout, made the front end's current scene. Main thread only;
// needs libobs started (ObsFixture::start).
class SimScene {
public:
    SimScene() = default;
    ~SimScene();
    SimScene(const SimScene&) = delete;
    SimScene& operator=(const SimScene&) = delete;

    void build(HostOptions::Layout layout);
    // Takes the scene off the output channel and the front end, then drops our references.
    void release();

    // Where the game capture ends up on the canvas, in pixels, for the run's banner.
    struct Placement {
        float x, y, width, height;
    };
    Placement gamePlacement() const { return game; }

private:
    obs_scene_t* scene = nullptr;
    obs_source_t* gameCapture = nullptr;
    obs_source_t* addonCapture = nullptr;
    Placement game {0, 0, 0, 0};
};
