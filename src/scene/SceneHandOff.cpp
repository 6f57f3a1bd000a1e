#include "scene/SceneHandOff.h"

#include <obs-frontend-api.h>

#include <QMetaObject>
#include <QThread>

#include <utility>

void SceneHandOff::readCurrent(OBSSourceAutoRelease& scene, SceneSettings& settings)
{
    scene = obs_frontend_get_current_scene(); // a new reference
    settings = SceneSettings::read(scene);
}

bool SceneHandOff::fetch(QObject* reader, OBSSourceAutoRelease& current, SceneSettings& currentSettings)
{
    if (reader->thread() == QThread::currentThread()) {
        readCurrent(current, currentSettings);
        return true;
    }
    quint64 serial = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            return false;
        serial = ++asked;
    }
    // Only the call travels through Qt's event queue; what it answers is handed over under our
    // own mutex.
    QMetaObject::invokeMethod(reader, "read", Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex);
    answered.wait(lock, [&] { return cancelled || delivered == serial; });
    if (delivered != serial)
        return false;
    current = std::move(scene);
    currentSettings = std::move(settings);
    settings = SceneSettings();
    return true;
}

void SceneHandOff::answerCurrent()
{
    {
        // Nothing to answer: no read at all, the scene's sources need not be walked.
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled || delivered == asked)
            return;
    }
    OBSSourceAutoRelease reference; // released here if nobody waits for it any more
    SceneSettings read;
    readCurrent(reference, read);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled || delivered == asked)
            return;
        scene = std::move(reference);
        settings = std::move(read);
        delivered = asked;
    }
    answered.notify_all();
}

void SceneHandOff::cancel()
{
    OBSSourceAutoRelease unused;
    SceneSettings unread;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        unused = std::move(scene);
        unread = std::move(settings);
    }
    answered.notify_all();
}
