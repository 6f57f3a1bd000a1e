#pragma once

#include "QtCardConverter.h"
#include "hearthstone/HearthstoneMessagePath.h"

#include <QJsonObject>

class HearthstoneHandler;

// The handler's message path as it was written on Qt's JSON classes (QJsonDocument parse, card
// conversion in QJsonObject, QJsonDocument compact write): the slower reference that the fuzz
// target, the message suite and the benchmarks compare the shipped PooledMessagePath with, byte
// for byte. Never part of the shipped library. Lives in the handler's thread.
class QtMessagePath : public HearthstoneMessagePath {
public:
    explicit QtMessagePath(HearthstoneHandler& handler);

    void handleMessage(const char* text) override;
    void resend(int msg, const QByteArray& text) override;
    void sendDeckCode() override;
    void handleCardId(QJsonObject& card) override { cards.handleCardId(card); }

private:
    void dispatch(int msg, QJsonObject& data);
    void parseGameWindow(QJsonObject& data);
    void sendData(quint8 type, const QJsonObject& data);

    HearthstoneHandler& handler;
    QtCardConverter cards;
};
