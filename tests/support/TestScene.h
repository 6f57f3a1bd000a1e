#pragma once

#include <QList>
#include <QString>

#include <obs.h>

// A libobs scene and the sources made for it. The scene holds one reference to each source it
// owns; the destructor takes the scene off the front end and the output, then gives every
// reference back (the leak check at shutdown fails the run otherwise).
class TestScene {
public:
    explicit TestScene(const char* name);
    ~TestScene();
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    // Takes over the caller's reference to `source` without placing it.
    obs_source_t* own(obs_source_t* source);
    // A new item for `source` (owned here or not) at (x, y) with the given scale.
    obs_sceneitem_t* place(obs_source_t* source, float x = 0, float y = 0, float scaleX = 1, float scaleY = 1);
    // Takes over `source` and places it once.
    obs_source_t* add(obs_source_t* source, float x = 0, float y = 0, float scaleX = 1, float scaleY = 1);

    // New sources, owned here and not placed.
    obs_source_t* gameCapture(const char* name,
                              const QString& window = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe"),
                              int width = 1920, int height = 1080);
    obs_source_t* windowCapture(const char* name, const QString& window, int width = 1920, int height = 1080);
    obs_source_t* image(const char* name);

    // The first item placed for `source`.
    obs_sceneitem_t* itemOf(obs_source_t* source) const;
    // Removes the items of an owned source and gives its reference back: libobs destroys the
    // source at once.
    void destroy(obs_source_t* source);
    void makeCurrent() const;

    obs_scene_t* scene;
    // The owned sources, in the order taken over.
    QList<obs_source_t*> sources;
    // The items placed, in order, and the source of each.
    QList<obs_sceneitem_t*> items;
    QList<obs_source_t*> itemSources;
};

// A scene with the game's capture as its one item at the canvas origin, made current: enough for
// a handler's gate to open.
struct GameScene : TestScene {
    explicit GameScene(const char* name);
    obs_source_t* game;
};
