/*
 * Turns one message of the add-on into state changes in the handler and, for the ids that carry a
 * payload, an outgoing stream packet. A message is parsed into the parser's pool, its "dat" object
 * is changed in place by the card converter, and the writer fills the shared payload buffer that
 * the handler sends. The parser, its allocator and that buffer are reused by each entry point, so
 * a value from an earlier parse must not be held across a later one.
 */
#include "hearthstone/PooledMessagePath.h"

#include "hearthstone/HearthstoneHandler.h"
#include "json/JsonHelper.h"

#include <QDebug>

#include <cstring>

// The handler is kept by reference, here and for the converter, so it has to outlive this path.
PooledMessagePath::PooledMessagePath(HearthstoneHandler& handler) : handler(handler), cards(handler)
{
}

void PooledMessagePath::handleMessage(const char* text)
{
    cards.beginMessage();

    // Null text counts as length zero, which keeps strlen from reading through a null pointer.
    const size_t length = text ? std::strlen(text) : 0;
    if (!parser.parse(text, length)) {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg is not valid json string");
        return;
    }
    Value& envelope = parser.root();

    // A missing, fractional or non-numeric "tms" reads as 0 and is still put to the handler. The
    // check comes before the game mode, window and deck are touched, so a refused message leaves
    // those as they were.
    const int timestamp = MessageJson::getInt(envelope, "tms", 0);
    if (!handler.acceptTimestamp(timestamp))
        return;
    handler.acceptMessage();

    const int msg = MessageJson::getInt(envelope, "msg", 0);
    Value empty(rapidjson::kObjectType);
    // With duplicate keys the last one counts: find walks the members from the end. If that last
    // "dat" is not an object, an empty one stands in and the message is still dispatched, so a 200
    // start still sends its packet.
    Value* data = MessageJson::find(envelope, "dat");
    if (!data || !data->IsObject()) {
        qWarning().noquote() << QStringLiteral("HearthstoneMsg parse data failed");
        data = &empty;
    }

    // Before the action, so that 201 and 301 (which reset the mode) have the last word and the
    // card conversions use their own family's identifiers.
    handler.updateGameMode(msg);
    dispatch(msg, *data);
    // The bytes are wrapped, not copied, and belong to the caller; whoever keeps them past this
    // call needs a deep copy, as LatestCardPackets::remember makes.
    handler.finishMessage(msg, timestamp, QByteArray::fromRawData(text, int(length)));
}

void PooledMessagePath::resend(int msg, const QByteArray& text)
{
    // The timestamp check, game mode update and finishMessage are left out here, since the message
    // went through them when it first came.
    if (!parser.parse(text.constData(), size_t(text.size())))
        return;
    Value empty(rapidjson::kObjectType);
    Value* data = MessageJson::find(parser.root(), "dat");
    if (!data || !data->IsObject())
        data = &empty;
    cards.beginMessage();
    dispatch(msg, *data);
}

void PooledMessagePath::dispatch(int msg, Value& data)
{
    MessageJson::Allocator& allocator = parser.allocator();
    if (const HearthstoneCardConverter::CardMessage* message = HearthstoneCardConverter::cardMessage(msg)) {
        // The window is read before the cards are converted, because the conversion depends on the
        // window state.
        parseGameWindow(data);
        cards.convertMessage(*message, data, allocator);
        send(message->type, data);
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
        // Only after the window was read: the removal erases each member of that name, and what
        // remains of the data is the packet's payload.
        MessageJson::remove(data, "gameWindow");
        send(HearthstoneHandler::Family300Start, data);
        break;
    case HearthstoneHandler::DeckCodeMessage: {
        const Value* deck = MessageJson::find(data, "friendlyDeck");
        // A missing or non-text deck becomes a null QString, replacing the deck from before.
        handler.setFriendlyDeck(deck && deck->IsString() ? MessageJson::toQString(*deck) : QString());
        handler.sendDeckCode();
        break;
    }
    default:
        break;
    }
}

void PooledMessagePath::parseGameWindow(const Value& data)
{
    // Without a window object the handler keeps the window it had.
    const Value* gameWindow = MessageJson::find(data, "gameWindow");
    if (!gameWindow || !gameWindow->IsObject())
        return;
    // Every field is taken from this report alone: a key the add-on left out resets its field.
    handler.setGameWindow(MessageJson::getBool(*gameWindow, "fullScreen", false),
                          MessageJson::getInt(*gameWindow, "clientWidth", 0),
                          MessageJson::getInt(*gameWindow, "clientHeight", 0),
                          MessageJson::getInt(*gameWindow, "screenWidth", 0),
                          MessageJson::getInt(*gameWindow, "screenHeight", 0));
}

void PooledMessagePath::sendDeckCode()
{
    // Its own values in the pool: the deck code goes out between messages, or inside one after
    // its data was used.
    Value object(rapidjson::kObjectType);
    MessageJson::Allocator& allocator = parser.allocator();
    HearthstoneCardConverter::addStreamInfo(object, allocator);
    cards.addDeckCode(object, allocator);
    send(HearthstoneHandler::DeckCodeUpdate, object);
}

void PooledMessagePath::send(quint8 type, const Value& data)
{
    // The buffer is overwritten by the next send or handleCardId, so its contents hold only until
    // then.
    writer.write(data, payload, &parser);
    handler.sendStreamPacket(type, payload);
}

void PooledMessagePath::handleCardId(QJsonObject& card)
{
    // Through text: the Qt object is written, read into this path's values, given its
    // identifier and read back.
    const QByteArray text = JsonHelper::jsonObjectToUtf8(card);
    // Replaces the values of the message parsed before. On failure the card stays unchanged.
    if (!parser.parse(text.constData(), size_t(text.size())))
        return;
    cards.handleCardId(parser.root(), parser.allocator());
    writer.write(parser.root(), payload, &parser);
    JsonHelper::parseJsonObject(payload, card);
}
