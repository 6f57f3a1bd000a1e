/*
 * Finds a named source in the current program scene and describes as JSON how it is drawn there.
 * read() starts a depth-first search: searchScene() enumerates the items of one scene with visit()
 * as the callback, and visit() calls searchScene() again for a group or a nested scene. One Search
 * travels through the whole recursion and holds the path, so that after a hit its levels lead from
 * the outermost item to the source. read() then adds the canvas size and the source's own base
 * size and filters.
 */
#include "CapturePlacement.h"

#include <obs-frontend-api.h>
#include <graphics/matrix4.h>
#include <obs.hpp>

#include <QJsonArray>

namespace {

struct Search {
    QString wanted;
    QJsonArray levels; // outermost first while searching
    bool found = false;
    int depth = 0;
};

QJsonObject levelOf(obs_sceneitem_t* item)
{
    matrix4 draw;
    obs_sceneitem_get_draw_transform(item, &draw);
    obs_sceneitem_crop crop {};
    obs_sceneitem_get_crop(item, &crop);
    // Borrowed from the item: no reference is added, so none is released here.
    obs_source_t* source = obs_sceneitem_get_source(item);
    QJsonObject level;
    level[QStringLiteral("name")] = QString::fromUtf8(obs_source_get_name(source));
    // A point (x, y) of the item's (cropped) picture lands at x * xAxis + y * yAxis + translation.
    level[QStringLiteral("matrix")] = QJsonArray {double(draw.x.x), double(draw.x.y), double(draw.y.x), double(draw.y.y), double(draw.t.x), double(draw.t.y)};
    level[QStringLiteral("crop")] = QJsonArray {crop.left, crop.top, crop.right, crop.bottom};
    level[QStringLiteral("width")] = double(obs_source_get_width(source));
    level[QStringLiteral("height")] = double(obs_source_get_height(source));
    level[QStringLiteral("visible")] = obs_sceneitem_visible(item);
    level[QStringLiteral("group")] = obs_sceneitem_is_group(item);
    return level;
}

// Declared ahead because searchScene() and visit() call each other.
bool visit(obs_scene_t*, obs_sceneitem_t* item, void* param);

void searchScene(obs_scene_t* scene, Search& search)
{
    // The program scene is entered at depth 0, so nine scenes inside one another are searched and
    // anything deeper is passed over.
    if (search.depth > 8)
        return;
    ++search.depth;
    obs_scene_enum_items(scene, visit, &search);
    --search.depth;
}

bool visit(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto& search = *static_cast<Search*>(param);
    if (search.found)
        return false;
    // A hidden item is skipped with all it contains; true goes on to the next item.
    if (!obs_sceneitem_visible(item))
        return true;
    obs_source_t* source = obs_sceneitem_get_source(item);
    // Added before it is known whether the item is on the path. Looking for Game among Camera and
    // Group{Game}, Camera is added and taken off again, then Group and Game are added and stay.
    search.levels.append(levelOf(item));
    if (QString::fromUtf8(obs_source_get_name(source)) == search.wanted) {
        search.found = true;
        return false;
    }
    // A group keeps its items in a scene of its own, reached through the item. For a source that
    // is not a scene the result is null, and the search goes no deeper here.
    obs_scene_t* inner = obs_sceneitem_is_group(item) ? obs_sceneitem_group_get_scene(item) : obs_scene_from_source(source);
    if (inner)
        searchScene(inner, search);
    if (!search.found)
        search.levels.removeLast();
    // False ends the enumeration at each level on the way out, so the first hit in enumeration
    // order wins and nothing is added after it.
    return !search.found;
}

void appendFilter(obs_source_t*, obs_source_t* filter, void* param)
{
    auto& filters = *static_cast<QJsonArray*>(param);
    OBSDataAutoRelease settings = obs_source_get_settings(filter); // a new reference
    QJsonObject record;
    record[QStringLiteral("id")] = QString::fromUtf8(obs_source_get_id(filter));
    record[QStringLiteral("enabled")] = obs_source_enabled(filter);
    // A setting the filter does not have reads as false or 0, so records of other kinds of filter
    // have the same keys.
    record[QStringLiteral("relative")] = obs_data_get_bool(settings, "relative");
    for (const char* key : {"left", "top", "right", "bottom", "cx", "cy"})
        record[QString::fromLatin1(key)] = double(obs_data_get_int(settings, key));
    // The sizes OBS reports, for the test to hold its own arithmetic against.
    record[QStringLiteral("width")] = double(obs_source_get_width(filter));
    record[QStringLiteral("height")] = double(obs_source_get_height(filter));
    filters.append(record);
}

} // namespace

namespace CapturePlacement {

QJsonObject read(const QString& sourceName)
{
    OBSSourceAutoRelease current = obs_frontend_get_current_scene(); // a new reference
    obs_scene_t* scene = current ? obs_scene_from_source(current) : nullptr;
    if (!scene)
        return {};
    Search search;
    search.wanted = sourceName;
    searchScene(scene, search);
    if (!search.found)
        return {};
    obs_video_info video {};
    obs_get_video_info(&video);
    QJsonObject placement;
    placement[QStringLiteral("scene")] = QString::fromUtf8(obs_source_get_name(current));
    placement[QStringLiteral("canvasWidth")] = double(video.base_width);
    placement[QStringLiteral("canvasHeight")] = double(video.base_height);
    placement[QStringLiteral("levels")] = search.levels;
    // The capture's own filters, in the order OBS applies them, and its unfiltered size.
    OBSSourceAutoRelease capture = obs_get_source_by_name(sourceName.toUtf8().constData()); // a new reference
    QJsonArray filters;
    if (capture) {
        obs_source_enum_filters(capture, appendFilter, &filters);
        placement[QStringLiteral("baseWidth")] = double(obs_source_get_base_width(capture));
        placement[QStringLiteral("baseHeight")] = double(obs_source_get_base_height(capture));
    }
    // Set even when there are no filters, as an empty array.
    placement[QStringLiteral("filters")] = filters;
    return placement;
}

} // namespace CapturePlacement
