#pragma once

#include <QString>

struct obs_source;
typedef struct obs_source obs_source_t;

// The window a scene source shows, as its settings name it: the title, class and executable that
// the scene listener puts into SourceInfo and a handler compares with its game's processes. A
// plain value. Reading takes and releases libobs's settings references and nothing else; OBS's UI
// thread writes those settings without a lock, so read only on that thread (the module's): the
// scene listener gets what the module's thread read (SceneSettings).
struct WindowIdentity {
    QString title;
    QString windowClass;
    QString executable;
    // Named by the source's private mark rather than by its own settings: whatever kind of video
    // source it is, its whole picture is that window's client area.
    bool marked = false;

    // The private setting that marks a source, in the Windows captures' form (title:class:executable).
    static constexpr const char* MarkKey = "window";
    // OBS Studio's Linux window capture, which keeps its window in "capture_window".
    static constexpr const char* XcompositeCaptureId = "xcomposite_input";

    // What `source` shows. A video source whose private "window" mark splits into three parts is
    // named by it, whatever its type and own settings. Otherwise only window and game captures
    // (libobs's icon types 7 and 8) name a window: OBS's Linux window capture by its
    // "capture_window" setting, every other capture by its "window" setting, a game capture only
    // in its window mode ("capture_mode" "window"). Empty for anything else, for a null source and
    // for a setting that does not parse.
    static WindowIdentity of(obs_source_t* source);
    // The same, for a caller that has read the source's type id and icon type already.
    static WindowIdentity of(obs_source_t* source, const char* typeId, int iconType);

    // "title:class:executable", as the Windows captures write it: split at every ':', empty parts
    // kept, the parts as they stand; empty unless there are exactly three.
    static WindowIdentity fromWindowSetting(const QString& text);
    // "<decimal window id>\r\n<title>\r\n<class>", as OBS's Linux window capture writes it. The
    // class is X11's first WM_CLASS string, which for a Windows program under Wine or Proton is its
    // executable's name ("hearthstone.exe"), so it is the executable too. Empty unless there are
    // exactly three parts and the first is a decimal number.
    static WindowIdentity fromCaptureWindow(const QString& text);
};
