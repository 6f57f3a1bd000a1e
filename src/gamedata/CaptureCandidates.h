#pragma once

#include "scene/SourceInfo.h"

#include <QMap>

#include <functional>

// The capture items of the current scene as the listener last reported them, so that a handler
// whose tracked capture goes (removed, hidden, pointed at another window) can take another one
// that shows the game in the same pass. Lives in the handler's thread; shares nothing.
class CaptureCandidates {
public:
    // Records a capture item's latest record; any other record of a source drops it.
    void update(const SourceInfo& info);
    void remove(const SourceInfo& info);
    // The first capture (in source order) other than `except` that `wanted` accepts; null if none.
    const SourceInfo* find(const std::function<bool(const SourceInfo&)>& wanted, obs_source_t* except) const;

private:
    QMap<obs_source_t*, SourceInfo> records;
};
