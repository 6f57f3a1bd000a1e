#include "hearthstone/LatestCardPackets.h"

#include "hearthstone/HearthstoneHandler.h"

#include <cstring>

namespace {

// The card messages in re-send order; a board of either game family counts as the board.
constexpr int Families[][2] = {{HearthstoneHandler::Family200BoardMessage, 1},
                               {HearthstoneHandler::Family300BoardMessage, 1},
                               {HearthstoneHandler::HandMessage, 2},
                               {HearthstoneHandler::PowersMessage, 3},
                               {HearthstoneHandler::WeaponsMessage, 4}};

} // namespace

int LatestCardPackets::familyOf(int msg)
{
    for (const auto& family : Families) {
        if (family[0] == msg)
            return family[1];
    }
    return 0;
}

void LatestCardPackets::remember(int msg, const QByteArray& text, const Window& window)
{
    const int family = familyOf(msg);
    if (family == 0)
        return;
    int at = 0;
    while (at < entries.size() && familyOf(entries.at(at).msg) < family)
        ++at;
    if (at == entries.size() || familyOf(entries.at(at).msg) != family)
        entries.insert(at, Entry());
    // The family's buffer is reused: a game keeps sending messages of the same few sizes. Copied
    // byte by byte: the caller's text may be raw data that is gone after the call.
    Entry& entry = entries[at];
    entry.msg = msg;
    entry.text.resize(text.size());
    std::memcpy(entry.text.data(), text.constData(), size_t(text.size()));
    entry.window = window;
}
