#include "scene/SceneSettings.h"

#include "scene/CapturePlacement.h"
#include "scene/SourceInfo.h"

#include <obs.h>

#include <QSet>

namespace {

// The sources of a scene as the listener's pass meets them: every item's source, and inside the
// groups and nested scenes to the same depth, never into a scene already on the way down.
struct Walk {
    obs_source_t* top = nullptr;
    obs_source_t* path[CapturePlacement::MaxLevels] = {};
    int depth = 0;
    QSet<obs_source_t*> met;
    std::vector<OBSSource> sources; // each with a reference of its own, read after the enumeration
};

bool collectItem(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* walk = static_cast<Walk*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    if (!source)
        return true;
    if (!walk->met.contains(source)) {
        walk->met.insert(source);
        walk->sources.emplace_back(source);
    }
    obs_scene_t* inner = obs_group_or_scene_from_source(source);
    const int depth = walk->depth;
    if (inner && depth + 1 < CapturePlacement::MaxLevels) {
        bool onPath = source == walk->top;
        for (int level = 0; level < depth; ++level)
            onPath = onPath || walk->path[level] == source;
        if (!onPath) {
            walk->path[depth] = source;
            walk->depth = depth + 1;
            obs_scene_enum_items(inner, collectItem, walk);
            walk->depth = depth;
        }
    }
    return true;
}

} // namespace

SceneSettings SceneSettings::read(obs_source_t* sceneSource)
{
    SceneSettings result;
    obs_scene_t* scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
    if (!scene)
        return result;
    Walk walk;
    walk.top = sceneSource;
    // The settings are read after the enumeration, outside the scene's lock, which the video
    // thread takes at every frame.
    obs_scene_enum_items(scene, collectItem, &walk);
    result.sources.reserve(int(walk.sources.size()));
    for (const OBSSource& source : walk.sources) {
        Source read;
        read.weak = OBSGetWeakRef(source);
        const char* id = obs_source_get_id(source);
        const int iconType = id ? int(obs_source_get_icon_type(id)) : 0;
        read.window = WindowIdentity::of(source, id, iconType);
        if (read.window.marked || iconType == SourceInfo::WindowCaptureIcon || iconType == SourceInfo::GameCaptureIcon)
            read.filters = FilterSettings::readAll(source);
        result.sources.insert(source, std::move(read));
    }
    return result;
}

const SceneSettings::Source* SceneSettings::of(obs_source_t* source) const
{
    const auto found = sources.constFind(source);
    if (found == sources.constEnd() || !obs_weak_source_references_source(found->weak, source))
        return nullptr;
    return &found.value();
}
