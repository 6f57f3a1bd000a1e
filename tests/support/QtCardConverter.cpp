#include "QtCardConverter.h"

#include "hearthstone/HearthstoneCardConverter.h"
#include "hearthstone/HearthstoneHandler.h"
#include "json/JsonHelper.h"

#include <obs.h>

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>


QtCardConverter::QtCardConverter(const HearthstoneHandler& handler) : handler(handler)
{
}

void QtCardConverter::convertMessage(int msg, QJsonObject& data)
{
    // The card messages are the shipped table's: which members carry cards is not compared.
    const HearthstoneCardConverter::CardMessage& message = *HearthstoneCardConverter::cardMessage(msg);
    for (const char* key : message.cardKeys) {
        if (!key)
            continue;
        if (message.cardList)
            convertCardList(data, QString::fromLatin1(key));
        else
            convertCard(data, QString::fromLatin1(key));
    }
    addStreamInfo(data);
    if (message.deckCode)
        addDeckCode(data);
}

void QtCardConverter::handleCardId(QJsonObject& card) const
{
    // The non-const operator[] adds a missing member as null; players see those nulls and may
    // rely on them, so the reads stay this way.
    switch (handler.currentGameMode()) {
    case HearthstoneHandler::Family200: {
        const bool golden = card[QStringLiteral("golden")].toBool(false);
        const QJsonValue cardId = card[QStringLiteral("cardId")];
        const int number = cardId.isDouble() ? cardId.toInt(0) : 0;
        QString id = QString::number(number);
        if (golden)
            id += QStringLiteral("_gold");
        card[QStringLiteral("id")] = id;
        break;
    }
    case HearthstoneHandler::Family300:
        card[QStringLiteral("id")] = card[QStringLiteral("card")].toString();
        break;
    case HearthstoneHandler::None:
        qWarning().noquote() << QStringLiteral("HearthstoneHandler::handleCardId Unknown game mode");
        break;
    }
}

void QtCardConverter::convertRect(QJsonObject& rect, const CapturePlacement& placement)
{
    double fx = 0, fy = 0, fw = 0, fh = 0;
    if (!cardFractions(rect, fx, fy, fw, fh))
        return;
    QRectF placed;
    if (!placement.map(fx, fy, fw, fh, placed)) {
        // Cropped away: players see nothing of it, so it is sent like a card of unknown place.
        writeZeroRect(rect);
        return;
    }
    rect[QStringLiteral("x")] = placed.left();
    rect[QStringLiteral("y")] = placed.top();
    rect[QStringLiteral("w")] = placed.width();
    rect[QStringLiteral("h")] = placed.height();
}

void QtCardConverter::writeZeroRect(QJsonObject& rect)
{
    rect[QStringLiteral("x")] = 0;
    rect[QStringLiteral("y")] = 0;
    rect[QStringLiteral("w")] = 0;
    rect[QStringLiteral("h")] = 0;
}

bool QtCardConverter::cardFractions(QJsonObject& rect, double& fx, double& fy, double& fw, double& fh)
{
    const HearthstoneHandler::HearthstoneWindowState* state = handler.hearthstoneWindowState();
    if (!state || state->clientWidth <= 0 || state->clientHeight <= 0) {
        // Without the client size the fractions would be infinite or NaN, which JSON cannot carry
        // and players cannot place; all zeros says "position unknown".
        if (!unknownGeometryWarned) {
            unknownGeometryWarned = true;
            qWarning().noquote()
                << QStringLiteral("HearthstoneHandler::convertRect game window size unknown, card rect sent as 0");
        }
        writeZeroRect(rect);
        return false;
    }

    const int x = JsonHelper::getJsonInt(rect, QStringLiteral("x"), 0);
    const int y = JsonHelper::getJsonInt(rect, QStringLiteral("y"), 0);
    const int w = JsonHelper::getJsonInt(rect, QStringLiteral("w"), 0);
    const int h = JsonHelper::getJsonInt(rect, QStringLiteral("h"), 0);

    // Fractions of the client area, which the capture's picture shows; widened so that extreme
    // coordinates cannot overflow the sum.
    const double clientWidth = state->clientWidth;
    const double clientHeight = state->clientHeight;
    fx = double(qint64(x) + handler.currentOffsetX()) / clientWidth;
    fy = double(qint64(y) + handler.currentOffsetY()) / clientHeight;
    fw = w / clientWidth;
    fh = h / clientHeight;
    return true;
}

namespace {

// Moves the object out of a member (leaving null there) so that its one owner changes it in
// place; a copy that shared it would copy the whole object at its first change. The caller puts
// the object back, changed or not.
QJsonObject takeObject(QJsonValueRef slot)
{
    QJsonObject object = slot.toObject();
    slot = QJsonValue();
    return object;
}

} // namespace

void QtCardConverter::convertCardList(QJsonObject& data, const QString& key)
{
    if (!data.value(key).isArray())
        return;
    // Moved out, like the cards and rectangles below, and stored back at the end.
    QJsonArray cards;
    {
        QJsonValueRef slot = data[key];
        cards = slot.toArray();
        slot = QJsonValue();
    }

    const CapturePlacement placement = handler.placementOf(handler.trackedCaptureSource());
    for (int i = 0; i < cards.size();) {
        if (!cards.at(i).isObject()) {
            ++i;
            continue;
        }
        // Cards that are being played or drawn carry "showing"; players must not draw them.
        if (cards.at(i).toObject().contains(QStringLiteral("showing"))) {
            cards.removeAt(i);
            continue;
        }
        if (cards.at(i).toObject().value(QStringLiteral("rect")).isObject()) {
            QJsonObject card = takeObject(cards[i]);
            QJsonObject rect = takeObject(card[QStringLiteral("rect")]);
            handleCardId(card);
            convertRect(rect, placement);
            card[QStringLiteral("rect")] = rect;
            cards[i] = card;
        }
        ++i;
    }
    data[key] = cards;
}

void QtCardConverter::convertCard(QJsonObject& data, const QString& key)
{
    if (!data.value(key).toObject().value(QStringLiteral("rect")).isObject())
        return;

    QJsonObject card = takeObject(data[key]);
    QJsonObject rect = takeObject(card[QStringLiteral("rect")]);
    handleCardId(card);
    convertRect(rect, handler.placementOf(handler.trackedCaptureSource()));
    card[QStringLiteral("rect")] = rect;
    data[key] = card;
}

void QtCardConverter::addStreamInfo(QJsonObject& object)
{
    obs_video_info video {};
    if (!obs_get_video_info(&video))
        return;
    QJsonObject stream;
    stream[QStringLiteral("width")] = int(video.base_width);
    stream[QStringLiteral("height")] = int(video.base_height);
    stream[QStringLiteral("version")] = QStringLiteral("20210916");
    object[QStringLiteral("stream")] = stream;
}

void QtCardConverter::addDeckCode(QJsonObject& object) const
{
    QJsonObject deckCode;
    const QString friendlyDeck = handler.currentFriendlyDeck();
    obs_source_t* addonSource = handler.trackedAddonSource();
    if (!friendlyDeck.isEmpty() && addonSource) {
        // The add-on's whole window, placed like a card that covers all of it.
        QRectF area;
        handler.placementOf(addonSource).map(0, 0, 1, 1, area);
        QJsonObject rect;
        rect[QStringLiteral("x")] = area.x();
        rect[QStringLiteral("y")] = area.y();
        rect[QStringLiteral("w")] = area.width();
        rect[QStringLiteral("h")] = area.height();
        deckCode[QStringLiteral("rect")] = rect;
        deckCode[QStringLiteral("friendlyDeck")] = friendlyDeck;
    }
    object[QStringLiteral("deckCode")] = deckCode;
}
