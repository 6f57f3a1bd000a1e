#include "PictureFollower.h"

#include "GamePictureSource.h"
#include "SessionPacketFile.h"

#include <obs.hpp>

#include <QFile>
#include <QtEndian>

void PictureFollower::registerTypes()
{
    GamePictureSource::registerType(GameCaptureId, OBS_ICON_TYPE_GAME_CAPTURE, "Game capture (stand-in)");
    GamePictureSource::registerType(WindowCaptureId, OBS_ICON_TYPE_WINDOW_CAPTURE, "Window capture (stand-in)");
}

void PictureFollower::start()
{
    packetFolder = qEnvironmentVariable("GHM_OBS_FOLLOW_PACKETS");
    if (packetFolder.isEmpty())
        return;
    connect(&timer, &QTimer::timeout, this, &PictureFollower::poll);
    timer.start(50);
}

void PictureFollower::poll()
{
    const QString newest = SessionPacketFile::newestIn(packetFolder);
    if (newest != packetPath) { // a new session's file: the host started again
        packetPath = newest;
        readUpTo = 0;
        steps.clear();
    }
    QFile file(packetPath);
    if (packetPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    if (!file.seek(readUpTo))
        return;
    const QByteArray bytes = file.readAll();
    QList<quint8> types;
    int at = 0;
    while (at + 4 <= bytes.size()) {
        const auto length = qFromLittleEndian<quint32>(bytes.constData() + at);
        if (qint64(at) + 4 + length > bytes.size())
            break;
        // Deck codes also follow the add-on's capture rather than a message, and the deck's
        // message changes nothing in the picture: they never move it.
        if (length >= 2 && quint8(bytes.at(at + 5)) != 0x21)
            types.append(quint8(bytes.at(at + 5)));
        at += 4 + int(length);
    }
    readUpTo += at;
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
                const int next = GamePictureSource::stepFor(source, type, step);
                if (next >= 0)
                    step = next;
            }
            visit.self->steps.insert(name, step);
            GamePictureSource::setStep(source, step);
            return true;
        },
        &visit);
}
