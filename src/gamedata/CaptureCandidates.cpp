#include "gamedata/CaptureCandidates.h"

void CaptureCandidates::update(const SourceInfo& info)
{
    if (info.isCapture() && info.source)
        records.insert(info.source, info);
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
