/*
 * Turns the cards of one parsed message into what players draw, changing the JSON in place. A
 * message id selects a table row whose keys name the members holding cards. A card with an object
 * "rect" first gets its "id"; then its rect goes from game pixels to fractions of the client area,
 * and through the capture's placement to the canvas. Window size, offsets and game family are read
 * from the handler along the way, so they must be current before a conversion starts. Adding a
 * member can move its siblings, so pointers into an object must not be kept across an addition.
 */
#include "hearthstone/HearthstoneCardConverter.h"

#include "hearthstone/HearthstoneHandler.h"

#include <obs.h>

#include <QDebug>

#include <charconv>
#include <cstring>

using MessageJson::Name;

namespace {

// Columns: message id, packet type, card members, list or single card, deck code. Message 202 thus
// goes out as 0x11 with two lists of minions and no "deckCode"; the hand has one side only, hence
// its null key.
constexpr HearthstoneCardConverter::CardMessage CardMessages[] = {
    {HearthstoneHandler::Family200BoardMessage, HearthstoneHandler::Family200Board, {"friendlyMinion", "opponentMinion"}, true, false},
    {HearthstoneHandler::Family300BoardMessage, HearthstoneHandler::Family300Board, {"friendlyMinion", "opponentMinion"}, true, true},
    {HearthstoneHandler::PowersMessage, HearthstoneHandler::Powers, {"friendlyPower", "opponentPower"}, false, true},
    {HearthstoneHandler::WeaponsMessage, HearthstoneHandler::Weapons, {"friendlyWeapon", "opponentWeapon"}, false, true},
    {HearthstoneHandler::HandMessage, HearthstoneHandler::Hand, {"friendlyHand", nullptr}, true, true},
};

void setNumber(MessageJson::Value& object, Name name, double number, MessageJson::Allocator& allocator)
{
    MessageJson::Value value(number);
    MessageJson::set(object, name, value, allocator);
}

} // namespace

// Only the reference is kept and no game state is cached: when the handler puts an older window
// state back for a resend, conversions follow it. The handler must outlive this object.
HearthstoneCardConverter::HearthstoneCardConverter(const HearthstoneHandler& handler) : handler(handler)
{
}

const HearthstoneCardConverter::CardMessage* HearthstoneCardConverter::cardMessage(int msg)
{
    for (const CardMessage& entry : CardMessages) {
        if (entry.msg == msg)
            return &entry;
    }
    return nullptr;
}

void HearthstoneCardConverter::convertMessage(const CardMessage& message, Value& data, Allocator& allocator)
{
    for (const char* key : message.cardKeys) {
        if (!key)
            continue;
        const Name name(key, std::strlen(key));
        if (message.cardList)
            convertCardList(data, name, allocator);
        else
            convertCard(data, name, allocator);
    }
    addStreamInfo(data, allocator);
    if (message.deckCode)
        addDeckCode(data, allocator);
}

void HearthstoneCardConverter::handleCardId(Value& card, Allocator& allocator) const
{
    // A member read here that the card lacks is added as null: players see those nulls and may
    // rely on them.
    switch (handler.currentGameMode()) {
    case HearthstoneHandler::Family200: {
        const Value& goldenMember = MessageJson::member(card, "golden", allocator);
        // Taken as a bool at once, because adding a missing "cardId" below may move the member
        // this reference points to. Only JSON true counts: 1 or "true" leaves the card plain.
        const bool golden = goldenMember.IsTrue();
        const Value& cardId = MessageJson::member(card, "cardId", allocator);
        int number = 0;
        if (cardId.IsNumber())
            number = MessageJson::toInt(cardId, 0);
        char text[24];
        // An int needs at most 11 characters ("-2147483648"), so the conversion cannot fail and
        // "_gold" still fits. A cardId of 1234 gives "1234", or "1234_gold" when golden; a missing
        // or non-numeric one gives "0".
        char* end = std::to_chars(text, text + 12, number).ptr;
        if (golden) {
            std::memcpy(end, "_gold", 5);
            end += 5;
        }
        // The allocator makes this a copy, as the buffer is gone when the case ends.
        Value id(text, rapidjson::SizeType(end - text), allocator);
        MessageJson::set(card, "id", id, allocator);
        break;
    }
    case HearthstoneHandler::Family300: {
        const Value& name = MessageJson::member(card, "card", allocator);
        // Copied: a short text lives inside its member, which moves when "id" is added.
        Value id = name.IsString() ? Value(name.GetString(), name.GetStringLength(), allocator) : Value("");
        MessageJson::set(card, "id", id, allocator);
        break;
    }
    case HearthstoneHandler::None:
        // The card gets no "id" here, but the callers still convert its rect.
        qWarning().noquote() << QStringLiteral("HearthstoneHandler::handleCardId Unknown game mode");
        break;
    }
}

namespace {

// The rect's "x", "y", "w" and "h" (the last of each name), found in one walk.
struct RectMembers {
    MessageJson::Value* found[4] = {};

    // The pointers lead into the rect's own storage and hold only until a member is added, so this
    // is built right before use. Of a repeated name the last one is both read and written; earlier
    // ones keep their old values.
    explicit RectMembers(MessageJson::Value& rect)
    {
        for (auto it = rect.MemberBegin(); it != rect.MemberEnd(); ++it) {
            if (it->name.GetStringLength() != 1)
                continue;
            switch (it->name.GetString()[0]) {
            case 'x': found[0] = &it->value; break;
            case 'y': found[1] = &it->value; break;
            case 'w': found[2] = &it->value; break;
            case 'h': found[3] = &it->value; break;
            default: break;
            }
        }
    }

    int get(int i) const { return found[i] ? MessageJson::toInt(*found[i], 0) : 0; }

    // Writes the four values: over the members there are first, then the missing ones added
    // (adding may move the members).
    template <typename Number>
    void write(MessageJson::Value& rect, const Number (&numbers)[4], MessageJson::Allocator& allocator)
    {
        static constexpr MessageJson::Name names[4] = {"x", "y", "w", "h"};
        for (int i = 0; i < 4; ++i) {
            if (found[i])
                found[i]->Set(numbers[i]);
        }
        for (int i = 0; i < 4; ++i) {
            if (!found[i]) {
                MessageJson::Value value(numbers[i]);
                MessageJson::set(rect, names[i], value, allocator);
            }
        }
    }
};

} // namespace

void HearthstoneCardConverter::convertRect(Value& rect, const CapturePlacement& placement, Allocator& allocator)
{
    double fx = 0, fy = 0, fw = 0, fh = 0;
    if (!cardFractions(rect, fx, fy, fw, fh, allocator))
        return;
    QRectF placed;
    if (!placement.map(fx, fy, fw, fh, placed)) {
        // Cropped away: players see nothing of it, so it is sent like a card of unknown place.
        writeZeroRect(rect, allocator);
        return;
    }
    const double numbers[4] = {placed.left(), placed.top(), placed.width(), placed.height()};
    RectMembers(rect).write(rect, numbers, allocator);
}

void HearthstoneCardConverter::writeZeroRect(Value& rect, Allocator& allocator)
{
    const int zeros[4] = {0, 0, 0, 0};
    RectMembers(rect).write(rect, zeros, allocator);
}

bool HearthstoneCardConverter::cardFractions(Value& rect, double& fx, double& fy, double& fw, double& fh, Allocator& allocator)
{
    const HearthstoneHandler::HearthstoneWindowState* state = handler.hearthstoneWindowState();
    // The state is null while the handler holds no Hearthstone window state, as before the first
    // window report.
    if (!state || state->clientWidth <= 0 || state->clientHeight <= 0) {
        // Without the client size the fractions would be infinite or NaN, which JSON cannot carry
        // and players cannot place; all zeros says "position unknown".
        if (!unknownGeometryWarned) {
            // Stays set until beginMessage, so a hand of ten cards logs one line.
            unknownGeometryWarned = true;
            qWarning().noquote()
                << QStringLiteral("HearthstoneHandler::convertRect game window size unknown, card rect sent as 0");
        }
        writeZeroRect(rect, allocator);
        return false;
    }

    const RectMembers members(rect);
    const int x = members.get(0);
    const int y = members.get(1);
    const int w = members.get(2);
    const int h = members.get(3);

    // Fractions of the client area, which the capture's picture shows; widened so that extreme
    // coordinates cannot overflow the sum.
    const double clientWidth = state->clientWidth;
    const double clientHeight = state->clientHeight;
    // With a client width of 1920 and a screen width of 1600, setGameWindow makes the x offset
    // 160. A card at x 320 with w 192 then gets fx = (320 + 160) / 1920 = 0.25 and fw = 192 / 1920
    // = 0.1. The offsets shift positions, not sizes.
    fx = double(qint64(x) + handler.currentOffsetX()) / clientWidth;
    fy = double(qint64(y) + handler.currentOffsetY()) / clientHeight;
    fw = w / clientWidth;
    fh = h / clientHeight;
    return true;
}

void HearthstoneCardConverter::convertCardList(Value& data, Name key, Allocator& allocator)
{
    Value* cards = MessageJson::find(data, key);
    if (!cards || !cards->IsArray())
        return;

    const CapturePlacement placement = handler.placementOf(handler.trackedCaptureSource());
    for (auto it = cards->Begin(); it != cards->End();) {
        if (!it->IsObject()) {
            ++it;
            continue;
        }
        // Cards that are being played or drawn carry "showing"; players must not draw them.
        bool showing = false;
        bool rect = false;
        for (auto member = it->MemberBegin(); member != it->MemberEnd(); ++member) {
            const Value& name = member->name;
            // The member's presence decides, so "showing": false removes the card as well.
            if (name.GetStringLength() == 7 && std::memcmp(name.GetString(), "showing", 7) == 0)
                showing = true;
            else if (name.GetStringLength() == 4 && std::memcmp(name.GetString(), "rect", 4) == 0)
                rect = member->value.IsObject(); // the last "rect" counts
        }
        if (showing) {
            // Erase closes the gap and returns the position of the next card, so the loop must not
            // advance here. It also shortens the array, which is why End() is read anew each
            // round.
            it = cards->Erase(it);
            continue;
        }
        // Without an object "rect" the card stays as it came, with no "id" added either.
        if (rect) {
            // The card's members may move when identifiers are added; the rect is looked up again.
            handleCardId(*it, allocator);
            convertRect(*MessageJson::find(*it, "rect"), placement, allocator);
        }
        ++it;
    }
}

void HearthstoneCardConverter::convertCard(Value& data, Name key, Allocator& allocator)
{
    Value* card = MessageJson::find(data, key);
    // A single card is not dropped for "showing", unlike one in a list. The rect is checked before
    // handleCardId runs, so the lookup after it has a rect to find.
    if (!card || !card->IsObject() || !MessageJson::isObject(*card, "rect"))
        return;
    handleCardId(*card, allocator);
    convertRect(*MessageJson::find(*card, "rect"), handler.placementOf(handler.trackedCaptureSource()), allocator);
}

void HearthstoneCardConverter::addStreamInfo(Value& object, Allocator& allocator)
{
    obs_video_info video {};
    // Fails while libobs has no video set up; the payload then goes without "stream".
    if (!obs_get_video_info(&video))
        return;
    Value stream(rapidjson::kObjectType);
    Value width(int(video.base_width));
    Value height(int(video.base_height));
    Value version("20210916");
    MessageJson::set(stream, "width", width, allocator);
    MessageJson::set(stream, "height", height, allocator);
    MessageJson::set(stream, "version", version, allocator);
    MessageJson::set(object, "stream", stream, allocator);
}

void HearthstoneCardConverter::addDeckCode(Value& object, Allocator& allocator) const
{
    Value deckCode(rapidjson::kObjectType);
    const QString& friendlyDeck = handler.currentFriendlyDeck();
    obs_source_t* addonSource = handler.trackedAddonSource();
    // Both are needed for the contents; lacking either, "deckCode" is still added, as an empty
    // object.
    if (!friendlyDeck.isEmpty() && addonSource) {
        // The add-on's whole window, placed like a card that covers all of it.
        QRectF area;
        // The box 0, 0, 1, 1 is already in fractions, so neither client size nor offsets enter
        // here and the deck's area does not depend on a window report.
        handler.placementOf(addonSource).map(0, 0, 1, 1, area);
        Value rect(rapidjson::kObjectType);
        setNumber(rect, "x", area.x(), allocator);
        setNumber(rect, "y", area.y(), allocator);
        setNumber(rect, "w", area.width(), allocator);
        setNumber(rect, "h", area.height(), allocator);
        MessageJson::set(deckCode, "rect", rect, allocator);
        Value deck = MessageJson::fromQString(friendlyDeck, allocator);
        MessageJson::set(deckCode, "friendlyDeck", deck, allocator);
    }
    MessageJson::set(object, "deckCode", deckCode, allocator);
}
