#pragma once

#include <QByteArray>
#include <QJsonObject>

// How a HearthstoneHandler reads the add-on's messages and writes their payloads: the parse, the
// envelope, the dispatch by message id, the card conversion, "stream" and "deckCode", and the
// compact write. The game state stays the handler's; a path reads and changes it only through
// the handler's operations, so that two paths given the same messages leave the same state.
// Lives in the handler's thread.
class HearthstoneMessagePath {
public:
    virtual ~HearthstoneMessagePath() = default;

    // One frame's payload (UTF-8, ended by a zero byte): the whole of handleMessage.
    virtual void handleMessage(const char* text) = 0;
    // Converts and sends the packet of an accepted message again (`text` is the whole message as
    // it came); the handler has put back the window state it was converted with.
    virtual void resend(int msg, const QByteArray& text) = 0;
    // Writes and sends the deck-code packet (0x21); the handler has checked that it is due.
    virtual void sendDeckCode() = 0;
    // The card identifier of one card, on a Qt object (the operation's designed form).
    virtual void handleCardId(QJsonObject& card) = 0;
};
