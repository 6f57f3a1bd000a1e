#include "gamedata/CaptureCandidates.h"

void CaptureCandidates::update(const SourceInfo& info)
{
    if (!info.source)
        return;
    // A source that stopped being a capture (its mark taken off) is no candidate any more.
    if (info.isCapture())
        records.insert(info.source, info);
    else
        records.remove(info.source);
}

void CaptureCandidates::remove(const SourceInfo& info)
{
    records.remove(info.source);
}

const SourceInfo* CaptureCandidates::find(const std::function<bool(const SourceInfo&)>& wanted, obs_source_t* except) const
{
    for (auto record = records.constBegin(); record != records.constEnd(); ++record) {
        if (record.key() != except && wanted(record.value()))
            return &record.value();
    }
    return nullptr;
}
