#include "SimScene.h"

#include "GamePictureSource.h"
#include "ItemLayout.h"
#include "ObsFixture.h"

#include <obs.hpp>

#include <QtGlobal>

#include <initializer_list>
#include <utility>

#include <graphics/matrix4.h>

namespace {

// The canvas box of a scene item of the live scene: its box transform applied to the unit square.
SimScene::Placement boxOf(obs_sceneitem_t* item)
{
    matrix4 transform;
    obs_sceneitem_get_box_transform(item, &transform);
    float left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    for (const auto& corner : {std::pair<float, float> {0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        vec3 in;
        vec3 out;
        vec3_set(&in, corner.first, corner.second, 0);
        vec3_transform(&out, &in, &transform);
        left = first ? out.x : qMin(left, out.x);
        right = first ? out.x : qMax(right, out.x);
        top = first ? out.y : qMin(top, out.y);
        bottom = first ? out.y : qMax(bottom, out.y);
        first = false;
    }
    return {left, top, right - left, bottom - top};
}

// The captured windows' own sizes: the game's client area as the sample game reports it, and
// the add-on's small deck-tracker window.
constexpr int GameWidth = 1920;
constexpr int GameHeight = 1080;
constexpr int AddonWidth = 320;
constexpr int AddonHeight = 720;
// The 4:3 window that "fit to screen" letterboxes.
constexpr int NarrowGameWidth = 1440;


// The captures show pictures (GamePictureSource): the game window drawn from the recorded game,
// the add-on's window as a marked box, so that frames of the canvas show where cards are.
constexpr const char* GamePictureId = "ghm_sim_game_capture";
constexpr const char* AddonPictureId = "ghm_sim_window_capture";

// OBS's own filter (from the obs-filters module) on the game capture, with integer settings.
void addFilter(obs_source_t* source, const char* id, const char* name, bool relative,
               std::initializer_list<std::pair<const char*, int>> values, const char* resolution = nullptr,
               bool undistort = false)
{
    QString error;
    if (!ObsFixture::loadFilterModule(&error)) {
        qCritical("simulated host: %s", qUtf8Printable(error));
        return;
    }
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_bool(settings, "relative", relative);
    for (const auto& value : values)
        obs_data_set_int(settings, value.first, value.second);
    if (resolution)
        obs_data_set_string(settings, "resolution", resolution);
    if (undistort)
        obs_data_set_bool(settings, "undistort", true);
    if (!ObsFixture::addFilter(source, id, name, settings))
        qCritical("simulated host: no %s filter could be made", id);
}

} // namespace

void SimScene::registerSourceTypes()
{
    GamePictureSource::registerType(GamePictureId, OBS_ICON_TYPE_GAME_CAPTURE, "Simulated game capture");
    GamePictureSource::registerType(AddonPictureId, OBS_ICON_TYPE_WINDOW_CAPTURE, "Simulated window capture");
}

SimScene::~SimScene()
{
    release();
}

void SimScene::build(HostOptions::Layout layout)
{
    release();
    windowWidth = layout == HostOptions::Layout::Fit43 || layout == HostOptions::Layout::PadFilter
                          || layout == HostOptions::Layout::ScaleFilterCanvas
                          || layout == HostOptions::Layout::ScaleFilterUndistort
                      ? NarrowGameWidth
                      : GameWidth;
    windowHeight = GameHeight;
    scene = obs_scene_create("Hearthstone scene");
    gameCapture = ObsFixture::createSource(GamePictureId, "Hearthstone", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe"),
                                                windowWidth, windowHeight);
    addonCapture = ObsFixture::createSource(
        AddonPictureId, "Deck tracker", QStringLiteral("HearthstoneOfficialAddon:Qt5QWindowIcon:HearthstoneOfficialAddon.exe"), AddonWidth,
        AddonHeight);

    // Each layout puts the game somewhere other than the top-left corner at full size too, so
    // that the conversion into canvas fractions shows in the packets (full is the identity case).
    // The presets after "full" are the settings streamers use that change more than the position
    // and size: crop, letterboxing bounds, alignment, flips, rotation, groups and nested scenes.
    gameItem = nullptr;
    ItemLayout addonLayout = ItemLayout::at(1700, 160, 0.5f, 0.5f);
    switch (layout) {
    case HostOptions::Layout::Centre:
        game = {240, 135, GameWidth * 0.75f, GameHeight * 0.75f};
        text = QStringLiteral("at 240,135 scaled 0.75");
        gameItem = ObsFixture::addItem(scene, gameCapture, game.x, game.y, 0.75f, 0.75f);
        addonLayout = ItemLayout::at(1680, 180, 0.75f, 0.75f);
        break;
    case HostOptions::Layout::RightHalf: {
        game = {960, 0, 960, 1080};
        text = QStringLiteral("stretched into the right half");
        gameItem = ObsFixture::addItem(scene, gameCapture, game.x, game.y);
        ObsFixture::setBounds(gameItem, game.width, game.height);
        addonLayout = ItemLayout::at(320, 180);
        break;
    }
    case HostOptions::Layout::Full:
        game = {0, 0, GameWidth, GameHeight};
        text = QStringLiteral("the whole canvas");
        gameItem = ObsFixture::addItem(scene, gameCapture, 0, 0);
        addonLayout = ItemLayout::at(1600, 180, 0.5f, 0.5f);
        break;
    case HostOptions::Layout::Plain:
        game = {120, 60, GameWidth * 0.8f, GameHeight * 0.8f};
        text = QStringLiteral("at 120,60 scaled 0.8");
        gameItem = obs_scene_add(scene, gameCapture);
        ItemLayout::at(120, 60, 0.8f, 0.8f).applyTo(gameItem);
        break;
    case HostOptions::Layout::Crop: {
        // 320 px off the left, 160 off the right, 90 off top and bottom: the shown part starts
        // at the item's position, the picture's own origin lies 320 px further left.
        ItemLayout cropped = ItemLayout::at(240, 90);
        cropped.cropLeft = 320;
        cropped.cropRight = 160;
        cropped.cropTop = 90;
        cropped.cropBottom = 90;
        game = {240, 90, GameWidth - 480.0f, GameHeight - 180.0f};
        text = QStringLiteral("cropped 320 left, 160 right, 90 top and bottom, at 240,90");
        gameItem = obs_scene_add(scene, gameCapture);
        cropped.applyTo(gameItem);
        break;
    }
    case HostOptions::Layout::Fit43: {
        // The host's "fit to screen": bounds of the canvas's size, scaled inside, centred.
        ItemLayout fit;
        fit.boundsType = OBS_BOUNDS_SCALE_INNER;
        fit.boundsWidth = 1920;
        fit.boundsHeight = 1080;
        fit.boundsAlignment = OBS_ALIGN_CENTER;
        game = {240, 0, float(NarrowGameWidth), float(GameHeight)};
        text = QStringLiteral("a 1440x1080 window fitted to the screen (bounds 1920x1080, scale inner, centred)");
        gameItem = obs_scene_add(scene, gameCapture);
        fit.applyTo(gameItem);
        break;
    }
    case HostOptions::Layout::Centred: {
        ItemLayout centred = ItemLayout::at(960, 540, 0.75f, 0.75f);
        centred.alignment = OBS_ALIGN_CENTER;
        game = {240, 135, GameWidth * 0.75f, GameHeight * 0.75f};
        text = QStringLiteral("centre-aligned at 960,540 scaled 0.75");
        gameItem = obs_scene_add(scene, gameCapture);
        centred.applyTo(gameItem);
        break;
    }
    case HostOptions::Layout::Flip:
        // A horizontal flip turns the picture over about its position: it extends to the left.
        game = {240, 135, GameWidth * 0.75f, GameHeight * 0.75f};
        text = QStringLiteral("flipped horizontally at 1680,135 scaled 0.75");
        gameItem = obs_scene_add(scene, gameCapture);
        ItemLayout::at(1680, 135, -0.75f, 0.75f).applyTo(gameItem);
        break;
    case HostOptions::Layout::QuarterTurn: {
        // Turned 90 degrees clockwise about its top-left corner, which stays at the position.
        ItemLayout turned = ItemLayout::at(1230, 60, 0.5f, 0.5f);
        turned.rotation = 90;
        game = {1230 - GameHeight * 0.5f, 60, GameHeight * 0.5f, GameWidth * 0.5f};
        text = QStringLiteral("turned 90 degrees at 1230,60 scaled 0.5");
        gameItem = obs_scene_add(scene, gameCapture);
        turned.applyTo(gameItem);
        addonLayout = ItemLayout::at(1500, 160, 0.5f, 0.5f);
        break;
    }
    case HostOptions::Layout::Group: {
        // The capture at 40,20 scaled 0.5 inside a group that sits at 200,100 and scales by 1.5.
        gameItem = obs_scene_add(scene, gameCapture);
        ItemLayout::at(40, 20, 0.5f, 0.5f).applyTo(gameItem);
        obs_sceneitem_t* group = ItemLayouts::groupItem(scene, "Game group", gameItem, ItemLayout::at(200, 100, 1.5f, 1.5f));
        Q_UNUSED(group);
        game = {200, 100, GameWidth * 0.75f, GameHeight * 0.75f};
        text = QStringLiteral("inside a group at 200,100 scaled 1.5, itself scaled 0.5");
        break;
    }
    case HostOptions::Layout::Nested: {
        // A scene of its own holds the capture at 0,0; the live scene shows that scene at
        // 480,270 scaled 0.5.
        innerScene = obs_scene_create("Game scene");
        gameItem = obs_scene_add(innerScene, gameCapture);
        ItemLayout::at(0, 0).applyTo(gameItem);
        obs_sceneitem_t* nested = obs_scene_add(scene, obs_scene_get_source(innerScene));
        ItemLayout::at(480, 270, 0.5f, 0.5f).applyTo(nested);
        game = {480, 270, GameWidth * 0.5f, GameHeight * 0.5f};
        text = QStringLiteral("in the nested scene \"Game scene\", shown at 480,270 scaled 0.5");
        break;
    }
    case HostOptions::Layout::CropFilter: {
        // The streamer crops with OBS's Crop/Pad filter (relative: 240 off the left, 90 off the
        // top, 120 off the right) and the item crops another 200 px off the bottom, where the
        // hand lies, at 200,120. Unscaled: a picture drawn through a filter's texture and scaled
        // blends its edge pixels.
        addFilter(gameCapture, "crop_filter", "Crop/Pad", true, {{"left", 240}, {"top", 90}, {"right", 120}, {"bottom", 0}});
        ItemLayout layout = ItemLayout::at(200, 120);
        layout.cropBottom = 200;
        game = {200 - 240, 120 - 90, GameWidth, GameHeight};
        text = QStringLiteral("with a Crop/Pad filter (240 left, 90 top, 120 right) and an item crop of 200 at the bottom, at 200,120");
        gameItem = obs_scene_add(scene, gameCapture);
        layout.applyTo(gameItem);
        break;
    }
    case HostOptions::Layout::PadFilter: {
        // A 4:3 window padded to 16:9 by a Crop/Pad filter (absolute: 1920x1080 from x -240), then
        // fitted to a box of 1600x900.
        addFilter(gameCapture, "crop_filter", "Crop/Pad", false, {{"left", -240}, {"top", 0}, {"cx", 1920}, {"cy", 1080}});
        ItemLayout fit;
        fit.x = 160;
        fit.y = 90;
        fit.boundsType = OBS_BOUNDS_SCALE_INNER;
        fit.boundsWidth = 1600;
        fit.boundsHeight = 900;
        fit.boundsAlignment = OBS_ALIGN_CENTER;
        const float scale = 1600.0f / 1920;
        game = {160 + 240 * scale, 90, NarrowGameWidth * scale, GameHeight * scale};
        text = QStringLiteral("a 1440x1080 window padded to 1920x1080 by a Crop/Pad filter, fitted into 1600x900 at 160,90");
        gameItem = obs_scene_add(scene, gameCapture);
        fit.applyTo(gameItem);
        break;
    }
    case HostOptions::Layout::ScaleFilter:
        // OBS's Scaling/Aspect Ratio filter brings the picture down to 1280x720; the item shows
        // that at 320,180 unscaled.
        addFilter(gameCapture, "scale_filter", "Scaling", true, {}, "1280x720");
        game = {320, 180, 1280, 720};
        text = QStringLiteral("scaled to 1280x720 by a Scaling/Aspect Ratio filter, at 320,180");
        gameItem = obs_scene_add(scene, gameCapture);
        ItemLayout::at(320, 180).applyTo(gameItem);
        break;
    case HostOptions::Layout::ScaleFilterCanvas:
        // A 4:3 window brought to the 16:9 canvas by the Scaling/Aspect Ratio filter's "Base
        // (Canvas) Resolution" (the setting holds that text, in OBS's English), shown at 240,135
        // scaled 0.75.
        addFilter(gameCapture, "scale_filter", "Scaling", true, {}, "Base (Canvas) Resolution");
        game = {240, 135, GameWidth * 0.75f, GameHeight * 0.75f};
        text = QStringLiteral("a 1440x1080 window scaled to the canvas by a Scaling/Aspect Ratio filter, at 240,135 scaled 0.75");
        gameItem = obs_scene_add(scene, gameCapture);
        ItemLayout::at(240, 135, 0.75f, 0.75f).applyTo(gameItem);
        break;
    case HostOptions::Layout::ScaleFilterUndistort:
        // A 4:3 window widened to 16:9 by the Scaling/Aspect Ratio filter with bicubic sampling
        // and "Undistort center": the middle keeps its proportions, the sides are squeezed.
        addFilter(gameCapture, "scale_filter", "Scaling", true, {}, "16:9", true);
        game = {240, 135, GameWidth * 0.75f, GameHeight * 0.75f};
        text = QStringLiteral("a 1440x1080 window widened to 16:9 by a Scaling/Aspect Ratio filter that undistorts the centre, at 240,135 scaled 0.75");
        gameItem = obs_scene_add(scene, gameCapture);
        ItemLayout::at(240, 135, 0.75f, 0.75f).applyTo(gameItem);
        break;
    }
    addonItem = obs_scene_add(scene, addonCapture);
    addonLayout.applyTo(addonItem);
    // A filter has no size until libobs's video thread first ticks it, and the picture is drawn
    // from that size: shown before, the scene's first pass finds the picture empty and the next
    // one re-sends the cards, which the frames would take for the game's next step. The scene is
    // drawn first, and handed to the front end once the filtered picture has its size.
    ObsFixture::setOutputScene(scene);
    if (obs_source_filter_count(gameCapture) > 0) {
        for (int frame = 0; frame < 300 && obs_source_get_width(gameCapture) == 0; ++frame)
            ItemLayouts::waitForFrames(1);
        ItemLayouts::waitForFrames(2);
    }
    if (layout == HostOptions::Layout::ScaleFilterCanvas || layout == HostOptions::Layout::ScaleFilterUndistort) {
        // The filter's size settles between its steps; a picture that never reaches the canvas's
        // size means the filter did not take the setting as the canvas choice.
        int frame = 0;
        for (; frame < 300 && obs_source_get_width(gameCapture) != GameWidth; ++frame)
            ItemLayouts::waitForFrames(1);
        if (frame == 300)
            qCritical("simulated host: the Scaling filter did not scale the capture to the canvas");
    }
    ObsFixture::setCurrentScene(scene);
}

void SimScene::release()
{
    if (!scene)
        return;
    ObsFixture::setCurrentScene(nullptr);
    obs_source_release(addonCapture);
    obs_source_release(gameCapture);
    obs_scene_release(scene);
    if (innerScene)
        obs_scene_release(innerScene);
    addonCapture = nullptr;
    gameCapture = nullptr;
    gameItem = nullptr;
    addonItem = nullptr;
    scene = nullptr;
    innerScene = nullptr;
}

SimScene::Placement SimScene::addonPlacement() const
{
    return addonItem ? boxOf(addonItem) : Placement {0, 0, 0, 0};
}

SimScene::Placement SimScene::currentGamePlacement(bool* fromObs) const
{
    *fromObs = gameItem && obs_sceneitem_get_scene(gameItem) == scene;
    return *fromObs ? boxOf(gameItem) : game;
}

void SimScene::setGameVisible(bool visible)
{
    if (gameItem)
        obs_sceneitem_set_visible(gameItem, visible);
}

void SimScene::setAddonVisible(bool visible)
{
    if (addonItem)
        obs_sceneitem_set_visible(addonItem, visible);
}
