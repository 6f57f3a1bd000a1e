#pragma once

#include "HostOptions.h"

#include <QString>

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

    // The source types the captures are made of; once, after libobs has started.
    static void registerSourceTypes();

    void build(HostOptions::Layout layout);
    // Takes the scene off the output channel and the front end, then drops our references.
    void release();

    // Where the game's picture ends up on the canvas, in pixels, for the run's banner: the box
    // that holds it (for a turned picture, the turned box).
    struct Placement {
        float x, y, width, height;
    };
    Placement gamePlacement() const { return game; }
    // The add-on's own window capture, its box on the canvas as libobs has it.
    Placement addonPlacement() const;
    // The game capture's box as libobs has it now, where its item sits in the live scene itself
    // (every layout but group and nested); otherwise the layout's placement, for the window size
    // it was built with. `fromObs` tells which.
    Placement currentGamePlacement(bool* fromObs) const;
    void setGameVisible(bool visible);
    void setAddonVisible(bool visible);
    // The layout in a few words, for the banner.
    QString description() const { return text; }
    // The game window's client size this layout captures (the add-on must report the same).
    int gameWindowWidth() const { return windowWidth; }
    int gameWindowHeight() const { return windowHeight; }

    obs_scene_t* mainScene() const { return scene; }
    obs_source_t* gameSource() const { return gameCapture; }
    obs_source_t* addonSource() const { return addonCapture; }

private:
    obs_scene_t* scene = nullptr;
    obs_scene_t* innerScene = nullptr; // the nested scene of the "nested" layout
    obs_source_t* gameCapture = nullptr;
    obs_source_t* addonCapture = nullptr;
    obs_sceneitem_t* gameItem = nullptr; // in `scene`, a group or the nested scene
    obs_sceneitem_t* addonItem = nullptr;
    Placement game {0, 0, 0, 0};
    QString text;
    int windowWidth = 1920;
    int windowHeight = 1080;
};
