#include "FrameCapture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QSaveFile>

#include <obs.hpp>

FrameCapture::~FrameCapture()
{
    close();
}

bool FrameCapture::open(const QString& path, const QString& packets, QString* error)
{
    obs_video_info video {};
    if (!obs_get_video_info(&video)) {
        *error = QStringLiteral("frames: libobs has no video settings");
        return false;
    }
    if (!QDir().mkpath(path)) {
        *error = QStringLiteral("frames: cannot create %1").arg(path);
        return false;
    }
    width = video.base_width;
    height = video.base_height;
    obs_add_tick_callback(&FrameCapture::onTick, this);
    tickRegistered = true;
    directory = path;
    packetsFile = packets;
    frames = QJsonArray();
    return writeIndex(error);
}

void FrameCapture::onTick(void* context, float)
{
    auto* capture = static_cast<FrameCapture*>(context);
    QMutexLocker locker(&capture->tickLock);
    ++capture->ticks;
    capture->ticked.wakeAll();
}

bool FrameCapture::waitForTicks(int count)
{
    QMutexLocker locker(&tickLock);
    const quint64 target = ticks + quint64(count);
    while (ticks < target) {
        // Generous: a loaded machine still ticks many times a second.
        if (!ticked.wait(&tickLock, 5000))
            return false;
    }
    return true;
}

bool FrameCapture::capture(int packetCount, const QJsonObject& tags, QString* error)
{
    if (!isOpen())
        return false;
    // The tick after the change starts a frame that shows it; the one after that comes once
    // that frame is drawn.
    if (!waitForTicks(2)) {
        *error = QStringLiteral("frames: libobs's video thread stopped rendering");
        return false;
    }
    QImage image;
    QString problem;
    if (!readback.read(width, height, &image, &problem)) {
        *error = QStringLiteral("frames: %1").arg(problem);
        return false;
    }

    const QString name = QStringLiteral("frame-%1.png").arg(frames.size() + 1, 4, 10, QLatin1Char('0'));
    // The canvas is opaque as viewers see it: both formats ignore the alpha that blending left.
    if (!image.save(QDir(directory).filePath(name), "PNG")) {
        *error = QStringLiteral("frames: cannot write %1").arg(QDir(directory).filePath(name));
        return false;
    }
    QJsonObject frame = tags;
    frame.insert(QStringLiteral("file"), name);
    frame.insert(QStringLiteral("packets"), packetCount);
    frames.append(frame);
    return writeIndex(error);
}

void FrameCapture::close()
{
    if (tickRegistered) {
        obs_remove_tick_callback(&FrameCapture::onTick, this);
        tickRegistered = false;
    }
    readback.release();
    directory.clear();
}

bool FrameCapture::writeIndex(QString* error) const
{
    // Rewritten whole after every frame, so that a run cut short still leaves a readable index.
    const QJsonObject index {
        {QStringLiteral("canvas"), QJsonObject {{QStringLiteral("width"), int(width)}, {QStringLiteral("height"), int(height)}}},
        {QStringLiteral("packetsFile"), packetsFile},
        {QStringLiteral("frames"), frames},
    };
    QSaveFile file(QDir(directory).filePath(QStringLiteral("index.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(index).toJson(QJsonDocument::Indented)) < 0 ||
        !file.commit()) {
        *error = QStringLiteral("frames: cannot write %1").arg(file.fileName());
        return false;
    }
    return true;
}
