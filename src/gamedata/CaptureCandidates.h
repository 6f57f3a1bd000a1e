#pragma once

#include "scene/SourceInfo.h"

#include <functional>
#include <vector>

// The capture items of the current scene as the listener last reported them, in the order the
// handler first heard of them, so that the handler can judge at the end of each pass which
// capture shows the game: only what is still in the scene at that point is a candidate. Lives in
// the handler's thread; shares nothing.
class CaptureCandidates {
public:
    // How a record reached the handler.
    enum Report { Added, Moved, Renamed };

    // Records a capture item's latest record; any other record of a source drops it.
    void update(const SourceInfo& info, Report report);
    void remove(const SourceInfo& info);

    // The latest record of `source`; null when it is not in the scene.
    const SourceInfo* record(obs_source_t* source) const;
    // The capture with the highest `claim`, the first heard of among equal claims; a negative
    // claim is none. Null if none.
    const SourceInfo* best(const std::function<int(const SourceInfo&)>& claim) const;
    // Whether the listener's pass `pass` reported `source` as moved, or as renamed (its name, its
    // window or its visibility changed).
    bool movedIn(obs_source_t* source, int pass) const;
    bool renamedIn(obs_source_t* source, int pass) const;

private:
    struct Entry {
        SourceInfo info;
        int movedPass = -1;
        int renamedPass = -1;
    };
    // Where `source`'s entry is, or -1.
    int indexOf(obs_source_t* source) const;
    const Entry* entry(obs_source_t* source) const;

    // Few: the capture items of one scene. A standard vector: GCC 12 reports a false buffer
    // overflow for a QVector of records this large.
    std::vector<Entry> entries;
};
