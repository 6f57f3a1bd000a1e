#pragma once

#include "json/MessageJson.h"
#include "scene/CapturePlacement.h"

#include <QtGlobal>

class HearthstoneHandler;

// Rewrites the cards of the add-on's messages for the viewers' players, in the message's own
// values: game pixels into canvas fractions through the capture's placement, an "id" for each
// card by game family, and the "stream" and "deckCode" members of the payloads. Reads the game
// state of the handler that owns it (window, offsets, family, deck code, tracked captures) and
// keeps nothing but one message's warning. Lives in the module's thread, as a member of its
// handler's message path.
class HearthstoneCardConverter {
public:
    using Value = MessageJson::Value;
    using Allocator = MessageJson::Allocator;

    // A message that carries cards: the members whose cards it converts (a list of cards, or one
    // card each), whether it carries "deckCode", and the packet type it is sent as.
    struct CardMessage {
        int msg;
        quint8 type;
        const char* cardKeys[2]; // the second may be null
        bool cardList;
        bool deckCode;
    };

    explicit HearthstoneCardConverter(const HearthstoneHandler& handler);

    // The card message `msg` is, as docs/protocol.md lists them; null for any other message.
    static const CardMessage* cardMessage(int msg);

    // A new message begins: its first card of unknown place is warned about again.
    void beginMessage() { unknownGeometryWarned = false; }

    // Converts the cards of `message`'s members in `data` and adds "stream" and, where the
    // message carries it, "deckCode".
    void convertMessage(const CardMessage& message, Value& data, Allocator& allocator);

    void handleCardId(Value& card, Allocator& allocator) const;
    // A card's rect placed through the capture's placement: where the capture is cropped,
    // aligned, bounded, turned or nested, the card's mapped box on the canvas; all zeros when
    // cropped away.
    void convertRect(Value& rect, const CapturePlacement& placement, Allocator& allocator);
    void convertCardList(Value& data, MessageJson::Name key, Allocator& allocator);
    void convertCard(Value& data, MessageJson::Name key, Allocator& allocator);

    static void addStreamInfo(Value& object, Allocator& allocator);
    void addDeckCode(Value& object, Allocator& allocator) const;

private:
    // The fractions of the client area that a card's "rect" covers; false (and the rect written
    // as zeros, with one warning a message) while the window's size is unknown.
    bool cardFractions(Value& rect, double& fx, double& fy, double& fw, double& fh, Allocator& allocator);
    static void writeZeroRect(Value& rect, Allocator& allocator);

    const HearthstoneHandler& handler;
    // Cards converted in the current message without a usable window size (warned once per message).
    bool unknownGeometryWarned = false;
};
