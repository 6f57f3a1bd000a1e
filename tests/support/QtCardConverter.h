#pragma once

#include "scene/CapturePlacement.h"

#include <QJsonObject>
#include <QRectF>
#include <QString>

#include <QtGlobal>

class HearthstoneHandler;

// The handler's card conversion as it was written on Qt's JSON classes, kept as the reference
// that the shipped conversion (HearthstoneCardConverter, on the pooled values) is compared with
// byte for byte. Game pixels into canvas fractions through the capture's placement, an "id" for
// each card by game family, and the "stream" and "deckCode" members. Lives in the handler's
// thread.
class QtCardConverter {
public:
    explicit QtCardConverter(const HearthstoneHandler& handler);

    void beginMessage() { unknownGeometryWarned = false; }
    void convertMessage(int msg, QJsonObject& data);

    void handleCardId(QJsonObject& card) const;
    void convertRect(QJsonObject& rect, const CapturePlacement& placement);
    void convertCardList(QJsonObject& data, const QString& key);
    void convertCard(QJsonObject& data, const QString& key);

    static void addStreamInfo(QJsonObject& object);
    void addDeckCode(QJsonObject& object) const;

private:
    bool cardFractions(QJsonObject& rect, double& fx, double& fy, double& fw, double& fh);
    static void writeZeroRect(QJsonObject& rect);

    const HearthstoneHandler& handler;
    bool unknownGeometryWarned = false;
};
