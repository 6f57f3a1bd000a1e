#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <obs.hpp>

// The sources a handler keeps as plain handles (its game capture, a subclass's own), each with a
// weak reference taken while the scene held it: they arrive in queued notifications and may be
// destroyed before the listener reports their removal, so a handle is read only while its weak
// reference still resolves to it. Lives in the handler's thread; shares nothing.
class TrackedSources {
public:
    // One entry per registration; `weak` may be null (the source was already gone).
    void track(obs_source_t* source, OBSWeakSource weak);
    void untrack(obs_source_t* source);

    // The executable of the window a source shows, as the scene listener reads it (WindowIdentity), or "".
    // For a tracked source, "" as well once libobs has destroyed it; any other handle is the
    // caller's, who vouches that it is alive.
    QString windowExecutable(obs_source_t* source) const;

private:
    QList<QPair<obs_source_t*, OBSWeakSource>> entries;
};
