#pragma once

#include "scene/CapturePlacement.h"

#include <QMetaType>
#include <QRect>
#include <QString>

struct obs_source;
typedef struct obs_source obs_source_t;

// What the scene listener knows of one scene item of the current scene, at the top level or
// inside a group or nested scene. A plain value: it travels by copy in queued signals from the
// listener's thread to the handler's.
struct SourceInfo {
    // libobs's icon types of window and game capture sources.
    static constexpr int WindowCaptureIcon = 7;
    static constexpr int GameCaptureIcon = 8;

    // Identity of the record. Non-owning: no reference is held, the handle is only compared and
    // handed back to libobs while the source is in the scene.
    obs_source_t* source = nullptr;
    QString name;
    QString sceneName;
    bool showing = false;
    QString id;
    int iconType = 0;
    bool seen = true;
    // The window the source shows (WindowIdentity): title, class and executable, from a capture's
    // own setting or from the source's private mark.
    QString windowTitle;
    QString windowClass;
    QString executable;
    // The source carries the private mark: a capture whatever its icon type, whose whole picture
    // is the named window's client area.
    bool marked = false;
    // Canvas pixels; only capture items get one.
    QRect rect;
    // Every item on the way from the current scene down to this one is visible.
    bool visible = true;
    // Where a capture item's picture lands on the canvas; only capture items get one.
    CapturePlacement placement;
    // The listener's pass that built the record, counted from 1; in a removal, the pass that found
    // the item gone.
    int pass = 0;

    // A window or game capture, or a marked source: the only items that name a window and whose
    // placement is read.
    bool isCapture() const { return marked || iconType == WindowCaptureIcon || iconType == GameCaptureIcon; }
};

Q_DECLARE_METATYPE(SourceInfo)
