#include "hearthstone/HearthstoneHandler.h"

#include "hearthstone/PooledMessagePath.h"
#include "platform/TickClock.h"
#include "scene/GameCaptureMark.h"

#include <QDebug>
#include <QTimer>

namespace {

// Shared by every handler of the process: the deck-code rate limit is a property of the stream,
// not of one add-on connection, so a new handler inherits it. Touched on the module's thread only.
uint32_t deckCodeTick = 0;

const QString GameTypeName = QStringLiteral("hearthstone");
const QString AddonProcess = QStringLiteral("HearthstoneOfficialAddon.exe");

} // namespace

HearthstoneHandler::HearthstoneHandler(int port)
    : GameDataHandler(port), messages(std::make_unique<PooledMessagePath>(*this))
{
    gameId = HearthstoneGameId;
    // The players' zones follow the game's picture at once, not at the add-on's next message.
    connect(this, &GameDataHandler::sglCapturePlaceChanged, this, &HearthstoneHandler::resendLatestPackets);
    // What went out, whichever way it was built: the refresh sends exactly that again.
    connect(this, &GameDataHandler::sglSendDataStream, this, &HearthstoneHandler::keepSentPacket);
    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the pause is never shorter than the interval.
    refreshTimer->setTimerType(Qt::PreciseTimer);
    connect(refreshTimer, &QTimer::timeout, this, &HearthstoneHandler::refreshLatestPackets);
}

HearthstoneHandler::~HearthstoneHandler()
{
    qInfo().noquote() << QStringLiteral("HearthstoneHandler::~HearthstoneHandler");
    // Still inside this class's destructor, so the gate change reaches our onAllowedChanged and
    // the players hear about the closing gate before the final close packets.
    setCaptureSource(nullptr);
    // A handler that never linked opened nothing for the players, and must not close it either:
    // discovery retries a refusing add-on every second.
    if (everLinked()) {
        sendStreamPacket(GameCaptureClosed, QByteArray());
        sendStreamPacket(AddonCaptureRemoved, QByteArray());
    }
    delete windowState;
    windowState = nullptr;
}

void HearthstoneHandler::connectToAddon()
{
    GameDataHandler::connectToAddon();
}

int HearthstoneHandler::gameType() const
{
    return HearthstoneGameType;
}

bool HearthstoneHandler::isGameProcess(const QString& executable) const
{
    return GameCaptureMark::isGameExecutable(executable);
}

// The whole name, compared as Windows compares file names, as the game's is (GameCaptureMark).
bool HearthstoneHandler::isAddonProcess(const QString& executable) const
{
    return executable.compare(AddonProcess, Qt::CaseInsensitive) == 0;
}

const HearthstoneHandler::HearthstoneWindowState* HearthstoneHandler::hearthstoneWindowState() const
{
    return dynamic_cast<const HearthstoneWindowState*>(windowState);
}

uint32_t HearthstoneHandler::lastDeckCodeTick()
{
    return deckCodeTick;
}

void HearthstoneHandler::setLastDeckCodeTick(uint32_t tick)
{
    deckCodeTick = tick;
}

// ---- Message intake -------------------------------------------------------------------------

void HearthstoneHandler::handleMessage(const char* text)
{
    messages->handleMessage(text);
}

void HearthstoneHandler::setMessagePath(std::unique_ptr<HearthstoneMessagePath> path)
{
    messages = std::move(path);
}

bool HearthstoneHandler::acceptTimestamp(int timestamp)
{
    if (timestamp < lastTimestamp) {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg time stamp is less than before");
        return false;
    }
    return true;
}

void HearthstoneHandler::acceptMessage()
{
    if (!messageReceived) {
        messageReceived = true;
        requestPluginStatus(allowed);
    }
}

void HearthstoneHandler::finishMessage(int msg, int timestamp, const QByteArray& text)
{
    lastTimestamp = timestamp;
    // Kept for a move of the capture: the state after the action is the one its cards used. A
    // game's start or end makes every card of the game before it stale.
    if (startsOrEndsGame(msg))
        forgetLatestPackets();
    else if (LatestCardPackets::familyOf(msg) != 0)
        latestPackets.remember(msg, text, currentWindow());
}

bool HearthstoneHandler::startsOrEndsGame(int msg)
{
    return msg == Family200StartMessage || msg == Family200EndMessage || msg == Family300StartMessage
        || msg == Family300EndMessage;
}

void HearthstoneHandler::requestPluginStatus(bool isOpened)
{
    // "Open" is only reported once the add-on has actually spoken.
    if (isOpened && !messageReceived)
        return;
    emit sglPluginStatusRequest(isOpened, GameTypeName);
}

void HearthstoneHandler::updateGameMode(int msg)
{
    switch (msg / 100) {
    case 1:
        break;
    case 2:
        gameMode = Family200;
        break;
    case 3:
        gameMode = Family300;
        break;
    default:
        gameMode = None;
        break;
    }
}

void HearthstoneHandler::endGame(int msg)
{
    // A game's end forgets its deck code and family.
    friendlyDeck.clear();
    gameMode = None;
    sendStreamPacket(msg == Family200EndMessage ? Family200End : Family300End, QByteArray());
}

// ---- Game state -----------------------------------------------------------------------------

void HearthstoneHandler::setGameWindow(bool fullScreen, int clientWidth, int clientHeight, int screenWidth,
                                       int screenHeight)
{
    HearthstoneWindowState* state = &ownWindowState();
    state->fullScreen = fullScreen;
    state->clientWidth = clientWidth;
    state->clientHeight = clientHeight;
    state->screenWidth = screenWidth;
    state->screenHeight = screenHeight;

    // Differences of two arbitrary ints need 33 bits; halved they fit an int again.
    offsetX = int((qint64(state->clientWidth) - state->screenWidth) / 2);
    offsetY = int((qint64(state->clientHeight) - state->screenHeight) / 2);
}

// ---- Stream payloads ------------------------------------------------------------------------

void HearthstoneHandler::sendDeckCode()
{
    if (friendlyDeck.isEmpty() || !addonSource)
        return;
    // The tick counter's wrap-around must not block sending: between() measures across it.
    const uint32_t now = TickClock::now();
    if (TickClock::between(deckCodeTick, now) < uint32_t(DeckCodeIntervalMs))
        return;
    deckCodeTick = now;
    messages->sendDeckCode();
}

// ---- Capture tracking -----------------------------------------------------------------------

void HearthstoneHandler::sltSceneItemAdd(const SourceInfo& source)
{
    if (source.isCapture() && isAddonProcess(source.executable) && source.showing && !addonSource) {
        const QString text = QStringLiteral("HearthstoneOfficialAddon is added, name is %1, name2 is %2")
                                 .arg(source.executable, source.name);
        qInfo().noquote() << text;
        addonSource = source.source;
        trackSource(addonSource);
    }
    GameDataHandler::sltSceneItemAdd(source);
}

void HearthstoneHandler::sltSceneItemRemove(const SourceInfo& source)
{
    // A null record must not "match" while nothing is tracked.
    if (source.isCapture() && addonSource && source.source == addonSource) {
        qInfo().noquote() << QStringLiteral("HearthstoneOfficialAddon removed");
        untrackSource(addonSource);
        addonSource = nullptr;
        sendStreamPacket(AddonCaptureRemoved, QByteArray());
    }
    GameDataHandler::sltSceneItemRemove(source);
}

void HearthstoneHandler::sltScenceItemDesPosChanged(const SourceInfo& source)
{
    // Kept by the base for the end of the pass, which re-sends the cards if the game's capture
    // moved.
    GameDataHandler::sltScenceItemDesPosChanged(source);
    if (source.isCapture() && source.showing && addonSource && source.source == addonSource) {
        qInfo().noquote() << QStringLiteral("HearthstoneOfficialAddon pos changed");
        sendDeckCode();
    }
}

void HearthstoneHandler::sltSceneItemNameChanged(const SourceInfo& source)
{
    if (source.isCapture()) {
        const QString current = windowExecutable(addonSource);
        if (isAddonProcess(source.executable) && source.showing && !isAddonProcess(current)) {
            const QString text = QStringLiteral("HearthstoneOfficialAddon name changed, name is %1, name2 is %2")
                                     .arg(source.executable, source.name);
            qInfo().noquote() << text;
            if (source.source != addonSource) {
                untrackSource(addonSource);
                addonSource = source.source;
                trackSource(addonSource);
            }
            sendDeckCode();
        }
    }
    GameDataHandler::sltSceneItemNameChanged(source);
}

void HearthstoneHandler::onLivingStateChanged(bool isLiving)
{
    GameDataHandler::onLivingStateChanged(isLiving);
}

LatestCardPackets::Window HearthstoneHandler::currentWindow() const
{
    LatestCardPackets::Window window;
    if (const HearthstoneWindowState* state = hearthstoneWindowState()) {
        window.known = true;
        window.fullScreen = state->fullScreen;
        window.clientWidth = state->clientWidth;
        window.clientHeight = state->clientHeight;
        window.screenWidth = state->screenWidth;
        window.screenHeight = state->screenHeight;
    }
    window.offsetX = offsetX;
    window.offsetY = offsetY;
    window.gameMode = gameMode;
    return window;
}

HearthstoneHandler::HearthstoneWindowState& HearthstoneHandler::ownWindowState()
{
    auto* state = dynamic_cast<HearthstoneWindowState*>(windowState);
    if (!state) {
        delete windowState;
        state = new HearthstoneWindowState;
        windowState = state;
    }
    return *state;
}

void HearthstoneHandler::restoreWindow(const LatestCardPackets::Window& window)
{
    if (window.known) {
        HearthstoneWindowState* state = &ownWindowState();
        state->fullScreen = window.fullScreen;
        state->clientWidth = window.clientWidth;
        state->clientHeight = window.clientHeight;
        state->screenWidth = window.screenWidth;
        state->screenHeight = window.screenHeight;
    } else {
        delete windowState;
        windowState = nullptr;
    }
    offsetX = window.offsetX;
    offsetY = window.offsetY;
    gameMode = GameMode(window.gameMode);
}

void HearthstoneHandler::resendLatestPackets()
{
    if (!allowed)
        return;
    if (latestPackets.isEmpty() && friendlyDeck.isEmpty())
        return;
    // Each packet is built from its own message with the window state its cards were converted
    // with, then the handler's own state is put back for the add-on's next message.
    const LatestCardPackets::Window current = currentWindow();
    for (const LatestCardPackets::Entry& entry : latestPackets.latest()) {
        if (entry.msg == 0)
            continue;
        restoreWindow(entry.window);
        messages->resend(entry.msg, entry.text);
    }
    restoreWindow(current);
    sendDeckCode();
}

void HearthstoneHandler::keepSentPacket(quint8* data, int len)
{
    if (!data || len < StreamHeaderSize)
        return;
    if (!latestPackets.rememberSent(data[1], reinterpret_cast<const char*>(data) + StreamHeaderSize,
                                    len - StreamHeaderSize))
        return;
    // The refresh is due an interval after the last card packet. Restarting the timer for every
    // packet would re-register it with the event loop at the add-on's pace; it runs on, and when
    // it fires early it waits out the rest.
    sinceCardPacket.start();
    if (!refreshTimer->isActive())
        refreshTimer->start(RefreshIntervalMs);
}

void HearthstoneHandler::refreshLatestPackets()
{
    // Started only after a card packet, so its clock runs.
    const qint64 quiet = sinceCardPacket.elapsed();
    if (quiet < RefreshIntervalMs) {
        refreshTimer->start(int(RefreshIntervalMs - quiet));
        return;
    }
    if (!allowed || gameMode == None)
        return;
    // Copied first: each packet sent is kept again (the same bytes) as it goes.
    const QVector<LatestCardPackets::Entry> latest = latestPackets.latest();
    for (const LatestCardPackets::Entry& entry : latest) {
        if (entry.sentType != 0)
            sendStreamPacket(entry.sentType, entry.sentPayload);
    }
    sendDeckCode();
}

void HearthstoneHandler::forgetLatestPackets()
{
    latestPackets.forget();
    refreshTimer->stop();
}

void HearthstoneHandler::onAllowedChanged(bool allowed)
{
    // From now on the module cannot know what the game does: nothing of it is sent again.
    if (!allowed)
        forgetLatestPackets();
    if (!captureSource)
        sendStreamPacket(GameCaptureClosed, QByteArray());
    requestPluginStatus(allowed);
    GameDataHandler::onAllowedChanged(allowed);
}
