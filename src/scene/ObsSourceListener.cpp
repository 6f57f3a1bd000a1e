#include "scene/ObsSourceListener.h"

#include <obs-frontend-api.h>
#include <obs.h>
#include <obs.hpp>

#include <QMutexLocker>
#include <QStringList>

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

bool isCapture(int iconType)
{
    return iconType == OBS_ICON_TYPE_WINDOW_CAPTURE || iconType == OBS_ICON_TYPE_GAME_CAPTURE;
}

QRect captureRect(obs_source_t* source, const obs_transform_info& transform)
{
    QRect rect;
    rect.setLeft(truncated(transform.pos.x));
    rect.setTop(truncated(transform.pos.y));
    if (transform.bounds_type == OBS_BOUNDS_NONE) {
        const int w = static_cast<int>(obs_source_get_width(source));
        const int h = static_cast<int>(obs_source_get_height(source));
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

bool sameEdges(const QRect& a, const QRect& b)
{
    return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() && a.bottom() == b.bottom();
}

} // namespace

ObsSourceListener::ObsSourceListener()
    : QObject(nullptr)
{
}

void ObsSourceListener::getSourceRect(QRect& rect, obs_source_t* source)
{
    QMutexLocker lock(&mutex);
    const auto entry = sourceMap.constFind(source);
    if (entry != sourceMap.constEnd())
        rect = entry->rect;
}

OBSWeakSource ObsSourceListener::weakSource(obs_source_t* source)
{
    QMutexLocker lock(&mutex);
    return weakMap.value(source);
}

void ObsSourceListener::runPass()
{
    QMutexLocker pass(&passMutex);
    clearSeenFlags();
    scanCurrentScene();
    removeUnseen();
    firstPassDone = true;
    ++passes;
}

void ObsSourceListener::requestStop()
{
    stop.requestStop();
}

void ObsSourceListener::setPollInterval(int milliseconds)
{
    pollInterval = qMax(0, milliseconds);
}

void ObsSourceListener::doWork()
{
    while (!stop.stopRequested()) {
        runPass();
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

void ObsSourceListener::scanCurrentScene()
{
    scanned.clear();
    scannedWeak.clear();
    OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
    obs_scene_t* scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
    if (!scene)
        return;
    // Records are only collected inside the enumeration: libobs holds the scene's lock while it
    // calls back, and neither our mutex nor a receiver of our signals should run under it.
    obs_scene_enum_items(scene, &ObsSourceListener::enumSceneItem, this);
    // The scene reference is kept until the merge is over, so that a receiver called directly
    // still finds the reported sources alive in it.
    for (int i = 0; i < scanned.size(); ++i)
        mergeSourceInfo(scanned.at(i), scannedWeak[i]);
    scannedWeak.clear();
}

bool ObsSourceListener::enumSceneItem(obs_scene_t* scene, obs_sceneitem_t* item, void* param)
{
    auto* listener = static_cast<ObsSourceListener*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    if (!source)
        return true;

    obs_transform_info transform {};
    obs_sceneitem_get_info(item, &transform);

    SourceInfo info;
    info.source = source;
    info.name = utf8(obs_source_get_name(source));
    info.showing = obs_source_showing(source);
    const char* id = obs_source_get_id(source);
    info.id = utf8(id);
    info.iconType = id ? static_cast<int>(obs_source_get_icon_type(id)) : 0;
    info.sceneName = utf8(obs_source_get_name(obs_scene_get_source(scene)));
    info.seen = true;

    if (isCapture(info.iconType)) {
        QString window;
        {
            OBSDataAutoRelease settings = obs_source_get_settings(source);
            if (settings)
                window = utf8(obs_data_get_string(settings, "window"));
        }
        const QStringList parts = window.split(QLatin1Char(':'), Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() == 3) {
            info.windowTitle = parts.at(0);
            info.windowClass = parts.at(1);
            info.executable = parts.at(2);
        }
        info.rect = captureRect(source, transform);
    }

    listener->scanned.append(info);
    // Taken here, while the scene holds the source: the only moment it is known to be alive.
    listener->scannedWeak.append(OBSGetWeakRef(source));
    return true;
}

void ObsSourceListener::mergeSourceInfo(const SourceInfo& info, OBSWeakSource& weak)
{
    int changes = NoChange;
    // Copied before the lock and swapped in under it, so that the old record's strings are
    // released after the lock: the section holds no allocation and no free.
    SourceInfo record = info;
    {
        QMutexLocker lock(&mutex);
        auto entry = sourceMap.find(info.source);
        if (!firstPassDone || entry == sourceMap.end()) {
            changes = Added;
        } else {
            if (!sameEdges(info.rect, entry->rect))
                changes |= Moved;
            if (info.executable != entry->executable || info.name != entry->name)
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
            released.append(weakMap.take(entry.key()));
            entry = sourceMap.erase(entry);
        }
    }
    for (const SourceInfo& info : qAsConst(removed))
        emit sceneItemRemove(info);
}
