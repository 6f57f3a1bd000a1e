#include "scene/SceneHandOff.h"

#include <obs-frontend-api.h>

#include <QMetaObject>
#include <QThread>

bool SceneHandOff::fetch(QObject* reader, OBSSourceAutoRelease& current)
{
    if (reader->thread() == QThread::currentThread()) {
        current = obs_frontend_get_current_scene(); // a new reference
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
    return true;
}

void SceneHandOff::answerCurrent()
{
    OBSSourceAutoRelease reference = obs_frontend_get_current_scene(); // released here if nobody waits for it
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled || delivered == asked)
            return;
        scene = std::move(reference);
        delivered = asked;
    }
    answered.notify_all();
}

void SceneHandOff::cancel()
{
    OBSSourceAutoRelease unused;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        unused = std::move(scene);
    }
    answered.notify_all();
}
