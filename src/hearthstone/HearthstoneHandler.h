#pragma once

#include "gamedata/GameDataHandler.h"
#include "hearthstone/HearthstoneMessagePath.h"
#include "hearthstone/LatestCardPackets.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

// The game data handler of game type 1, Hearthstone: takes the official add-on's messages in
// time-stamp order, rewrites their cards into canvas fractions with card identifiers, sends them
// on as stream packets with game id 23, tracks the add-on's own capture item and reports the
// plug-in status. Lives in the module's thread, like its base.
class HearthstoneHandler : public GameDataHandler {
    Q_OBJECT

public:
    class HearthstoneWindowState : public GameDataHandler::GameWindowState {
    public:
        int screenWidth = 0;
        int screenHeight = 0;
    };

    enum GameMode { None = 0, Family200 = 1, Family300 = 2 };

    // The add-on's message ids ("msg"); the hundreds name the game family.
    enum MessageId : int {
        GameWindowMessage = 100,
        Family200StartMessage = 200,
        Family200EndMessage = 201,
        Family200BoardMessage = 202,
        Family300StartMessage = 300,
        Family300EndMessage = 301,
        DeckCodeMessage = 302,
        Family300BoardMessage = 303,
        PowersMessage = 304,
        WeaponsMessage = 305,
        HandMessage = 306,
    };

    // Stream packet types.
    enum PacketType : quint8 {
        Family200Start = 0x10,      // message 200
        Family200Board = 0x11,      // message 202
        Family200End = 0x1F,        // message 201
        Family300Start = 0x20,      // message 300
        DeckCodeUpdate = 0x21,      // message 302, add-on capture moved or adopted by a rename
        Family300Board = 0x22,      // message 303
        Powers = 0x23,              // message 304
        Weapons = 0x24,             // message 305
        Hand = 0x25,                // message 306
        Family300End = 0x2F,        // message 301
        GameCaptureClosed = 0x30,   // gate changed without a game capture; handler closing
        AddonCaptureRemoved = 0x31, // add-on capture removed; handler closing
    };

    static constexpr quint8 HearthstoneGameId = 23;
    static constexpr int DeckCodeIntervalMs = 100;
    // How long card packets may pause while a game is on before the latest of each family goes
    // out again, for viewers who join late or whose player reconnects.
    static constexpr int RefreshIntervalMs = 2000;

    explicit HearthstoneHandler(int port);
    ~HearthstoneHandler() override;

    void connectToAddon() override;
    int gameType() const override;

public slots:
    void sltSceneItemAdd(const SourceInfo& source) override;
    void sltSceneItemRemove(const SourceInfo& source) override;
    void sltScenceItemDesPosChanged(const SourceInfo& source) override;
    void sltSceneItemNameChanged(const SourceInfo& source) override;
    void onLivingStateChanged(bool isLiving) override;

public:
    void handleMessage(const char* text) override;
    bool isGameProcess(const QString& executable) const override;
    void onAllowedChanged(bool allowed) override;

    bool isAddonProcess(const QString& executable) const;

    // Message intake.
    void requestPluginStatus(bool isOpened);
    void updateGameMode(int msg);

    // Steps of the message intake, the same for every message path. A time stamp older than the
    // last accepted one is refused (false, with a warning).
    bool acceptTimestamp(int timestamp);
    // The message is accepted: the first one reports the plug-in as open.
    void acceptMessage();
    // The accepted message `text` has been handled: its time stamp is the last, and a card
    // message is kept for a move of the capture (a game's end forgets them).
    void finishMessage(int msg, int timestamp, const QByteArray& text);
    // A "gameWindow" report: the window state and the offsets of the client area.
    void setGameWindow(bool fullScreen, int clientWidth, int clientHeight, int screenWidth, int screenHeight);
    // Messages 201 and 301: the game's deck code and family are forgotten, its end is sent.
    void endGame(int msg);
    void setFriendlyDeck(const QString& deck) { friendlyDeck = deck; }
    void handleCardId(QJsonObject& card) { messages->handleCardId(card); }

    // The path that reads and writes the add-on's messages from now on (the differential tests
    // give a handler the reference path).
    void setMessagePath(std::unique_ptr<HearthstoneMessagePath> path);

    void sendDeckCode();
    // Builds the latest packet of each card family of this game again with the game capture's
    // current placement and sends it, then the deck code; only while the gate is open.
    void resendLatestPackets();

    GameMode currentGameMode() const { return gameMode; }
    int currentOffsetX() const { return offsetX; }
    int currentOffsetY() const { return offsetY; }
    const HearthstoneWindowState* hearthstoneWindowState() const;
    const QString& currentFriendlyDeck() const { return friendlyDeck; }
    bool hasReceivedMessage() const { return messageReceived; }
    obs_source_t* trackedAddonSource() const { return addonSource; }
    int lastAcceptedTimestamp() const { return lastTimestamp; }
    const LatestCardPackets& keptPackets() const { return latestPackets; }

    // The process-wide tick of the last deck-code packet; exposed for the rate-limit tests.
    static uint32_t lastDeckCodeTick();
    static void setLastDeckCodeTick(uint32_t tick);

signals:
    void sglPluginStatusRequest(bool isOpened, const QString& gameType);

private:
    // Every packet this handler sends passes here: a card packet is kept as its family's latest
    // and starts the refresh interval anew.
    void keepSentPacket(quint8* data, int len);
    // The refresh interval passed without a card packet: the latest of each family again, as it
    // went out, then the deck code; only while the gate is open and a game is on.
    void refreshLatestPackets();
    // Nothing of the game so far is sent again.
    void forgetLatestPackets();
    // A game start or end (200, 201, 300, 301).
    static bool startsOrEndsGame(int msg);
    LatestCardPackets::Window currentWindow() const;
    void restoreWindow(const LatestCardPackets::Window& window);
    // The window state, made a Hearthstone one (replacing any other kind) when it is not.
    HearthstoneWindowState& ownWindowState();

    int lastTimestamp = 0;
    bool messageReceived = false;
    int offsetX = 0;
    int offsetY = 0;
    GameMode gameMode = None;
    QString friendlyDeck;
    // Non-owning: the item capturing the add-on's own window, an identity for libobs queries.
    obs_source_t* addonSource = nullptr;
    std::unique_ptr<HearthstoneMessagePath> messages;
    LatestCardPackets latestPackets;
    QTimer* refreshTimer = nullptr; // child; runs while card packets are kept
    QElapsedTimer sinceCardPacket;  // since the last card packet went out
};
