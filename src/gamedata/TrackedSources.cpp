/*
 * Keeps raw source pointers paired with weak references in a list, and reads a tracked source's
 * window only after its weak reference has resolved to that same pointer.
 */
#include "gamedata/TrackedSources.h"

#include "scene/WindowIdentity.h"

#include <utility>

void TrackedSources::track(obs_source_t* source, OBSWeakSource weak)
{
    if (!source)
        return;
    entries.append(qMakePair(source, std::move(weak)));
}

void TrackedSources::untrack(obs_source_t* source)
{
    if (!source)
        return;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).first == source) {
            // Removes the oldest match only, so a source tracked twice needs two calls.
            entries.removeAt(i);
            return;
        }
    }
}

QString TrackedSources::windowExecutable(obs_source_t* source) const
{
    if (!source)
        return QString();
    // Held while the settings are read, so that the source cannot go meanwhile.
    OBSSourceAutoRelease alive;
    for (const auto& tracked : entries) {
        if (tracked.first == source) {
            alive = obs_weak_source_get_source(tracked.second);
            // Null and expired references both resolve to null here.
            if (alive != source)
                return QString();
            break;
        }
    }
    return WindowIdentity::of(source).executable;
}
