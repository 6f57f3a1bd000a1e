#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <obs.h>

// PNG frames of the OBS canvas as libobs renders it: the output channels drawn into a texture of
// the canvas size, staged and read back, written with QImage. Beside them "index.json" ties each
// frame to the packets that had reached the push module before it and to the picture the game
// capture showed. Main thread only; needs libobs started.
class FrameCapture {
public:
    FrameCapture() = default;
    ~FrameCapture();
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    // Creates `directory` if needed; `packetsFile` is named in the index for readers.
    bool open(const QString& directory, const QString& packetsFile, QString* error);
    bool isOpen() const { return !directory.isEmpty(); }

    // Renders the canvas now and writes the next frame. `packetCount` packets had been pushed
    // before it; `picture` and `addon` describe what the two captures showed.
    bool capture(int packetCount, const QJsonObject& tags, QString* error);

    // Releases the graphics objects (before libobs shuts down); the index stays on disk.
    void close();

    int frameCount() const { return int(frames.size()); }

private:
    bool writeIndex(QString* error) const;

    QString directory;
    QString packetsFile;
    QJsonArray frames;
    uint32_t width = 0;
    uint32_t height = 0;
    gs_texrender_t* texrender = nullptr;
    gs_stagesurf_t* stage = nullptr;
};
