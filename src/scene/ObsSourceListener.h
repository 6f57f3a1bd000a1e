#pragma once

#include "platform/StopSignal.h"
#include "scene/SceneHandOff.h"
#include "scene/SceneReader.h"
#include "scene/SceneSettings.h"
#include "scene/SourceInfo.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QVector>

#include <obs.hpp>

#include <atomic>
#include <memory>
#include <vector>

struct obs_scene;
typedef struct obs_scene obs_scene_t;
struct obs_scene_item;
typedef struct obs_scene_item obs_sceneitem_t;

// Polls the current OBS scene and reports the items that appeared, disappeared, moved or changed
// their name since the previous pass: the scene's own items and those inside its groups and
// nested scenes. Lives in its owner's listener thread; shares sourceMap with the owner's thread
// (getSourceRect, getPlacement) under `mutex`, which is held only for one item's merge, one walk
// over the table, or one lookup, and never while a signal is emitted. The polling loop has the
// thread that created the listener (its owner's, the module's) read the current scene for each
// pass (SceneHandOff); the rest of the pass runs on the listener's thread.
class ObsSourceListener : public QObject {
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 1000;

    // Created on the thread that may read the front end's current scene (the module's thread).
    ObsSourceListener();
    ~ObsSourceListener() override;

    // Thread-safe: copies the rectangle of the item showing `source` into `rect`; leaves `rect`
    // as it was when no item of that source is known.
    void getSourceRect(QRect& rect, obs_source_t* source);
    // Thread-safe: copies the placement of the capture showing `source` into `placement` and
    // returns true; returns false and leaves `placement` as it was for a source without an entry.
    bool getPlacement(CapturePlacement& placement, obs_source_t* source);

    // Thread-safe: a weak reference to the source of an item known from the last pass, taken
    // while the scene held it; null for a source without an entry. A handle that arrived by a
    // queued notification may already be destroyed, so holders resolve this instead of touching
    // the handle itself.
    OBSWeakSource weakSource(obs_source_t* source);

    // One complete pass over the current scene, read from the front end, with its sources'
    // settings, on the calling thread. Callable from any thread that may read the front end and
    // the sources' settings (the module's); passes never overlap. Notifications emitted on the
    // caller's thread reach receivers there directly.
    void runPass();

    // Thread-safe: makes doWork return promptly, without starting another pass.
    void requestStop();

    // Pause between two passes of doWork, PollIntervalMs unless changed.
    void setPollInterval(int milliseconds);

    int passCount() const { return passes.load(); }

signals:
    void sceneItemAdd(SourceInfo source);
    void sceneItemRemove(SourceInfo source);
    void sceneItemNameChanged(SourceInfo source);
    void scenceItemDesPosChanged(SourceInfo source);
    // After every notification of pass `pass` (counted from 1, as SourceInfo::pass), also after a
    // pass that found no change: what the pass reported is complete, and a receiver may judge the
    // scene as a whole.
    void scenePassDone(int pass);

public slots:
    // The polling loop; returns when requestStop is called.
    void doWork();

private:
    enum Change { NoChange = 0, Added = 1, Moved = 2, Renamed = 4 };

    // A pass over `scene` (a scene's source, or null for none) with `settings` read for it.
    void runPass(obs_source_t* scene, const SceneSettings& settings);

    void clearSeenFlags();
    void scanCurrentScene(obs_source_t* sceneSource);
    static bool enumSceneItem(obs_scene_t* scene, obs_sceneitem_t* item, void* param);
    void collect(const SourceInfo& info, obs_source_t* source);
    // A source this pass has no settings of: what the last pass stored of it stands.
    void keepUnread(obs_source_t* source);
    void mergeSourceInfo(const SourceInfo& info, OBSWeakSource& weak);
    void removeUnseen();
    void warnIgnoredFilters();

    // The groups and nested scenes the enumeration is inside, outermost first; listener thread only.
    struct Enclosure {
        obs_source_t* scene;            // the group's or nested scene's source
        CapturePlacement::Level level;  // the item that shows it
        bool visible;                   // that item and all around it are visible
    };

    QMap<obs_source_t*, SourceInfo> sourceMap;
    QMap<obs_source_t*, OBSWeakSource> weakMap; // same keys as sourceMap, guarded by `mutex`
    bool firstPassDone = false;
    QMutex mutex;

    QMutex passMutex;             // serialises whole passes
    // Records built during the current scan, reused between passes (a standard vector: GCC 12
    // reports a false buffer overflow for a QVector of records this large).
    std::vector<SourceInfo> scanned;
    QVector<OBSWeakSource> scannedWeak; // their sources' weak references, taken under the scene lock
    QHash<obs_source_t*, int> scannedIndex; // where each source's record is in `scanned`
    Enclosure enclosures[CapturePlacement::MaxLevels];
    int depth = 0;
    obs_source_t* topScene = nullptr;
    const SceneSettings* passSettings = nullptr; // the settings of this pass's sources, during the scan
    int canvasWidth = 1;
    int canvasHeight = 1;
    // Filters of this pass's captures that cards cannot follow, and the capture and filter pairs
    // already warned of; listener thread only.
    QVector<CapturePlacement::IgnoredFilter> ignoredFilters;
    QSet<QString> warnedFilters;
    StopSignal stop;
    // Reads the current scene on the owner's thread for the polling loop: `sceneReader` lives
    // there (created with the listener, before it moves to its thread).
    std::shared_ptr<SceneHandOff> sceneHandOff;
    SceneReader* sceneReader = nullptr;
    std::atomic<int> pollInterval {PollIntervalMs};
    std::atomic<int> passes {0};
};
