#pragma once

#include "hearthstone/HearthstoneCardConverter.h"
#include "hearthstone/HearthstoneMessagePath.h"
#include "json/MessageJsonParser.h"
#include "json/MessageJsonWriter.h"

class HearthstoneHandler;

// The handler's message path on RapidJSON values: each message is parsed into a memory pool that
// the next message reuses, its cards are converted in place, and the payload is written into a
// buffer that keeps its capacity, byte for byte as Qt's JSON classes would write it. Lives in the
// handler's thread.
class PooledMessagePath : public HearthstoneMessagePath {
public:
    explicit PooledMessagePath(HearthstoneHandler& handler);

    void handleMessage(const char* text) override;
    void resend(int msg, const QByteArray& text) override;
    void sendDeckCode() override;
    void handleCardId(QJsonObject& card) override;

private:
    using Value = MessageJson::Value;

    void dispatch(int msg, Value& data);
    void parseGameWindow(const Value& data);
    void send(quint8 type, const Value& data);

    HearthstoneHandler& handler;
    HearthstoneCardConverter cards;
    MessageJson::Parser parser;
    MessageJson::Writer writer;
    QByteArray payload;
};
