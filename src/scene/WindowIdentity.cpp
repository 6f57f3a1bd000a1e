#include "scene/WindowIdentity.h"

#include <obs.h>
#include <obs.hpp>

#include <QStringList>

#include <cstring>

namespace {

constexpr int WindowCaptureIcon = OBS_ICON_TYPE_WINDOW_CAPTURE;
constexpr int GameCaptureIcon = OBS_ICON_TYPE_GAME_CAPTURE;

// Copies the text into a QString, so the result outlives the settings object. Null data gives a
// null string, which splits into one part and so names no window.
QString stringSetting(obs_data_t* data, const char* key)
{
    const char* text = data ? obs_data_get_string(data, key) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// "title:class:executable"; false, leaving `identity` alone, unless there are exactly three parts.
bool splitWindowSetting(const QString& text, WindowIdentity& identity)
{
    // Keeping empty parts lets "::app.exe" count as three, with title and class empty.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 3)
        return false;
    identity.title = parts.at(0);
    identity.windowClass = parts.at(1);
    identity.executable = parts.at(2);
    return true;
}

// OBS's game capture shows the window its "window" setting names only in its window mode. In the
// modes "any_fullscreen" (the default) and "hotkey" it shows whichever window is fullscreen, or was
// in front when the hotkey was pressed, and "window" is what an earlier window mode left behind.
// The mode is found as the capture itself finds it: a scene collection of an OBS from before the
// modes keeps the boolean "capture_any_fullscreen" instead. Where no mode is stored at all (no user
// value, and no default, which the game capture's own type gives every source of it), the setting
// counts as it always did.
bool windowSettingShown(obs_data_t* settings)
{
    constexpr const char* ModeKey = "capture_mode";
    constexpr const char* AnyFullscreenKey = "capture_any_fullscreen";
    if (obs_data_has_user_value(settings, AnyFullscreenKey) && !obs_data_has_user_value(settings, ModeKey))
        return !obs_data_get_bool(settings, AnyFullscreenKey);
    if (!obs_data_has_user_value(settings, ModeKey) && !obs_data_has_default_value(settings, ModeKey))
        return true;
    const char* mode = obs_data_get_string(settings, ModeKey);
    return mode && std::strcmp(mode, "window") == 0;
}

} // namespace

WindowIdentity WindowIdentity::of(obs_source_t* source)
{
    if (!source)
        return WindowIdentity();
    const char* id = obs_source_get_id(source);
    // Without an id the icon type is 0, which is no capture type, so only the mark can still name
    // a window.
    return of(source, id, id ? int(obs_source_get_icon_type(id)) : 0);
}

WindowIdentity WindowIdentity::of(obs_source_t* source, const char* typeId, int iconType)
{
    if (!source)
        return WindowIdentity();
    // Read at every call, never remembered: taking the mark off takes effect at the next look.
    if (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) {
        QString mark;
        {
            OBSDataAutoRelease privateSettings = obs_source_get_private_settings(source); // a new reference
            mark = stringSetting(privateSettings, MarkKey);
        }
        WindowIdentity marked;
        if (splitWindowSetting(mark, marked)) {
            marked.marked = true;
            return marked;
        }
    }
    if (iconType != WindowCaptureIcon && iconType != GameCaptureIcon)
        return WindowIdentity();
    const bool xcomposite = typeId && std::strcmp(typeId, XcompositeCaptureId) == 0;
    QString setting;
    {
        OBSDataAutoRelease settings = obs_source_get_settings(source); // a new reference
        if (iconType == GameCaptureIcon && settings && !windowSettingShown(settings))
            return WindowIdentity();
        setting = stringSetting(settings, xcomposite ? "capture_window" : "window");
    }
    return xcomposite ? fromCaptureWindow(setting) : fromWindowSetting(setting);
}

WindowIdentity WindowIdentity::fromWindowSetting(const QString& text)
{
    WindowIdentity identity;
    splitWindowSetting(text, identity);
    return identity;
}

WindowIdentity WindowIdentity::fromCaptureWindow(const QString& text)
{
    WindowIdentity identity;
    const QStringList parts = text.split(QStringLiteral("\r\n"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 3)
        return identity;
    bool number = false;
    // Only checks the form; the value is dropped. Base 10 refuses "0x1f", and an empty first part
    // fails too.
    parts.at(0).toULongLong(&number, 10);
    if (!number)
        return identity;
    identity.title = parts.at(1);
    identity.windowClass = parts.at(2);
    identity.executable = parts.at(2);
    return identity;
}
