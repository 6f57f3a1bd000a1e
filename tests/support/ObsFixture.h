#pragma once

#include <QSet>
#include <QString>

class QThread;

#include <obs.h>

// A real libobs for tests and tools: started once per process with a 1920x1080 canvas, three
// source types of our own, and this executable playing the front end (it defines and exports
// obs_frontend_get_current_scene, answering with the scene made current here).
namespace ObsFixture {

constexpr const char* WindowCaptureId = "ghm_test_window_capture"; // icon type 7
constexpr const char* GameCaptureId = "ghm_test_game_capture";     // icon type 8
constexpr const char* ImageId = "ghm_test_image";                  // icon type 1
constexpr const char* ScreenCaptureId = "ghm_test_screen_capture"; // icon type 6
constexpr const char* AudioId = "ghm_test_audio";                  // icon type 4, audio only
// OBS Studio's Linux window capture under its own id (icon type 7), which keeps its window in
// "capture_window"; a stand-in: the processes of these tests load none of OBS's plug-ins.
constexpr const char* XcompositeId = "xcomposite_input";

// Starts libobs (needs an X display; run under Xvfb). Idempotent. On failure `error` says why.
bool start(QString* error = nullptr, int baseWidth = 1920, int baseHeight = 1080);
bool started();
// Releases the current scene, shuts libobs down and returns bnum_allocs() (0: nothing leaked).
long shutdown();

// Makes `scene` the front end's current scene and shows it on output channel 0 (so its sources
// report showing); null clears both. Holds its own reference.
void setCurrentScene(obs_scene_t* scene);
// Only what the front end answers, without touching the output channel.
void setFrontendScene(obs_scene_t* scene);
// Only output channel 0.
void setOutputScene(obs_scene_t* scene);
// The threads that asked the front end for its current scene since the last call (in OBS
// Studio only its UI thread may), and forgets them.
QSet<QThread*> takeFrontendCallers();

// A new source (the caller owns the reference). `window` is the "window" setting
// ("title:class:executable"); width and height are the source's own size.
obs_source_t* createSource(const char* typeId, const char* name, const QString& window = QString(),
                           int width = 1920, int height = 1080);
obs_source_t* createGameCapture(const char* name, const QString& window, int width = 1920, int height = 1080);
obs_source_t* createWindowCapture(const char* name, const QString& window, int width = 1920, int height = 1080);
void setWindow(obs_source_t* source, const QString& window);
// Any string setting, applied with obs_source_update.
void setString(obs_source_t* source, const char* key, const QString& value);
// The private setting "window" (the mark of a game capture); a null `mark` erases it.
void setMark(obs_source_t* source, const QString& mark);
void setSize(obs_source_t* source, int width, int height);

// Loads OBS's own video filters (the obs-filters module that OBS Studio ships: Crop/Pad,
// Scaling/Aspect Ratio, Scroll, ...) from libobs's module path. Idempotent; false with `error`
// when the module is not installed or does not initialise.
bool loadFilterModule(QString* error = nullptr);
// Adds a new filter of type `id` to `source` with `settings` (may be null) and returns it; the
// source holds it, the caller holds no reference.
obs_source_t* addFilter(obs_source_t* source, const char* id, const char* name, obs_data_t* settings = nullptr);

// Item placement helpers.
obs_sceneitem_t* addItem(obs_scene_t* scene, obs_source_t* source, float x = 0, float y = 0,
                         float scaleX = 1, float scaleY = 1);
void setBounds(obs_sceneitem_t* item, float width, float height);

} // namespace ObsFixture
