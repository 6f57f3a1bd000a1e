#pragma once

#include "CanvasReadback.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <obs.h>

// PNG frames of the OBS canvas as libobs renders it (CanvasReadback), read once the video thread
// has drawn a frame begun after the call, written with QImage. Beside them "index.json" ties each frame to
// the packets that had reached the push module before it and to what the captures showed.
// Lives in the main thread; the video thread only counts its ticks into it, under `tickLock`.
class FrameCapture {
public:
    FrameCapture() = default;
    ~FrameCapture();
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    // Creates `directory` if needed; `packetsFile` is named in the index for readers.
    bool open(const QString& directory, const QString& packetsFile, QString* error);
    bool isOpen() const { return !directory.isEmpty(); }

    // Waits for a freshly rendered canvas, then writes it as the next frame with `tags`, the
    // number of packets pushed before it added.
    bool capture(int packetCount, const QJsonObject& tags, QString* error);

    // Releases the graphics objects (before libobs shuts down); the index stays on disk.
    void close();

    int frameCount() const { return int(frames.size()); }

private:
    static void onTick(void* context, float seconds);
    // Blocks until libobs's video thread has ticked `count` more times: a frame rendered after
    // the first of those ticks shows every change made before the call.
    bool waitForTicks(int count);
    bool writeIndex(QString* error) const;

    QString directory;
    QString packetsFile;
    QJsonArray frames;
    uint32_t width = 0;
    uint32_t height = 0;
    CanvasReadback readback;
    bool tickRegistered = false;

    QMutex tickLock;
    QWaitCondition ticked;
    quint64 ticks = 0; // guarded by tickLock
};
