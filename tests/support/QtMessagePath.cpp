/*
 * Takes an add-on message from JSON text to stream packets: the text is parsed, its timestamp put
 * to the handler, its "dat" object detached and then dispatched by message number. Fresh messages
 * and resends share that dispatch, which converts cards or runs another action. Game mode, window
 * and deck live in the handler, where the card conversion reads them, so they have to be updated
 * before it runs.
 */
#include "QtMessagePath.h"

#include "hearthstone/HearthstoneCardConverter.h"
#include "hearthstone/HearthstoneHandler.h"
#include "json/JsonHelper.h"

#include <QDebug>
#include <QJsonValue>

#include <cstring>

QtMessagePath::QtMessagePath(HearthstoneHandler& handler) : handler(handler), cards(handler)
{
}

void QtMessagePath::handleMessage(const char* text)
{
    cards.beginMessage();

    QJsonObject envelope;
    // The array only points into `text`, so it is valid no longer than the caller's buffer; null
    // becomes an empty array, which is no JSON object.
    const QByteArray bytes = text ? QByteArray::fromRawData(text, int(strlen(text))) : QByteArray();
    if (!JsonHelper::parseJsonObject(bytes, envelope)) {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg is not valid json string");
        return;
    }

    const int timestamp = JsonHelper::getJsonInt(envelope, QStringLiteral("tms"), 0);
    if (!handler.acceptTimestamp(timestamp))
        return;
    handler.acceptMessage();

    const int msg = JsonHelper::getJsonInt(envelope, QStringLiteral("msg"), 0);
    // Taken out of the envelope rather than copied: the data is then not shared, and the actions
    // change it in place instead of copying it at their first change.
    QJsonObject data;
    QJsonValue dat = envelope.take(QStringLiteral("dat"));
    if (dat.isObject()) {
        data = dat.toObject();
        // Drops the second reference, leaving `data` as sole owner.
        dat = QJsonValue();
    } else {
        // Not fatal: the message is still dispatched with empty data.
        qWarning().noquote() << QStringLiteral("HearthstoneMsg parse data failed");
    }

    // Before the dispatch, because the card ids are built by the handler's current mode.
    handler.updateGameMode(msg);
    dispatch(msg, data);
    handler.finishMessage(msg, timestamp, bytes);
}

// Skips the timestamp check, the mode update and finishMessage, so an old message is converted
// with the handler's present state.
void QtMessagePath::resend(int msg, const QByteArray& text)
{
    QJsonObject envelope;
    if (!JsonHelper::parseJsonObject(text, envelope))
        return;
    QJsonObject data = envelope.value(QStringLiteral("dat")).toObject();
    envelope = QJsonObject();
    cards.beginMessage();
    dispatch(msg, data);
}

void QtMessagePath::dispatch(int msg, QJsonObject& data)
{
    // convertMessage dereferences this lookup unchecked, so only ids found here may reach it.
    if (HearthstoneCardConverter::cardMessage(msg)) {
        // Card positions are divided by the client size: x 480 with offset 0 in a 1920 wide client
        // is 0.25.
        parseGameWindow(data);
        cards.convertMessage(msg, data);
        sendData(HearthstoneCardConverter::cardMessage(msg)->type, data);
        return;
    }

    switch (msg) {
    case HearthstoneHandler::GameWindowMessage:
        parseGameWindow(data);
        break;
    case HearthstoneHandler::Family200StartMessage:
        parseGameWindow(data);
        handler.sendStreamPacket(HearthstoneHandler::Family200Start, QByteArray());
        break;
    case HearthstoneHandler::Family200EndMessage:
    case HearthstoneHandler::Family300EndMessage:
        handler.endGame(msg);
        break;
    case HearthstoneHandler::Family300StartMessage:
        parseGameWindow(data);
        // Already read above; the packet carries only the remaining members.
        data.remove(QStringLiteral("gameWindow"));
        sendData(HearthstoneHandler::Family300Start, data);
        break;
    case HearthstoneHandler::DeckCodeMessage:
        // Stored first, since addDeckCode reads the deck back from the handler.
        handler.setFriendlyDeck(JsonHelper::getJsonString(data, QStringLiteral("friendlyDeck"), QString()));
        handler.sendDeckCode();
        break;
    default:
        break;
    }
}

// Without a "gameWindow" the handler's earlier window stays in force; a missing size inside one is
// passed on as 0.
void QtMessagePath::parseGameWindow(QJsonObject& data)
{
    QJsonObject gameWindow;
    if (!JsonHelper::getJsonObject(data, QStringLiteral("gameWindow"), gameWindow))
        return;
    handler.setGameWindow(JsonHelper::getJsonBool(gameWindow, QStringLiteral("fullScreen"), false),
                          JsonHelper::getJsonInt(gameWindow, QStringLiteral("clientWidth"), 0),
                          JsonHelper::getJsonInt(gameWindow, QStringLiteral("clientHeight"), 0),
                          JsonHelper::getJsonInt(gameWindow, QStringLiteral("screenWidth"), 0),
                          JsonHelper::getJsonInt(gameWindow, QStringLiteral("screenHeight"), 0));
}

void QtMessagePath::sendDeckCode()
{
    QJsonObject object;
    cards.addStreamInfo(object);
    cards.addDeckCode(object);
    sendData(HearthstoneHandler::DeckCodeUpdate, object);
}

void QtMessagePath::sendData(quint8 type, const QJsonObject& data)
{
    handler.sendStreamPacket(type, JsonHelper::jsonObjectToUtf8(data));
}
