#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

// The add-on's latest message of each card family (board, hand, powers, weapons) in the current
// game, kept as the text it arrived in together with the window state it was converted with, so
// that the handler can build its packet again when the game's capture moves; and the latest
// packet of each family as it went out, so that it can be sent again as it stands for viewers who
// join late. Lives in the handler's thread; shares nothing.
class LatestCardPackets {
public:
    struct Window {
        bool known = false; // a window state existed
        bool fullScreen = false;
        int clientWidth = 0;
        int clientHeight = 0;
        int screenWidth = 0;
        int screenHeight = 0;
        int offsetX = 0;
        int offsetY = 0;
        int gameMode = 0;
    };
    struct Entry {
        int family = 0;
        int msg = 0; // 0 until the family's message is kept (its packet goes out first)
        QByteArray text; // the whole message as the add-on framed it
        Window window;
        quint8 sentType = 0; // the family's latest packet: its type (0: none yet) and payload
        QByteArray sentPayload;
    };

    // Keeps a copy of `text` as the latest message of its family, replacing the one before;
    // messages that carry no cards are not kept.
    void remember(int msg, const QByteArray& text, const Window& window);
    // Keeps a copy of a card packet's payload as the latest packet of its family; packets of any
    // other type are not kept. True when it was kept.
    bool rememberSent(quint8 type, const char* payload, int length);
    void forget() { entries.clear(); }
    bool isEmpty() const { return entries.isEmpty(); }
    // In the order packets are re-sent: boards first, then hand, powers, weapons.
    const QVector<Entry>& latest() const { return entries; }

    // The family a card message belongs to, or 0 for a message that is not kept.
    static int familyOf(int msg);
    // The family a stream packet type belongs to, or 0 for a packet that carries no cards.
    static int familyOfPacket(quint8 type);

private:
    // The entry of `family`, made in re-send order if there is none.
    Entry& entryOf(int family);

    QVector<Entry> entries;
};
