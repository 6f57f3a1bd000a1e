#pragma once

#include <QMetaType>
#include <QRect>
#include <QString>

struct obs_source;
typedef struct obs_source obs_source_t;

#if defined(__SANITIZE_THREAD__)
#include <QCoreApplication>
extern "C" void __tsan_release(void* addr);

// ThreadSanitizer builds only. Queued copies of a record reach the handler's thread through Qt's
// event queue, whose locks are not instrumented; a copy therefore announces itself once all its
// fields are written (this is the record's last member), and the sanitizer runs' preloaded shim
// acquires the same token when Qt delivers an event to one of our objects.
struct SourceInfoHandOff {
    SourceInfoHandOff() = default;
    SourceInfoHandOff(const SourceInfoHandOff&) { __tsan_release(QCoreApplication::instance()); }
    SourceInfoHandOff& operator=(const SourceInfoHandOff&)
    {
        __tsan_release(QCoreApplication::instance());
        return *this;
    }
};
#endif

// What the scene listener knows of one top-level scene item. A plain value: it travels by copy
// in queued signals from the listener's thread to the handler's.
struct SourceInfo {
    // Identity of the record. Non-owning: no reference is held, the handle is only compared and
    // handed back to libobs while the source is in the scene.
    obs_source_t* source = nullptr;
    QString name;
    QString sceneName;
    bool showing = false;
    QString id;
    int iconType = 0;
    bool seen = true;
    // The three parts of a capture source's "window" setting (title:class:executable).
    QString windowTitle;
    QString windowClass;
    QString executable;
    // Canvas pixels; only capture items (icon types 7 and 8) get one.
    QRect rect;
#if defined(__SANITIZE_THREAD__)
    SourceInfoHandOff handOff;
#endif
};

Q_DECLARE_METATYPE(SourceInfo)
