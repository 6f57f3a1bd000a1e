#include "ItemLayout.h"

#include <QElapsedTimer>
#include <QThread>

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

bool waitForFrames(int frames, int timeoutMs)
{
    const uint32_t start = obs_get_total_frames();
    QElapsedTimer clock;
    clock.start();
    while (obs_get_total_frames() - start < uint32_t(frames)) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace ItemLayouts
