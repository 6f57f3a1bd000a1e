#include "scene/FilterSettings.h"

#include <obs.h>

namespace {

// The filters are read after libobs's enumeration, which holds the source's filter lock while it
// calls back: reading a filter's settings under it would order that lock before the settings'.
void collectFilter(obs_source_t*, obs_source_t* filter, void* param)
{
    static_cast<std::vector<OBSSource>*>(param)->emplace_back(filter);
}

} // namespace

FilterSettings FilterSettings::read(obs_source_t* filter)
{
    FilterSettings result;
    result.filter = filter;
    result.id = QByteArray(obs_source_get_id(filter));
    if (!result.isCrop() && !result.isScale())
        return result;
    OBSDataAutoRelease settings = obs_source_get_settings(filter); // a new reference
    if (result.isCrop()) {
        result.relative = obs_data_get_bool(settings, "relative");
        result.left = int(obs_data_get_int(settings, "left"));
        result.top = int(obs_data_get_int(settings, "top"));
        result.right = int(obs_data_get_int(settings, "right"));
        result.bottom = int(obs_data_get_int(settings, "bottom"));
        result.cx = int(obs_data_get_int(settings, "cx"));
        result.cy = int(obs_data_get_int(settings, "cy"));
    } else {
        result.resolution = QByteArray(obs_data_get_string(settings, "resolution"));
        result.sampling = QByteArray(obs_data_get_string(settings, "sampling"));
        result.undistort = obs_data_get_bool(settings, "undistort");
        // The filter stores that choice as its localized text and compares the setting with its
        // module's translation; the locale's table is swapped on this thread.
        if (obs_module_t* module = obs_get_module("obs-filters"))
            result.canvasText = QByteArray(obs_module_get_locale_text(module, "Base.Canvas"));
    }
    return result;
}

std::vector<FilterSettings> FilterSettings::readAll(obs_source_t* source)
{
    std::vector<OBSSource> filters;
    obs_source_enum_filters(source, collectFilter, &filters);
    std::vector<FilterSettings> result;
    result.reserve(filters.size());
    for (const OBSSource& filter : filters)
        result.push_back(read(filter));
    return result;
}
