#include "PictureFollower.h"

#include "GamePictureSource.h"

#include <obs.hpp>

void PictureFollower::registerTypes()
{
    GamePictureSource::registerType(GameCaptureId, OBS_ICON_TYPE_GAME_CAPTURE, "Game capture (stand-in)");
    GamePictureSource::registerType(WindowCaptureId, OBS_ICON_TYPE_WINDOW_CAPTURE, "Window capture (stand-in)");
}

void PictureFollower::start()
{
    const QString packetFolder = qEnvironmentVariable("GHM_OBS_FOLLOW_PACKETS");
    if (packetFolder.isEmpty())
        return;
    tail.setFolder(packetFolder);
    GamePictureSource::setTickHook(&PictureFollower::onTick, this);
    ticking = true;
}

PictureFollower::~PictureFollower()
{
    // The hook holds a raw pointer to this object, so it must not outlive it.
    if (ticking)
        GamePictureSource::setTickHook(nullptr, nullptr);
}

void PictureFollower::onTick(void* self)
{
    static_cast<PictureFollower*>(self)->poll();
}

void PictureFollower::poll()
{
    bool restarted = false;
    const QList<quint8> types = tail.newTypes(&restarted);
    // A new session plays from the beginning, so each source starts again from -1, before the
    // first step.
    if (restarted)
        steps.clear();
    if (types.isEmpty())
        return;

    struct Visit {
        PictureFollower* self;
        const QList<quint8>* types;
    } visit {this, &types};
    obs_enum_sources(
        [](void* param, obs_source_t* source) {
            auto& visit = *static_cast<Visit*>(param);
            if (qstrcmp(obs_source_get_id(source), GameCaptureId) != 0)
                return true;
            const QString name = QString::fromUtf8(obs_source_get_name(source));
            int step = visit.self->steps.value(name, -1);
            for (quint8 type : *visit.types) {
                // A negative result means no later step answers this type; the picture then stays
                // put.
                int next = GamePictureSource::stepFor(source, type, step);
                // An add-on that plays the game in a loop starts it again: so does the picture.
                if (next < 0 && (type == 0x10 || type == 0x20))
                    next = GamePictureSource::stepFor(source, type, -1);
                if (next >= 0)
                    step = next;
            }
            visit.self->steps.insert(name, step);
            GamePictureSource::setStep(source, step);
            return true;
        },
        &visit);
}
