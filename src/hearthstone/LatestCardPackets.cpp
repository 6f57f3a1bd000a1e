#include "hearthstone/LatestCardPackets.h"

#include "hearthstone/HearthstoneHandler.h"

#include <cstring>

namespace {

// A card message, the packet it becomes, and the family both are kept under.
struct Family {
    int msg;
    int packet;
    int family;
};

// In re-send order; a board of either game family counts as the board.
constexpr Family Families[] = {{HearthstoneHandler::Family200BoardMessage, HearthstoneHandler::Family200Board, 1},
                               {HearthstoneHandler::Family300BoardMessage, HearthstoneHandler::Family300Board, 1},
                               {HearthstoneHandler::HandMessage, HearthstoneHandler::Hand, 2},
                               {HearthstoneHandler::PowersMessage, HearthstoneHandler::Powers, 3},
                               {HearthstoneHandler::WeaponsMessage, HearthstoneHandler::Weapons, 4}};

} // namespace

int LatestCardPackets::familyOf(int msg)
{
    for (const Family& known : Families) {
        if (known.msg == msg)
            return known.family;
    }
    return 0;
}

int LatestCardPackets::familyOfPacket(quint8 type)
{
    for (const Family& known : Families) {
        if (known.packet == type)
            return known.family;
    }
    return 0;
}

LatestCardPackets::Entry& LatestCardPackets::entryOf(int family)
{
    int at = 0;
    while (at < entries.size() && entries.at(at).family < family)
        ++at;
    if (at == entries.size() || entries.at(at).family != family) {
        Entry entry;
        entry.family = family;
        entries.insert(at, entry);
    }
    return entries[at];
}

bool LatestCardPackets::rememberSent(quint8 type, const char* payload, int length)
{
    const int family = familyOfPacket(type);
    if (family == 0)
        return false;
    Entry& entry = entryOf(family);
    entry.sentType = type;
    entry.sentPayload.resize(length);
    if (length > 0)
        std::memcpy(entry.sentPayload.data(), payload, size_t(length));
    return true;
}

void LatestCardPackets::remember(int msg, const QByteArray& text, const Window& window)
{
    const int family = familyOf(msg);
    if (family == 0)
        return;
    // The family's buffer is reused: a game keeps sending messages of the same few sizes. Copied
    // byte by byte: the caller's text may be raw data that is gone after the call.
    Entry& entry = entryOf(family);
    entry.msg = msg;
    entry.text.resize(text.size());
    std::memcpy(entry.text.data(), text.constData(), size_t(text.size()));
    entry.window = window;
}
