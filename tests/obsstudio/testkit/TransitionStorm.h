#pragma once

#include <QJsonObject>
#include <QStringList>

// Studio-mode transitions as fast as OBS Studio makes them, on its UI thread, optionally while a
// probe thread asks the front end for the current scene the way a scene listener on its own
// thread used to (obs_frontend_get_current_scene in a loop): the front end reads its main
// window's program scene (a weak reference the UI thread reassigns at every transition) without
// a lock. Each transition
// goes to a scene made for it and given up at once, so that the program scene's weak reference
// is the last one left when the next transition replaces it. UI thread only.
namespace TransitionStorm {

// Runs `count` cut transitions in studio mode, then one to the scene named `last`, and reports
// "transitions", "programAtEnd" (the program scene's name) and, with `probe`, what the probe saw:
// "probeCalls", "probeNull" (no scene), "probeStrange" (a source that is not a scene).
QJsonObject run(int count, const QString& last, bool probe);

} // namespace TransitionStorm
