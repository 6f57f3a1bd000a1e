#pragma once

#include <QImage>
#include <QString>

#include <obs.h>

// Reads the OBS canvas back as libobs last rendered it: its main texture (the main view drawn at
// the canvas size by the video thread) staged and copied into an image. Call on any thread but
// libobs's graphics thread; the staging surface is kept between reads and released with the object
// (before libobs shuts down).
class CanvasReadback {
public:
    CanvasReadback() = default;
    ~CanvasReadback();
    CanvasReadback(const CanvasReadback&) = delete;
    CanvasReadback& operator=(const CanvasReadback&) = delete;

    // The canvas of `width` by `height` (the base video size) into `image`; false with `error`.
    bool read(uint32_t width, uint32_t height, QImage* image, QString* error);
    void release();

private:
    gs_stagesurf_t* stage = nullptr;
};
