#include "ItemLayout.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

void ItemLayout::applyTo(obs_sceneitem_t* item) const
{
    // One update for all settings: otherwise each setter recomputes the transform on its own.
    obs_sceneitem_defer_update_begin(item);
    obs_transform_info info {};
    obs_sceneitem_get_info(item, &info);
    vec2_set(&info.pos, x, y);
    vec2_set(&info.scale, scaleX, scaleY);
    info.rot = rotation;
    info.alignment = alignment;
    info.bounds_type = boundsType;
    vec2_set(&info.bounds, boundsWidth, boundsHeight);
    info.bounds_alignment = boundsAlignment;
    obs_sceneitem_set_info(item, &info);
    obs_sceneitem_crop crop {cropLeft, cropTop, cropRight, cropBottom};
    obs_sceneitem_set_crop(item, &crop);
    obs_sceneitem_defer_update_end(item);
}

ItemLayout ItemLayout::at(float x, float y, float scaleX, float scaleY)
{
    ItemLayout layout;
    layout.x = x;
    layout.y = y;
    layout.scaleX = scaleX;
    layout.scaleY = scaleY;
    return layout;
}

namespace ItemLayouts {

obs_sceneitem_t* groupItem(obs_scene_t* scene, const char* name, obs_sceneitem_t* item, const ItemLayout& layout)
{
    obs_sceneitem_t* group = obs_scene_insert_group(scene, name, &item, 1);
    layout.applyTo(group);
    return group;
}

namespace {
void countTick(void* param, float)
{
    static_cast<std::atomic<int>*>(param)->fetch_add(1);
}
} // namespace

bool waitForFrames(int frames, int timeoutMs)
{
    // Counted in passes of libobs's video loop, which ticks every source once a pass: its frame
    // count moves on by every frame a lagging pass missed, so on a loaded machine a pass or two
    // may add "3 frames" before the sources (a Scaling filter's size, the item's transform that
    // follows it) have been ticked that often. The callback runs as a pass begins, so one more
    // than asked means the asked number of whole passes.
    std::atomic<int> ticks {0};
    obs_add_tick_callback(&countTick, &ticks);
    QElapsedTimer clock;
    clock.start();
    bool done = true;
    while (ticks.load() < frames + 1) {
        if (clock.elapsed() > timeoutMs) {
            done = false;
            break;
        }
        QThread::msleep(5);
    }
    obs_remove_tick_callback(&countTick, &ticks);
    return done;
}

} // namespace ItemLayouts
