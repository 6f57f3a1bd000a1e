#pragma once

#include <QByteArray>
#include <QVector>

// The add-on's latest message of each card family (board, hand, powers, weapons) in the current
// game, kept as the text it arrived in together with the window state it was converted with, so
// that the handler can build its packet again when the game's capture moves. Lives in the
// handler's thread; shares nothing.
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
        int msg = 0;
        QByteArray text; // the whole message as the add-on framed it
        Window window;
    };

    // Keeps a copy of `text` as the latest message of its family, replacing the one before;
    // messages that carry no cards are not kept.
    void remember(int msg, const QByteArray& text, const Window& window);
    void forget() { entries.clear(); }
    bool isEmpty() const { return entries.isEmpty(); }
    // In the order packets are re-sent: boards first, then hand, powers, weapons.
    const QVector<Entry>& latest() const { return entries; }

    // The family a card message belongs to, or 0 for a message that is not kept.
    static int familyOf(int msg);

private:
    QVector<Entry> entries;
};
