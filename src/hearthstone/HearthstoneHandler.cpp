#include "hearthstone/HearthstoneHandler.h"

#include "json/JsonHelper.h"
#include "platform/TickClock.h"

#include <obs.h>

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

#include <cstring>

namespace {

// Shared by every handler of the process: the deck-code rate limit is a property of the stream,
// not of one add-on connection, so a new handler inherits it. Touched on the module's thread only.
uint32_t deckCodeTick = 0;

const QString GameTypeName = QStringLiteral("hearthstone");
const QString GameProcess = QStringLiteral("Hearthstone.exe");
const QString AddonProcess = QStringLiteral("HearthstoneOfficialAddon.exe");

} // namespace

HearthstoneHandler::HearthstoneHandler(int port)
    : GameDataHandler(port), cards(*this)
{
    gameId = HearthstoneGameId;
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

// Whole names, compared as Windows compares file names: under Wine or Proton the window's class
// carries the executable's name in lower case ("hearthstone.exe").
bool HearthstoneHandler::isGameProcess(const QString& executable) const
{
    return executable.compare(GameProcess, Qt::CaseInsensitive) == 0;
}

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
    cards.beginMessage();

    QJsonObject envelope;
    const QByteArray bytes = text ? QByteArray::fromRawData(text, int(strlen(text))) : QByteArray();
    if (!JsonHelper::parseJsonObject(bytes, envelope)) {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg is not valid json string");
        return;
    }

    const int timestamp = JsonHelper::getJsonInt(envelope, QStringLiteral("tms"), 0);
    if (timestamp < lastTimestamp) {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg time stamp is less than before");
        return;
    }

    if (!messageReceived) {
        messageReceived = true;
        requestPluginStatus(allowed);
    }

    const int msg = JsonHelper::getJsonInt(envelope, QStringLiteral("msg"), 0);
    // Taken out of the envelope rather than copied: the data is then not shared, and the actions
    // change it in place instead of copying it at their first change.
    QJsonObject data;
    QJsonValue dat = envelope.take(QStringLiteral("dat"));
    if (dat.isObject()) {
        data = dat.toObject();
        dat = QJsonValue();
    } else {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg parse data failed");
    }

    // Before the action, so that 201 and 301 (which reset the mode) have the last word and the
    // card conversions use their own family's identifiers.
    updateGameMode(msg);
    dispatch(msg, data);
    lastTimestamp = timestamp;
    // Kept for a move of the capture: the state after the action is the one its cards used.
    if (msg == Family200EndMessage || msg == Family300EndMessage)
        latestPackets.forget();
    else if (LatestCardPackets::familyOf(msg) != 0)
        latestPackets.remember(msg, bytes, currentWindow());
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

void HearthstoneHandler::dispatch(int msg, QJsonObject& data)
{
    if (const HearthstoneCardConverter::CardMessage* message = HearthstoneCardConverter::cardMessage(msg)) {
        parseGameWindow(data);
        cards.convertMessage(*message, data);
        sendData(message->type, data);
        return;
    }

    switch (msg) {
    case GameWindowMessage:
        parseGameWindow(data);
        break;
    case Family200StartMessage:
        parseGameWindow(data);
        sendStreamPacket(Family200Start, QByteArray());
        break;
    case Family200EndMessage:
    case Family300EndMessage:
        // A game's end forgets its deck code and family.
        friendlyDeck.clear();
        gameMode = None;
        sendStreamPacket(msg == Family200EndMessage ? Family200End : Family300End, QByteArray());
        break;
    case Family300StartMessage:
        parseGameWindow(data);
        data.remove(QStringLiteral("gameWindow"));
        sendData(Family300Start, data);
        break;
    case DeckCodeMessage:
        friendlyDeck = JsonHelper::getJsonString(data, QStringLiteral("friendlyDeck"), QString());
        sendDeckCode();
        break;
    default:
        break;
    }
}

void HearthstoneHandler::sendData(quint8 type, const QJsonObject& data)
{
    sendStreamPacket(type, JsonHelper::jsonObjectToUtf8(data));
}

// ---- Game state -----------------------------------------------------------------------------

void HearthstoneHandler::parseGameWindow(QJsonObject& data)
{
    QJsonObject gameWindow;
    if (!JsonHelper::getJsonObject(data, QStringLiteral("gameWindow"), gameWindow))
        return;

    HearthstoneWindowState* state = &ownWindowState();
    // Every field is taken from this report alone: a key the add-on left out resets its field.
    state->fullScreen = JsonHelper::getJsonBool(gameWindow, QStringLiteral("fullScreen"), false);
    state->clientWidth = JsonHelper::getJsonInt(gameWindow, QStringLiteral("clientWidth"), 0);
    state->clientHeight = JsonHelper::getJsonInt(gameWindow, QStringLiteral("clientHeight"), 0);
    state->screenWidth = JsonHelper::getJsonInt(gameWindow, QStringLiteral("screenWidth"), 0);
    state->screenHeight = JsonHelper::getJsonInt(gameWindow, QStringLiteral("screenHeight"), 0);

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

    QJsonObject object;
    addStreamInfo(object);
    addDeckCode(object);
    sendData(DeckCodeUpdate, object);
}

// ---- Capture tracking -----------------------------------------------------------------------

void HearthstoneHandler::sltSceneItemAdd(const SourceInfo& source)
{
    notifiedPass = source.pass;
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
    notifiedPass = source.pass;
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
    notifiedPass = source.pass;
    GameDataHandler::sltScenceItemDesPosChanged(source);
    if (source.isCapture() && source.showing && addonSource && source.source == addonSource) {
        qInfo().noquote() << QStringLiteral("HearthstoneOfficialAddon pos changed");
        sendDeckCode();
    }
    // The players' zones follow the game's picture at once, not at the add-on's next message.
    // (A capture that moved and stopped showing the game in the same pass is dropped by the
    // notification that follows; nothing is re-sent for it.)
    if (captureSource && source.source == captureSource && showsGame(source))
        resendLatestPackets();
}

void HearthstoneHandler::sltSceneItemNameChanged(const SourceInfo& source)
{
    notifiedPass = source.pass;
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

void HearthstoneHandler::setCaptureSource(obs_source_t* source)
{
    obs_source_t* previous = captureSource;
    GameDataHandler::setCaptureSource(source);
    // Another capture took over within the pass (a scene switch): its picture lies elsewhere.
    if (previous && source && source != previous)
        resendLatestPackets();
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
    if (!allowed || resentPass == notifiedPass)
        return;
    resentPass = notifiedPass;
    if (latestPackets.isEmpty() && friendlyDeck.isEmpty())
        return;
    // Each packet is built from its own message with the window state its cards were converted
    // with, then the handler's own state is put back for the add-on's next message.
    const LatestCardPackets::Window current = currentWindow();
    for (const LatestCardPackets::Entry& entry : latestPackets.latest()) {
        QJsonObject envelope;
        if (!JsonHelper::parseJsonObject(entry.text, envelope))
            continue;
        QJsonObject data = envelope.value(QStringLiteral("dat")).toObject();
        envelope = QJsonObject();
        restoreWindow(entry.window);
        cards.beginMessage();
        dispatch(entry.msg, data);
    }
    restoreWindow(current);
    sendDeckCode();
}

void HearthstoneHandler::onAllowedChanged(bool allowed)
{
    if (!captureSource)
        sendStreamPacket(GameCaptureClosed, QByteArray());
    requestPluginStatus(allowed);
    GameDataHandler::onAllowedChanged(allowed);
}
