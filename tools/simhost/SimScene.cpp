#include "SimScene.h"

#include "ObsFixture.h"

namespace {

// The captured windows' own sizes: the game's client area as the sample game reports it, and
// the add-on's small deck-tracker window.
constexpr int GameWidth = 1920;
constexpr int GameHeight = 1080;
constexpr int AddonWidth = 320;
constexpr int AddonHeight = 720;

} // namespace

SimScene::~SimScene()
{
    release();
}

void SimScene::build(HostOptions::Layout layout)
{
    release();
    scene = obs_scene_create("Hearthstone scene");
    gameCapture = ObsFixture::createGameCapture("Hearthstone", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe"),
                                                GameWidth, GameHeight);
    addonCapture = ObsFixture::createWindowCapture(
        "Deck tracker", QStringLiteral("HearthstoneOfficialAddon:Qt5QWindowIcon:HearthstoneOfficialAddon.exe"), AddonWidth,
        AddonHeight);

    // Each layout puts the game somewhere other than the top-left corner at full size too, so
    // that the conversion into canvas fractions shows in the packets (full is the identity case).
    switch (layout) {
    case HostOptions::Layout::Centre:
        game = {240, 135, GameWidth * 0.75f, GameHeight * 0.75f};
        ObsFixture::addItem(scene, gameCapture, game.x, game.y, 0.75f, 0.75f);
        ObsFixture::addItem(scene, addonCapture, 1680, 180, 0.75f, 0.75f);
        break;
    case HostOptions::Layout::RightHalf: {
        game = {960, 0, 960, 1080};
        obs_sceneitem_t* item = ObsFixture::addItem(scene, gameCapture, game.x, game.y);
        ObsFixture::setBounds(item, game.width, game.height);
        ObsFixture::addItem(scene, addonCapture, 320, 180);
        break;
    }
    case HostOptions::Layout::Full:
        game = {0, 0, GameWidth, GameHeight};
        ObsFixture::addItem(scene, gameCapture, 0, 0);
        ObsFixture::addItem(scene, addonCapture, 1600, 180, 0.5f, 0.5f);
        break;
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
    addonCapture = nullptr;
    gameCapture = nullptr;
    scene = nullptr;
}
