#include "scene/SceneHandOff.h"

#include <obs-frontend-api.h>

#include <QMetaObject>
#include <QObject>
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
    std::shared_ptr<SceneHandOff> self = shared_from_this();
    QMetaObject::invokeMethod(
        reader, [self, serial] { self->answer(serial, obs_frontend_get_current_scene()); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex);
    answered.wait(lock, [&] { return cancelled || delivered == serial; });
    if (delivered != serial)
        return false;
    current = std::move(scene);
    return true;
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

void SceneHandOff::answer(quint64 serial, obs_source_t* current)
{
    OBSSourceAutoRelease reference = current; // taken over: released here if nobody waits for it
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled || serial != asked)
            return;
        scene = std::move(reference);
        delivered = serial;
    }
    answered.notify_all();
}
