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
    obs_enter_graphics();
    texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    stage = gs_stagesurface_create(width, height, GS_RGBA);
    obs_leave_graphics();
    if (!texrender || !stage) {
        close();
        *error = QStringLiteral("frames: libobs could not create a render target of %1x%2").arg(width).arg(height);
        return false;
    }
    directory = path;
    packetsFile = packets;
    frames = QJsonArray();
    return writeIndex(error);
}

bool FrameCapture::capture(int packetCount, const QJsonObject& tags, QString* error)
{
    if (!isOpen())
        return false;
    QImage image(int(width), int(height), QImage::Format_RGBA8888);
    bool read = false;

    obs_enter_graphics();
    gs_texrender_reset(texrender);
    if (gs_texrender_begin(texrender, width, height)) {
        vec4 black {};
        vec4_zero(&black);
        gs_clear(GS_CLEAR_COLOR, &black, 0.0f, 0);
        gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
        gs_blend_state_push();
        gs_reset_blend_state();
        // What the main view draws: every output channel, lowest first.
        for (uint32_t channel = 0; channel < MAX_CHANNELS; ++channel) {
            OBSSourceAutoRelease source = obs_get_output_source(channel);
            if (source)
                obs_source_video_render(source);
        }
        gs_blend_state_pop();
        gs_texrender_end(texrender);
        gs_stage_texture(stage, gs_texrender_get_texture(texrender));
        uint8_t* data = nullptr;
        uint32_t lineSize = 0;
        if (gs_stagesurface_map(stage, &data, &lineSize)) {
            for (uint32_t y = 0; y < height; ++y)
                memcpy(image.scanLine(int(y)), data + size_t(y) * lineSize, size_t(width) * 4);
            gs_stagesurface_unmap(stage);
            read = true;
        }
    }
    obs_leave_graphics();
    if (!read) {
        *error = QStringLiteral("frames: libobs could not render or read back the canvas");
        return false;
    }

    const QString name = QStringLiteral("frame-%1.png").arg(frames.size() + 1, 4, 10, QLatin1Char('0'));
    // The canvas is opaque; alpha left by the blend would only make viewers show it see-through.
    image = image.convertToFormat(QImage::Format_RGB32);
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
    if (texrender || stage) {
        obs_enter_graphics();
        gs_texrender_destroy(texrender);
        gs_stagesurface_destroy(stage);
        obs_leave_graphics();
        texrender = nullptr;
        stage = nullptr;
    }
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
