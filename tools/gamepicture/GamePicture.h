#pragma once

#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

// One card as the game window shows it: a box of its own colour at its place in the window's
// client area (the add-on's game-pixel rectangle moved by the offset of the screen frame).
struct GamePictureCard {
    QString key;  // the message member it came from, e.g. "friendlyMinion"
    int index = 0; // its place among that member's cards that carry a rectangle
    QString id;   // the card's identifier as players see it ("59660_gold", "HERO_08bp")
    QRect box;    // client-area pixels
    quint32 colour = 0; // 0xRRGGBB
};

// The game window at one moment of a recorded game.
struct GamePictureState {
    int step = -1; // index of the last message applied; -1 before the first
    int clientWidth = 0;
    int clientHeight = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    QList<GamePictureCard> cards; // in drawing order: later cards cover earlier ones

    QJsonObject toJson() const;
    static GamePictureState fromJson(const QJsonObject& object);
};

// A recorded game (the simulated add-on's sample, one {"delayMs":..,"message":{..}} a line) and
// the picture of the game window after each of its messages. Plain data, any thread.
class GamePicture {
public:
    // Reads a sample file; lines that are empty, start with '#' or are not an object are skipped.
    bool loadSample(const QString& path, QString* error);
    void setMessages(const QList<QJsonObject>& messages) { this->messages = messages; }
    int messageCount() const { return messages.size(); }

    // The window after messages 0..step (step -1: none; beyond the end: all).
    GamePictureState stateAt(int step) const;

    // The first message after `from` whose stream packet has the type `packetType`, or -1. A host
    // that watches the packets follows the game with it: every game packet but a dropped deck
    // code answers one message, in order.
    int nextStepFor(quint8 packetType, int from) const;

    // The stream packet type a message id produces, 0 for none (100 and unknown ids).
    static quint8 packetTypeOf(int msg);
    // The colour of the card drawn at `position` in a picture: each card of a picture has its
    // own, and none is near the window's own colours.
    static quint32 colourFor(int position);

    // The window's own colours: the client area, the screen frame inside it, and the marked box
    // that the add-on's window shows.
    static constexpr quint32 ClientColour = 0x202020;
    static constexpr quint32 ScreenColour = 0x2c3e50;
    static constexpr quint32 MarkedColour = 0xff00ff;
    static constexpr quint32 MarkedBorderColour = 0xffffff;

private:
    QList<QJsonObject> messages;
};
