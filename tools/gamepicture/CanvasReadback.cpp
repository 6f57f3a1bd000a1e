/*
 * Copies the canvas from the GPU into a QImage: read() checks the main texture, has it staged,
 * maps the staging surface and copies the pixels. The GPU calls sit between obs_enter_graphics()
 * and obs_leave_graphics(), and a failure is kept in a local string so that read() leaves the
 * graphics context before it returns. The staging surface outlives a read and is freed by
 * release() or the destructor.
 */
#include "CanvasReadback.h"

#include <cstring>

CanvasReadback::~CanvasReadback()
{
    release();
}

void CanvasReadback::release()
{
    // A second call ends here, and an object that never read anything does not enter the graphics
    // context at all.
    if (!stage)
        return;
    obs_enter_graphics();
    gs_stagesurface_destroy(stage);
    obs_leave_graphics();
    stage = nullptr;
}

bool CanvasReadback::read(uint32_t width, uint32_t height, QImage* image, QString* error)
{
    QString problem;
    obs_enter_graphics();
    gs_texture_t* canvas = obs_get_main_texture();
    const gs_color_format format = canvas ? gs_texture_get_color_format(canvas) : GS_UNKNOWN;
    if (!canvas) {
        problem = QStringLiteral("libobs has not rendered the canvas yet");
    } else if ((format != GS_RGBA && format != GS_BGRA) || gs_texture_get_width(canvas) != width ||
               gs_texture_get_height(canvas) != height) {
        problem = QStringLiteral("the canvas texture is %1x%2 of colour format %3, not %4x%5 RGBA")
                      .arg(gs_texture_get_width(canvas)).arg(gs_texture_get_height(canvas))
                      .arg(int(gs_texture_get_color_format(canvas))).arg(width).arg(height);
    } else {
        // The staging surface takes the canvas texture's own format (BGRA with OpenGL here).
        if (!stage || gs_stagesurface_get_color_format(stage) != format) {
            gs_stagesurface_destroy(stage);
            stage = gs_stagesurface_create(width, height, format);
        }
        *image = QImage(int(width), int(height), format == GS_BGRA ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
        gs_stage_texture(stage, canvas);
        uint8_t* data = nullptr;
        uint32_t lineSize = 0;
        if (stage && gs_stagesurface_map(stage, &data, &lineSize)) {
            // Rows are copied one at a time because the mapped surface may pad them: lineSize can
            // exceed width * 4. Both accepted formats take four bytes a pixel.
            for (uint32_t y = 0; y < height; ++y)
                std::memcpy(image->scanLine(int(y)), data + size_t(y) * lineSize, size_t(width) * 4);
            gs_stagesurface_unmap(stage);
        } else {
            problem = QStringLiteral("the canvas could not be read back");
        }
    }
    obs_leave_graphics();
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    return true;
}
