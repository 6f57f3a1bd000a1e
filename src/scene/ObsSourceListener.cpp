#include "scene/ObsSourceListener.h"

#include "scene/WindowIdentity.h"

#include <obs-frontend-api.h>
#include <obs.h>
#include <obs.hpp>

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <cmath>
#include <utility>

namespace {

// Keeps every edge QRect derives (left + width - 1) inside int, so that an absurd transform
// typed into the host cannot overflow the rectangle's arithmetic.
constexpr int coordinateLimit = (1 << 30) - 1;

// Truncates toward zero like a plain conversion, but a position or size that does not fit (or is
// not a number at all) would make that conversion undefined, so it is pinned to the limit instead.
int truncated(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= float(coordinateLimit))
        return coordinateLimit;
    if (value <= -float(coordinateLimit))
        return -coordinateLimit;
    return static_cast<int>(value);
}

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// `w` by `h`: the source's size after its filters.
QRect captureRect(int w, int h, const obs_transform_info& transform)
{
    QRect rect;
    rect.setLeft(truncated(transform.pos.x));
    rect.setTop(truncated(transform.pos.y));
    if (transform.bounds_type == OBS_BOUNDS_NONE) {
        // Single precision, as libobs itself scales: a double product can truncate to another pixel.
        const float width = float(w) * transform.scale.x;
        const float height = float(h) * transform.scale.y;
        rect.setWidth(truncated(width));
        rect.setHeight(truncated(height));
    } else {
        rect.setWidth(truncated(transform.bounds.x));
        rect.setHeight(truncated(transform.bounds.y));
    }
    return rect;
}

// Where the designed rectangle is the picture itself: nothing moves the picture away from the
// item's position, nothing cuts into it, nothing turns or mirrors it.
bool placedAsRect(const obs_transform_info& transform, const obs_sceneitem_crop& crop)
{
    const bool uncropped = crop.left == 0 && crop.top == 0 && crop.right == 0 && crop.bottom == 0;
    const bool topLeft = transform.alignment == (OBS_ALIGN_TOP | OBS_ALIGN_LEFT);
    const bool filled = transform.bounds_type == OBS_BOUNDS_NONE || transform.bounds_type == OBS_BOUNDS_STRETCH;
    return uncropped && topLeft && transform.rot == 0.0f && filled && transform.scale.x > 0 && transform.scale.y > 0;
}

// For an item inside a group or nested scene: the box of its shown picture on the canvas.
QRect shownBox(const CapturePlacement& placement)
{
    QRectF box;
    if (!placement.map(0, 0, 1, 1, box))
        return QRect();
    const double width = placement.canvasWidth;
    const double height = placement.canvasHeight;
    QRect rect;
    rect.setLeft(truncated(float(box.left() * width)));
    rect.setTop(truncated(float(box.top() * height)));
    rect.setWidth(truncated(float(box.width() * width)));
    rect.setHeight(truncated(float(box.height() * height)));
    return rect;
}

bool sameEdges(const QRect& a, const QRect& b)
{
    return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() && a.bottom() == b.bottom();
}

} // namespace

ObsSourceListener::ObsSourceListener()
    : QObject(nullptr)
    , sceneHandOff(std::make_shared<SceneHandOff>())
    , sceneReader(new SceneReader(sceneHandOff))
{
}

ObsSourceListener::~ObsSourceListener()
{
    sceneHandOff->cancel();
    // A read still queued for the reader is dropped with it; it would only touch the hand-off.
    if (sceneReader->thread() == QThread::currentThread())
        delete sceneReader;
    else
        sceneReader->deleteLater();
}

void ObsSourceListener::getSourceRect(QRect& rect, obs_source_t* source)
{
    QMutexLocker lock(&mutex);
    const auto entry = sourceMap.constFind(source);
    if (entry != sourceMap.constEnd())
        rect = entry->rect;
}

bool ObsSourceListener::getPlacement(CapturePlacement& placement, obs_source_t* source)
{
    QMutexLocker lock(&mutex);
    const auto entry = sourceMap.constFind(source);
    if (entry == sourceMap.constEnd())
        return false;
    placement = entry->placement;
    return true;
}

OBSWeakSource ObsSourceListener::weakSource(obs_source_t* source)
{
    QMutexLocker lock(&mutex);
    return weakMap.value(source);
}

void ObsSourceListener::runPass()
{
    OBSSourceAutoRelease scene;
    SceneSettings settings;
    SceneHandOff::readCurrent(scene, settings);
    runPass(scene, settings);
}

void ObsSourceListener::runPass(obs_source_t* scene, const SceneSettings& settings)
{
    QMutexLocker pass(&passMutex);
    clearSeenFlags();
    passSettings = &settings;
    scanCurrentScene(scene);
    passSettings = nullptr;
    removeUnseen();
    firstPassDone = true;
    // Before the count moves on: whoever waits for the count finds the pass's end already queued.
    emit scenePassDone(passes.load() + 1);
    ++passes;
}

void ObsSourceListener::requestStop()
{
    stop.requestStop();
    sceneHandOff->cancel();
}

void ObsSourceListener::setPollInterval(int milliseconds)
{
    pollInterval = qMax(0, milliseconds);
}

void ObsSourceListener::doWork()
{
    while (!stop.stopRequested()) {
        // The front end's current scene and its sources' settings belong to the UI thread: they
        // are read there, and the pass works on what is handed over.
        OBSSourceAutoRelease scene;
        SceneSettings settings;
        if (!sceneHandOff->fetch(sceneReader, scene, settings))
            break;
        runPass(scene, settings);
        // The pass's references go before the pause, as they always did.
        settings = SceneSettings();
        scene = nullptr;
        if (stop.waitFor(pollInterval))
            break;
    }
}

void ObsSourceListener::clearSeenFlags()
{
    QMutexLocker lock(&mutex);
    for (auto entry = sourceMap.begin(); entry != sourceMap.end(); ++entry)
        entry->seen = false;
}

void ObsSourceListener::scanCurrentScene(obs_source_t* sceneSource)
{
    scanned.clear();
    scannedWeak.clear();
    scannedIndex.clear();
    obs_scene_t* scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
    if (!scene)
        return;
    // Read once a pass: every placement of the pass divides by the same canvas.
    obs_video_info video {};
    const bool known = obs_get_video_info(&video) && video.base_width > 0 && video.base_height > 0;
    canvasWidth = known ? int(video.base_width) : 1;
    canvasHeight = known ? int(video.base_height) : 1;
    topScene = sceneSource;
    depth = 0;
    // Records are only collected inside the enumeration: libobs holds the scene's lock while it
    // calls back, and neither our mutex nor a receiver of our signals should run under it.
    obs_scene_enum_items(scene, &ObsSourceListener::enumSceneItem, this);
    topScene = nullptr;
    warnIgnoredFilters();
    // The scene reference does not keep the reported sources alive (a source removed from the
    // scene may be destroyed at once); the weak references taken in the enumeration tell later
    // readers whether a source still exists.
    for (int i = 0; i < int(scanned.size()); ++i)
        mergeSourceInfo(scanned[i], scannedWeak[i]);
    scannedWeak.clear();
}

bool ObsSourceListener::enumSceneItem(obs_scene_t* scene, obs_sceneitem_t* item, void* param)
{
    auto* listener = static_cast<ObsSourceListener*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    if (!source)
        return true;

    const int depth = listener->depth;
    // Added to the scene after its settings were read: the next pass reports it, whole. A source
    // the last pass knew (taken out and put back in between) stands as it was.
    const SceneSettings::Source* settings = listener->passSettings ? listener->passSettings->of(source) : nullptr;
    const bool visible = obs_sceneitem_visible(item) && (depth == 0 || listener->enclosures[depth - 1].visible);

    if (settings) {
        SourceInfo info;
        info.source = source;
        info.name = utf8(obs_source_get_name(source));
        info.showing = obs_source_showing(source);
        const char* id = obs_source_get_id(source);
        info.id = utf8(id);
        info.iconType = id ? static_cast<int>(obs_source_get_icon_type(id)) : 0;
        info.sceneName = utf8(obs_source_get_name(obs_scene_get_source(scene)));
        info.seen = true;
        info.visible = visible;
        info.pass = listener->passes.load() + 1;

        const WindowIdentity& window = settings->window;
        info.windowTitle = window.title;
        info.windowClass = window.windowClass;
        info.executable = window.executable;
        info.marked = window.marked;

        if (info.isCapture()) {
            // The placement, read here where the scene's lock keeps the transforms steady: the item's
            // own level, then each enclosing group or nested scene from the inside out.
            CapturePlacement& placement = info.placement;
            // The source's own filters come first: the item's transform and crop work on the
            // filtered picture, the add-on's rectangles on the unfiltered one.
            const CapturePlacement::Filtered filtered = CapturePlacement::Filtered::of(
                source, settings->filters, listener->canvasWidth, listener->canvasHeight, &listener->ignoredFilters);
            int first = 0;
            for (int level = 0; level < filtered.levelCount; ++level)
                placement.levels[first++] = filtered.levels[level];
            placement.levels[first] = CapturePlacement::Level::of(item, filtered.width, filtered.height);
            for (int level = depth - 1; level >= 0; --level)
                placement.levels[first + depth - level] = listener->enclosures[level].level;
            placement.levelCount = first + depth + 1;
            placement.pictureWidth = static_cast<int>(obs_source_get_base_width(source));
            placement.pictureHeight = static_cast<int>(obs_source_get_base_height(source));
            placement.canvasWidth = listener->canvasWidth;
            placement.canvasHeight = listener->canvasHeight;
            if (depth == 0) {
                obs_transform_info transform {};
                obs_sceneitem_get_info(item, &transform);
                obs_sceneitem_crop crop {};
                obs_sceneitem_get_crop(item, &crop);
                placement.rect = captureRect(filtered.width, filtered.height, transform);
                placement.exact = placedAsRect(transform, crop) && filtered.keepsRect;
            } else {
                placement.exact = false;
                placement.rect = shownBox(placement);
            }
            info.rect = placement.rect;
        }

        listener->collect(info, source);
    } else {
        listener->keepUnread(source);
    }

    // Into groups and nested scenes, to a bounded depth and never into a scene already on the way
    // down (a scene that shows itself).
    obs_scene_t* inner = obs_group_or_scene_from_source(source);
    if (inner && depth + 1 < CapturePlacement::MaxLevels) {
        bool onPath = source == listener->topScene;
        for (int level = 0; level < depth; ++level)
            onPath = onPath || listener->enclosures[level].scene == source;
        if (!onPath) {
            listener->enclosures[depth] = {source, CapturePlacement::Level::of(item, source), visible};
            listener->depth = depth + 1;
            obs_scene_enum_items(inner, &ObsSourceListener::enumSceneItem, listener);
            listener->depth = depth;
        }
    }
    return true;
}

void ObsSourceListener::warnIgnoredFilters()
{
    // Once per capture and filter, not once a pass: the streamer needs to hear it, not a flood.
    for (const CapturePlacement::IgnoredFilter& filter : qAsConst(ignoredFilters)) {
        const QString key = filter.capture + QChar(0) + filter.name;
        if (warnedFilters.contains(key))
            continue;
        warnedFilters.insert(key);
        const QString text = QStringLiteral("ObsSourceListener:: the capture \"%1\" has the filter \"%2\" (%3), which "
                                            "changes its picture from %4x%5 to %6x%7; cards are placed as if the filter "
                                            "were not there")
                                 .arg(filter.capture, filter.name, filter.id)
                                 .arg(filter.inWidth)
                                 .arg(filter.inHeight)
                                 .arg(filter.outWidth)
                                 .arg(filter.outHeight);
        qWarning().noquote() << text;
    }
    ignoredFilters.clear();
}

void ObsSourceListener::keepUnread(obs_source_t* source)
{
    // Only this thread writes the table, so it reads it without the lock.
    const auto known = sourceMap.constFind(source);
    if (known == sourceMap.constEnd())
        return;
    SourceInfo info = *known;
    info.seen = true;
    info.pass = passes.load() + 1;
    collect(info, source);
}

void ObsSourceListener::collect(const SourceInfo& info, obs_source_t* source)
{
    // One record a source and pass: where a source shows in several places, the visible
    // occurrence wins, and among equals the one enumerated last, as the table always kept it.
    const auto known = scannedIndex.constFind(source);
    if (known == scannedIndex.constEnd()) {
        scannedIndex.insert(source, int(scanned.size()));
        scanned.push_back(info);
        // Taken here, while the scene holds the source: the only moment it is known to be alive.
        scannedWeak.append(OBSGetWeakRef(source));
        return;
    }
    if (info.visible || !scanned[*known].visible)
        scanned[*known] = info;
}

void ObsSourceListener::mergeSourceInfo(const SourceInfo& info, OBSWeakSource& weak)
{
    int changes = NoChange;
    // Copied before the lock and swapped in under it, so that the old record's strings are
    // released after the lock. The section still allocates when a source is new to the table
    // (the map inserts a node), and removeUnseen frees the nodes of removed sources; a known
    // source's merge neither allocates nor frees.
    SourceInfo record = info;
    {
        QMutexLocker lock(&mutex);
        auto entry = sourceMap.find(info.source);
        if (!firstPassDone || entry == sourceMap.end()) {
            changes = Added;
        } else {
            if (!sameEdges(info.rect, entry->rect) || !info.placement.samePlace(entry->placement))
                changes |= Moved;
            // A capture that is hidden or shown again changes what it shows, as a new window does;
            // so does one that comes on air or goes off it with its item unchanged (studio mode
            // left, or the program's copy of the scene replaced by a transition).
            if (info.executable != entry->executable || info.name != entry->name
                || (info.isCapture() && (info.visible != entry->visible || info.showing != entry->showing)))
                changes |= Renamed;
        }
        if (entry == sourceMap.end())
            sourceMap.insert(info.source, record);
        else
            std::swap(*entry, record);
        // Swapped as well: the reference it replaces is released after the lock, by the caller.
        std::swap(weakMap[info.source], weak);
    }
    // Emitted after the lock is released: a receiver in this thread is called directly and may
    // well ask getSourceRect, which takes the same non-recursive mutex.
    if (changes & Added)
        emit sceneItemAdd(info);
    if (changes & Moved)
        emit scenceItemDesPosChanged(info);
    if (changes & Renamed)
        emit sceneItemNameChanged(info);
}

void ObsSourceListener::removeUnseen()
{
    QVector<SourceInfo> removed;
    QVector<OBSWeakSource> released; // let go after the lock: the last one may free the source
    {
        QMutexLocker lock(&mutex);
        for (auto entry = sourceMap.begin(); entry != sourceMap.end();) {
            if (entry->seen) {
                ++entry;
                continue;
            }
            removed.append(*entry);
            // Stamped with the pass that found it gone, not the one that saw it last.
            removed.last().pass = passes.load() + 1;
            released.append(weakMap.take(entry.key()));
            entry = sourceMap.erase(entry);
        }
    }
    for (const SourceInfo& info : qAsConst(removed))
        emit sceneItemRemove(info);
}
