/*
 * Keeps one entry per source pointer in a flat list: update and remove change it as reports
 * arrive, and the handler queries it when a pass ends. The pointers that record and best return
 * point into that list, so they hold only until the next update or remove.
 */
#include "gamedata/CaptureCandidates.h"

void CaptureCandidates::update(const SourceInfo& info, Report report)
{
    if (!info.source)
        return;
    // A source that stopped being a capture (its mark taken off) is no candidate any more.
    if (!info.isCapture()) {
        remove(info);
        return;
    }
    int at = indexOf(info.source);
    if (at < 0) {
        at = int(entries.size());
        entries.emplace_back();
    }
    Entry& known = entries[size_t(at)];
    // Only the record is replaced; the pass marks stay, so a source moved and renamed in one pass
    // answers to both.
    known.info = info;
    if (report == Moved)
        known.movedPass = info.pass;
    else if (report == Renamed)
        known.renamedPass = info.pass;
}

void CaptureCandidates::remove(const SourceInfo& info)
{
    const int at = indexOf(info.source);
    // Erasing in place keeps the others' order, which settles ties in best.
    if (at >= 0)
        entries.erase(entries.begin() + at);
}

int CaptureCandidates::indexOf(obs_source_t* source) const
{
    for (int i = 0; i < int(entries.size()); ++i) {
        if (entries[size_t(i)].info.source == source)
            return i;
    }
    return -1;
}

const CaptureCandidates::Entry* CaptureCandidates::entry(obs_source_t* source) const
{
    const int at = source ? indexOf(source) : -1;
    return at >= 0 ? &entries[size_t(at)] : nullptr;
}

const SourceInfo* CaptureCandidates::record(obs_source_t* source) const
{
    const Entry* known = entry(source);
    return known ? &known->info : nullptr;
}

const SourceInfo* CaptureCandidates::best(const std::function<int(const SourceInfo&)>& claim) const
{
    const SourceInfo* found = nullptr;
    int highest = -1;
    for (const Entry& known : entries) {
        const int value = claim(known.info);
        // Strictly greater: claims of -1, 2, 2 give the second entry.
        if (value > highest) {
            highest = value;
            found = &known.info;
        }
    }
    return found;
}

bool CaptureCandidates::movedIn(obs_source_t* source, int pass) const
{
    const Entry* known = entry(source);
    // An entry never moved holds -1, so `pass` must not be -1.
    return known && known->movedPass == pass;
}

bool CaptureCandidates::renamedIn(obs_source_t* source, int pass) const
{
    const Entry* known = entry(source);
    return known && known->renamedPass == pass;
}
