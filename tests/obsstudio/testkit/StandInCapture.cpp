/*
 * Registers two OBS input sources, one with a game capture icon and one with a window capture
 * icon, that draw a filled rectangle instead of capturing anything. Both share the same callbacks,
 * which read size and colour from the source's settings at each call, so a changed setting shows
 * without an update callback.
 */
#include "StandInCapture.h"

#include <obs-module.h>

namespace {

struct Picture {
    obs_source_t* source;
};

// Zero counts as unset: a width of 0 gives 1920, and 1280 stays 1280. obs_source_get_settings adds
// a reference, hence the release.
uint32_t settingOf(void* data, const char* key, uint32_t fallback)
{
    obs_data_t* settings = obs_source_get_settings(static_cast<Picture*>(data)->source);
    const auto value = static_cast<uint32_t>(obs_data_get_int(settings, key));
    obs_data_release(settings);
    return value ? value : fallback;
}

uint32_t width(void* data)
{
    return settingOf(data, "width", 1920);
}

uint32_t height(void* data)
{
    return settingOf(data, "height", 1080);
}

// A plain box of the game window's size, so that OBS has pixels to place, crop and scale.
void render(void* data, gs_effect_t*)
{
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_eparam_t* colour = gs_effect_get_param_by_name(solid, "color");
    struct vec4 value;
    vec4_from_rgba(&value, settingOf(data, "color", 0xff3a6ea5));
    gs_effect_set_vec4(colour, &value);
    // gs_draw_sprite has to run inside the effect's pass; without a texture it takes its size from
    // the arguments.
    while (gs_effect_loop(solid, "Solid"))
        gs_draw_sprite(nullptr, 0, width(data), height(data));
}

} // namespace

namespace StandInCapture {

void registerType(const char* id, enum obs_icon_type icon, const char* (*name)(void*))
{
    obs_source_info info {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.icon_type = icon;
    info.get_name = name;
    // The source pointer is borrowed, as OBS owns the source; only the Picture is freed in
    // destroy.
    info.create = [](obs_data_t*, obs_source_t* source) -> void* { return new Picture {source}; };
    info.destroy = [](void* data) { delete static_cast<Picture*>(data); };
    info.get_width = width;
    info.get_height = height;
    info.video_render = render;
    obs_register_source(&info);
}

void registerTypes()
{
    registerType(GameCaptureId, OBS_ICON_TYPE_GAME_CAPTURE, [](void*) { return "Game capture (stand-in)"; });
    registerType(WindowCaptureId, OBS_ICON_TYPE_WINDOW_CAPTURE, [](void*) { return "Window capture (stand-in)"; });
}

} // namespace StandInCapture
