/*
 * Brings up libobs on an X11 display, registers small input types and answers the front-end call
 * for the current scene. start() must succeed before sources are created, and shutdown() comes
 * last, once tests have released their own references, because its result counts what is still
 * allocated. The scene reference and the set of calling threads are shared between threads under
 * sceneLock; the start flags and the display have no lock. Test sources keep their size in their
 * settings, so most helpers simply edit settings.
 */
#include "ObsFixture.h"

// Qt before Xlib: Xlib defines Bool, which Qt's meta types need undefined.
#include <QThread>

#include <obs.hpp>

#include <obs-frontend-api.h>
#include <obs-nix-platform.h>

#include <X11/Xlib.h>

#include <QMutex>
#include <QMutexLocker>

#include <cstring>

namespace {

QMutex sceneLock;
obs_source_t* frontendScene = nullptr; // a reference held for the front end's answer
QSet<QThread*> frontendCallers;        // the threads that asked for it, guarded by sceneLock
bool obsStarted = false;
bool filtersLoaded = false;
Display* display = nullptr; // handed to libobs, as the front end does, for graphics and hotkeys

// A test source's size lives in its settings ("width", "height"), read at every query, so that a
// change takes effect at once rather than at the next video tick.
void* createTestSource(obs_data_t*, obs_source_t* source)
{
    // The source serves as its own instance data: nothing is allocated, destroy has nothing to
    // free, and the size callbacks get the source back as their argument.
    return source;
}

void destroyTestSource(void*) {}

uint32_t settingOf(void* data, const char* key)
{
    // Getting the settings adds a reference, which the wrapper drops on return; without that,
    // every size query would leak one. A missing key reads as 0.
    OBSDataAutoRelease settings = obs_source_get_settings(static_cast<obs_source_t*>(data));
    return static_cast<uint32_t>(obs_data_get_int(settings, key));
}

uint32_t testSourceWidth(void* data)
{
    return settingOf(data, "width");
}

uint32_t testSourceHeight(void* data)
{
    return settingOf(data, "height");
}

void registerType(const char* id, enum obs_icon_type icon, const char* (*name)(void*), uint32_t flags = OBS_SOURCE_VIDEO)
{
    obs_source_info info {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = flags;
    info.get_name = name;
    info.create = createTestSource;
    info.destroy = destroyTestSource;
    info.get_width = testSourceWidth;
    info.get_height = testSourceHeight;
    // Draws nothing; a filter renders its target through this callback and libobs calls it
    // without checking that it exists.
    info.video_render = [](void*, gs_effect_t*) {};
    info.icon_type = icon;
    // libobs copies the struct, so the local one may go out of scope.
    obs_register_source(&info);
}

struct ModuleSearch {
    const char* name;
    QByteArray binary;
    QByteArray data;
};

void matchModule(void* param, const obs_module_info2* info)
{
    auto* search = static_cast<ModuleSearch*>(param);
    // The callback cannot stop the enumeration, so the emptiness check keeps the first match. The
    // paths are copied because the strings passed in belong to the enumeration.
    if (search->binary.isEmpty() && info->name && std::strcmp(info->name, search->name) == 0) {
        search->binary = info->bin_path;
        search->data = info->data_path;
    }
}

// Takes the new reference before dropping the old one, so setting the same scene again never lets
// its count reach zero in between. The old one is released outside the lock, since a last release
// destroys the source and that work should not run under sceneLock.
void replaceFrontendScene(obs_scene_t* scene)
{
    obs_source_t* next = scene ? obs_source_get_ref(obs_scene_get_source(scene)) : nullptr;
    obs_source_t* previous = nullptr;
    {
        QMutexLocker lock(&sceneLock);
        previous = frontendScene;
        frontendScene = next;
    }
    obs_source_release(previous);
}

} // namespace

// The front end's answer: a new reference to the current scene's source, as the real one gives.
extern "C" __attribute__((visibility("default"))) obs_source_t* obs_frontend_get_current_scene(void)
{
    // The reference is taken under the lock, so a scene change on another thread cannot release
    // the source between the read and the new reference. The caller must release the result.
    QMutexLocker lock(&sceneLock);
    frontendCallers.insert(QThread::currentThread());
    return frontendScene ? obs_source_get_ref(frontendScene) : nullptr;
}

namespace ObsFixture {

bool start(QString* error, int baseWidth, int baseHeight)
{
    // Once libobs runs, later calls succeed without applying their canvas size; another size needs
    // shutdown() first.
    if (obsStarted)
        return true;
    // libobs's own default is the retired GLX platform without a display, whose hotkey thread
    // reads a keymap that was never set up; the real front end names the platform and display.
    if (!display)
        display = XOpenDisplay(nullptr);
    // The display stays open when a later step fails, and the next attempt uses it again.
    if (!display) {
        if (error)
            *error = QStringLiteral("no X display (is DISPLAY set? run under Xvfb)");
        return false;
    }
    // Platform and display must be set before obs_startup(), which already uses them to set up
    // hotkeys.
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        if (error)
            *error = QStringLiteral("obs_startup failed (is an X display available? run under Xvfb)");
        return false;
    }
    obs_video_info video {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = 30;
    video.fps_den = 1;
    // Scene items are placed in base coordinates. With the default 1920x1080 canvas the 1280x720
    // output is smaller by a factor of 1.5, which leaves item positions and sizes unaffected.
    video.base_width = static_cast<uint32_t>(baseWidth);
    video.base_height = static_cast<uint32_t>(baseHeight);
    video.output_width = 1280;
    video.output_height = 720;
    video.output_format = VIDEO_FORMAT_NV12;
    video.adapter = 0;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BICUBIC;
    const int result = obs_reset_video(&video);
    if (result != OBS_VIDEO_SUCCESS) {
        if (error)
            *error = QStringLiteral("obs_reset_video failed with %1").arg(result);
        // Undoes obs_startup(), so that a further attempt begins from a stopped libobs.
        obs_shutdown();
        return false;
    }
    // Registered on every start, because obs_shutdown() discards the registered types.
    registerType(WindowCaptureId, OBS_ICON_TYPE_WINDOW_CAPTURE, [](void*) { return "Test window capture"; });
    registerType(GameCaptureId, OBS_ICON_TYPE_GAME_CAPTURE, [](void*) { return "Test game capture"; });
    registerType(ImageId, OBS_ICON_TYPE_IMAGE, [](void*) { return "Test image"; });
    registerType(ScreenCaptureId, OBS_ICON_TYPE_DESKTOP_CAPTURE, [](void*) { return "Test screen capture"; });
    registerType(AudioId, OBS_ICON_TYPE_AUDIO_INPUT, [](void*) { return "Test audio"; }, OBS_SOURCE_AUDIO);
    registerType(XcompositeId, OBS_ICON_TYPE_WINDOW_CAPTURE, [](void*) { return "Test Linux window capture"; });
    obsStarted = true;
    return true;
}

bool started()
{
    return obsStarted;
}

long shutdown()
{
    if (!obsStarted)
        return 0;
    // Drops the references held by output channel 0 and by the front end's answer; either one
    // would keep the scene allocated and show up in the count.
    setCurrentScene(nullptr);
    obs_shutdown();
    obsStarted = false;
    // Shutdown unloads the modules too, so after a restart the filters have to be loaded again.
    filtersLoaded = false;
    const long leaked = bnum_allocs();
    // Closed only after obs_shutdown(), because libobs uses this connection until then.
    if (display) {
        XCloseDisplay(display);
        display = nullptr;
    }
    return leaked;
}

void setFrontendScene(obs_scene_t* scene)
{
    replaceFrontendScene(scene);
}

bool loadFilterModule(QString* error)
{
    if (filtersLoaded)
        return true;
    // Only this one module: loading all of OBS's modules would start outputs, encoders and
    // audio devices that no test wants.
    ModuleSearch search {"obs-filters", {}, {}};
    // This only lists the modules found on the search paths; nothing is loaded until
    // obs_open_module().
    obs_find_modules2(matchModule, &search);
    if (search.binary.isEmpty()) {
        if (error)
            *error = QStringLiteral("libobs finds no obs-filters module (is obs-studio installed?)");
        return false;
    }
    obs_module_t* module = nullptr;
    const int opened = obs_open_module(&module, search.binary.constData(), search.data.constData());
    // The error text ends with the result of opening, so a 0 there means that the module opened
    // but its initialisation failed.
    if (opened != MODULE_SUCCESS || !obs_init_module(module)) {
        if (error)
            *error = QStringLiteral("obs-filters (%1) did not load: %2").arg(QString::fromUtf8(search.binary)).arg(opened);
        return false;
    }
    filtersLoaded = true;
    return true;
}

obs_source_t* addFilter(obs_source_t* source, const char* id, const char* name, obs_data_t* settings)
{
    // Creation gives one reference and adding the filter takes another. The wrapper drops the
    // first on return, so the returned pointer lasts only while the filter stays on the source,
    // unless the caller takes a reference.
    OBSSourceAutoRelease filter = obs_source_create_private(id, name, settings);
    if (!filter)
        return nullptr;
    obs_source_filter_add(source, filter);
    return filter; // the source now holds it
}

QSet<QThread*> takeFrontendCallers()
{
    QMutexLocker lock(&sceneLock);
    QSet<QThread*> callers;
    // Swapping under the lock returns and empties the set in one step, so a concurrent call lands
    // either in this result or in the next. The pointers serve as identities; a thread in the set
    // may have ended.
    callers.swap(frontendCallers);
    return callers;
}

void setOutputScene(obs_scene_t* scene)
{
    // obs_scene_get_source() adds no reference, so there is none to release here; the channel
    // takes its own.
    obs_set_output_source(0, scene ? obs_scene_get_source(scene) : nullptr);
}

void setCurrentScene(obs_scene_t* scene)
{
    setOutputScene(scene);
    setFrontendScene(scene);
}

obs_source_t* createSource(const char* typeId, const char* name, const QString& window, int width, int height)
{
    OBSDataAutoRelease settings = obs_data_create();
    // Null and empty differ: a null window leaves the setting out, while an empty one is stored as
    // an empty string.
    if (!window.isNull())
        obs_data_set_string(settings, "window", window.toUtf8().constData());
    obs_data_set_int(settings, "width", width);
    obs_data_set_int(settings, "height", height);
    return obs_source_create(typeId, name, settings, nullptr);
}

obs_source_t* createGameCapture(const char* name, const QString& window, int width, int height)
{
    return createSource(GameCaptureId, name, window, width, height);
}

obs_source_t* createWindowCapture(const char* name, const QString& window, int width, int height)
{
    return createSource(WindowCaptureId, name, window, width, height);
}

// Writes only the "window" key. A source of type XcompositeId keeps its window in
// "capture_window", which is set through setString().
void setWindow(obs_source_t* source, const QString& window)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_string(settings, "window", window.toUtf8().constData());
    obs_source_update(source, settings);
}

void setString(obs_source_t* source, const char* key, const QString& value)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_string(settings, key, value.toUtf8().constData());
    // The settings object is the source's own, so the value has already changed above; this call
    // makes libobs apply it to the source.
    obs_source_update(source, settings);
}

void setMark(obs_source_t* source, const QString& mark)
{
    // Private settings are separate from the ordinary ones, so a mark never changes the source's
    // own "window" setting. An empty, non-null mark is stored rather than erased.
    OBSDataAutoRelease privateSettings = obs_source_get_private_settings(source);
    if (mark.isNull())
        obs_data_erase(privateSettings, "window");
    else
        obs_data_set_string(privateSettings, "window", mark.toUtf8().constData());
}

void setSize(obs_source_t* source, int width, int height)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_int(settings, "width", width);
    obs_data_set_int(settings, "height", height);
    obs_source_update(source, settings);
}

obs_sceneitem_t* addItem(obs_scene_t* scene, obs_source_t* source, float x, float y, float scaleX, float scaleY)
{
    // The scene owns the item, and the returned pointer is borrowed. Scale multiplies the source's
    // size: a 1920 wide source at scaleX 0.5 covers 960 canvas pixels.
    obs_sceneitem_t* item = obs_scene_add(scene, source);
    vec2 position {};
    vec2_set(&position, x, y);
    obs_sceneitem_set_pos(item, &position);
    vec2 scale {};
    vec2_set(&scale, scaleX, scaleY);
    obs_sceneitem_set_scale(item, &scale);
    return item;
}

void setBounds(obs_sceneitem_t* item, float width, float height)
{
    // Stretching fills the box without keeping proportions: a 1920x1080 source in a 960x960 box is
    // scaled by 0.5 across and about 0.89 down.
    obs_sceneitem_set_bounds_type(item, OBS_BOUNDS_STRETCH);
    vec2 bounds {};
    vec2_set(&bounds, width, height);
    obs_sceneitem_set_bounds(item, &bounds);
}

} // namespace ObsFixture
