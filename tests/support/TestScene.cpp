/*
 * Builds libobs scenes for tests and keeps the records needed to take them apart again. Sources
 * come from ObsFixture and are listed once owned; placing one also adds to two parallel lists,
 * which lead from a source back to its items. GameScene goes a step further and makes itself
 * current in its constructor.
 */
#include "TestScene.h"

#include "ObsFixture.h"

TestScene::TestScene(const char* name) : scene(obs_scene_create(name)) {}

TestScene::~TestScene()
{
    ObsFixture::setCurrentScene(nullptr);
    for (obs_source_t* source : qAsConst(sources))
        obs_source_release(source);
    obs_scene_release(scene);
}

obs_source_t* TestScene::own(obs_source_t* source)
{
    sources.append(source);
    return source;
}

obs_sceneitem_t* TestScene::place(obs_source_t* source, float x, float y, float scaleX, float scaleY)
{
    obs_sceneitem_t* item = ObsFixture::addItem(scene, source, x, y, scaleX, scaleY);
    items.append(item);
    // Appended together with the item, so one index serves both lists.
    itemSources.append(source);
    return item;
}

obs_source_t* TestScene::add(obs_source_t* source, float x, float y, float scaleX, float scaleY)
{
    own(source);
    place(source, x, y, scaleX, scaleY);
    return source;
}

obs_source_t* TestScene::gameCapture(const char* name, const QString& window, int width, int height)
{
    return own(ObsFixture::createGameCapture(name, window, width, height));
}

obs_source_t* TestScene::windowCapture(const char* name, const QString& window, int width, int height)
{
    return own(ObsFixture::createWindowCapture(name, window, width, height));
}

obs_source_t* TestScene::image(const char* name)
{
    return own(ObsFixture::createSource(ObsFixture::ImageId, name));
}

obs_sceneitem_t* TestScene::itemOf(obs_source_t* source) const
{
    // The source must have been placed: indexOf gives -1 otherwise, which at() does not accept.
    return items.at(itemSources.indexOf(source));
}

void TestScene::destroy(obs_source_t* source)
{
    // Runs from the end because each removal shifts later entries down: a source at indexes 0 and
    // 2 loses 2 first, then 0.
    for (int i = itemSources.size() - 1; i >= 0; --i) {
        if (itemSources.at(i) == source) {
            obs_sceneitem_remove(items.takeAt(i));
            itemSources.removeAt(i);
        }
    }
    obs_source_release(sources.takeAt(sources.indexOf(source)));
}

void TestScene::makeCurrent() const
{
    ObsFixture::setCurrentScene(scene);
}

GameScene::GameScene(const char* name) : TestScene(name)
{
    game = add(ObsFixture::createGameCapture("Game", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe")));
    makeCurrent();
}
