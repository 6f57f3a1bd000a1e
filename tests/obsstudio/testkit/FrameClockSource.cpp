/*
 * Registers a libobs input source that shows the current frame's number as a strip of blocks.
 * registerType() describes the source, and libobs calls render() whenever it draws one; the number
 * is worked out anew from the frame time at each draw.
 */
#include "FrameClockSource.h"

#include <graphics/vec4.h>
#include <obs-module.h>

namespace FrameClockSource {

namespace {

void render(void*, gs_effect_t*)
{
    const uint64_t interval = obs_get_frame_interval_ns();
    const uint64_t frame = interval > 0 ? obs_get_video_frame_time() / interval : 0;
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_eparam_t* colour = gs_effect_get_param_by_name(solid, "color");
    for (int bit = 0; bit < Bits; ++bit) {
        // The leftmost block takes the highest bit: with 16 bits, frame 5 (binary 101) lights
        // blocks 13 and 15. The strip starts again from 0 after 65535.
        const bool one = (frame >> (Bits - 1 - bit)) & 1;
        vec4 value {};
        vec4_set(&value, one ? 1.0f : 0.0f, one ? 1.0f : 0.0f, one ? 1.0f : 0.0f, 1.0f);
        gs_effect_set_vec4(colour, &value);
        gs_matrix_push();
        gs_matrix_translate3f(float(bit * Block), 0.0f, 0.0f);
        while (gs_effect_loop(solid, "Solid"))
            gs_draw_sprite(nullptr, 0, Block, Block);
        gs_matrix_pop();
    }
}

} // namespace

void registerType()
{
    obs_source_info info = {};
    info.id = Id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = [](void*) -> const char* { return "Frame clock (test)"; };
    // Any non-null value will do: libobs takes null from create for a failure, and there is no
    // state to point to.
    info.create = [](obs_data_t*, obs_source_t*) -> void* { return reinterpret_cast<void*>(1); };
    info.destroy = [](void*) {};
    info.get_width = [](void*) -> uint32_t { return Bits * Block; };
    info.get_height = [](void*) -> uint32_t { return Block; };
    info.video_render = render;
    obs_register_source(&info);
}

} // namespace FrameClockSource
