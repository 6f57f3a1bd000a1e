#pragma once

#include "scene/SceneSettings.h"

#include <obs.hpp>

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

class QObject;

// The current scene, read on the thread that owns the front end's scene members and handed to the
// scene listener's polling loop. OBS Studio's front end reads its main window's current or program
// scene without a lock, and the UI thread reassigns them at every scene change and transition, so
// only the UI thread (the module's thread) may ask. The settings of the scene's sources are read
// there with it, for the same reason (SceneSettings). Shared between the listener's thread (fetch)
// and the reader's thread (answerCurrent, through SceneReader); held by shared pointers, so that
// a read still queued when the listener goes touches only this.
class SceneHandOff {
public:
    // Listener thread: has `reader`'s thread read the current scene and its sources' settings, and
    // waits for the answer. True with a new reference in `scene` (null when no scene is current)
    // and what was read in `settings`; false when cancelled first. Reads at once when called on
    // `reader`'s thread itself.
    bool fetch(QObject* reader, OBSSourceAutoRelease& scene, SceneSettings& settings);
    // Reads the current scene and its sources' settings on the calling thread.
    static void readCurrent(OBSSourceAutoRelease& scene, SceneSettings& settings);
    // Reader's thread: reads the current scene for the fetch that waits, if any.
    void answerCurrent();
    // Any thread: ends a waiting fetch and every later one.
    void cancel();

private:
    std::mutex mutex;
    std::condition_variable answered;
    quint64 asked = 0;     // the serial of the latest fetch
    quint64 delivered = 0; // the serial whose answer is in `scene`
    OBSSourceAutoRelease scene;
    SceneSettings settings;
    bool cancelled = false;
};
