/*
 * Rebuilds what the game window shows after a given message by replaying the recorded messages
 * from the first one. A message may report a new window, clear the cards or replace the card lists
 * that belong to its id; rectangles are moved into client-area pixels as they are read. The lists
 * are then joined in drawing order and coloured by position. The result is a plain value that
 * toJson() writes and fromJson() reads back, and the message list is the only state kept between
 * calls.
 */
#include "GamePicture.h"

#include "SampleGame.h"

#include <QJsonArray>

namespace {

// The members that hold cards, in the order the picture draws them: the board first, the hand
// last and on top, as the game does.
struct CardMember {
    const char* key;
    bool array;
};
// stateAt() draws from this table alone, so a member that membersOf() names has to be listed here
// too, or its cards would be stored but not shown.
constexpr CardMember CardMembers[] = {
    {"opponentMinion", true}, {"friendlyMinion", true},  {"opponentPower", false}, {"friendlyPower", false},
    {"opponentWeapon", false}, {"friendlyWeapon", false}, {"friendlyHand", true},
};

// The members each message id replaces.
QStringList membersOf(int msg)
{
    // An id that is not listed leaves the cards as they were. 302 is such a case: packetTypeOf()
    // gives it a packet type, but it replaces no cards.
    switch (msg) {
    case 202:
    case 303: return {QStringLiteral("friendlyMinion"), QStringLiteral("opponentMinion")};
    case 304: return {QStringLiteral("friendlyPower"), QStringLiteral("opponentPower")};
    case 305: return {QStringLiteral("friendlyWeapon"), QStringLiteral("opponentWeapon")};
    case 306: return {QStringLiteral("friendlyHand")};
    default: return {};
    }
}

// Anything but a number counts as 0, a missing member included, and fractions are cut towards
// zero: 12.9 gives 12.
int intOf(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? int(value.toDouble()) : 0;
}

// The identifier a player sees: the card number with "_gold" for a golden one (2xx family), the
// card name (3xx family).
QString idOf(const QJsonObject& card, int family)
{
    // The family is the hundreds digit of the message id. In family 2 a card without a number
    // becomes "0", and card 59660 with golden set becomes "59660_gold".
    if (family == 2) {
        const QJsonValue number = card.value(QStringLiteral("cardId"));
        const QString text = QString::number(number.isDouble() ? qint64(number.toDouble()) : 0);
        return card.value(QStringLiteral("golden")).toBool(false) ? text + QStringLiteral("_gold") : text;
    }
    if (family == 3)
        return card.value(QStringLiteral("card")).toString();
    return QString();
}

// The screen frame is centred in the client area: a client width of 1920 and a screen width of
// 1440 give an offset of 240. While no window is known all four sizes are 0, and so are the
// offsets.
struct Window {
    int clientWidth = 0, clientHeight = 0, screenWidth = 0, screenHeight = 0;
    int offsetX() const { return (clientWidth - screenWidth) / 2; }
    int offsetY() const { return (clientHeight - screenHeight) / 2; }
};

// Accepts a list of cards or a single card object, and returns an empty list for a missing member.
QList<GamePictureCard> cardsOf(const QJsonObject& data, const QString& key, const Window& window, int family)
{
    QList<QJsonObject> cards;
    const QJsonValue value = data.value(key);
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            if (element.isObject() && !element.toObject().contains(QStringLiteral("showing")))
                cards.append(element.toObject());
    } else if (value.isObject()) {
        cards.append(value.toObject());
    }
    QList<GamePictureCard> result;
    for (const QJsonObject& card : cards) {
        const QJsonValue rect = card.value(QStringLiteral("rect"));
        if (!rect.isObject())
            continue;
        const QJsonObject r = rect.toObject();
        GamePictureCard box;
        box.key = key;
        // Counts the cards kept so far: if the second of three has no rectangle, the third gets
        // index 1.
        box.index = result.size();
        box.id = idOf(card, family);
        box.box = QRect(intOf(r, "x") + window.offsetX(), intOf(r, "y") + window.offsetY(), intOf(r, "w"), intOf(r, "h"));
        result.append(box);
    }
    return result;
}

} // namespace

// On failure the messages loaded earlier stay in place. The delays of the sample are not kept.
bool GamePicture::loadSample(const QString& path, QString* error)
{
    const QList<SampleMessage> sample = SampleGame::load(path, error);
    if (sample.isEmpty())
        return false;
    messages.clear();
    for (const SampleMessage& entry : sample)
        messages.append(entry.message);
    return true;
}

GamePictureState GamePicture::stateAt(int step) const
{
    GamePictureState state;
    Window window;
    QMap<QString, QList<GamePictureCard>> shown;
    // With 10 messages a step of 50 becomes 9; a step of -1 stays -1, and the replay loop does not
    // run.
    const int last = qMin(step, int(messages.size()) - 1);
    for (int i = 0; i <= last; ++i) {
        const QJsonObject& message = messages.at(i);
        const int msg = intOf(message, "msg");
        const QJsonObject data = message.value(QStringLiteral("dat")).toObject();
        const QJsonValue gameWindow = data.value(QStringLiteral("gameWindow"));
        // The window is taken over before the cards of the same message are read, so they get the
        // new offset. Cards from earlier messages keep the offset they were read with.
        if (gameWindow.isObject()) {
            const QJsonObject w = gameWindow.toObject();
            window = {intOf(w, "clientWidth"), intOf(w, "clientHeight"), intOf(w, "screenWidth"), intOf(w, "screenHeight")};
        }
        if (msg == 200 || msg == 201 || msg == 300 || msg == 301)
            shown.clear();
        // The list is replaced even when the message lacks the member, which then has no cards.
        for (const QString& key : membersOf(msg))
            shown.insert(key, cardsOf(data, key, window, msg / 100));
    }
    // Before any window is reported the picture takes the first one the game will report, so a
    // capture has its size from the start.
    for (int i = last + 1; window.clientWidth == 0 && i < messages.size(); ++i) {
        const QJsonValue gameWindow = messages.at(i).value(QStringLiteral("dat")).toObject().value(QStringLiteral("gameWindow"));
        if (gameWindow.isObject()) {
            const QJsonObject w = gameWindow.toObject();
            window = {intOf(w, "clientWidth"), intOf(w, "clientHeight"), intOf(w, "screenWidth"), intOf(w, "screenHeight")};
        }
    }
    state.step = last;
    state.clientWidth = window.clientWidth;
    state.clientHeight = window.clientHeight;
    state.screenWidth = window.screenWidth;
    state.screenHeight = window.screenHeight;
    for (const CardMember& member : CardMembers)
        state.cards.append(shown.value(QLatin1String(member.key)));
    // The position runs on across members: after two opponent minions the first friendly one has
    // position 2. A card's colour can therefore change from one step to the next.
    for (int i = 0; i < state.cards.size(); ++i)
        state.cards[i].colour = colourFor(i);
    return state;
}

int GamePicture::nextStepFor(quint8 packetType, int from) const
{
    // The search starts after `from`, so passing the result back in finds the next match.
    for (int i = qMax(from + 1, 0); i < messages.size(); ++i)
        if (packetTypeOf(intOf(messages.at(i), "msg")) == packetType)
            return i;
    return -1;
}

quint8 GamePicture::packetTypeOf(int msg)
{
    switch (msg) {
    case 200: return 0x10;
    case 202: return 0x11;
    case 201: return 0x1F;
    case 300: return 0x20;
    case 302: return 0x21;
    case 303: return 0x22;
    case 304: return 0x23;
    case 305: return 0x24;
    case 306: return 0x25;
    case 301: return 0x2F;
    default: return 0;
    }
}

quint32 GamePicture::colourFor(int position)
{
    // Bright, saturated and far apart from each other, from the window's greys and from the
    // marked box's magenta; beyond the table the same hues come again, darker.
    static constexpr quint32 Palette[] = {
        0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231, 0x42d4f4, 0x911eb4, 0xbfef45,
        0xfabed4, 0x469990, 0xdcbeff, 0x9a6324, 0xfffac8, 0x800000, 0xaaffc3, 0x000075,
    };
    constexpr int Size = int(sizeof(Palette) / sizeof(Palette[0]));
    const quint32 colour = Palette[position % Size];
    if ((position / Size) % 2 == 0)
        return colour;
    // Halves the channels and lifts them by 0x20. The mask drops the bit that a channel shifts
    // into its neighbour, and 0x7f + 0x20 stays within one byte. At position 16, 0xe6194b becomes
    // 0x932c45.
    return ((colour >> 1) & 0x7f7f7f) + 0x202020;
}

QJsonObject GamePictureState::toJson() const
{
    QJsonArray list;
    for (const GamePictureCard& card : cards) {
        list.append(QJsonObject {
            {QStringLiteral("key"), card.key},
            {QStringLiteral("index"), card.index},
            {QStringLiteral("id"), card.id},
            {QStringLiteral("box"), QJsonObject {{QStringLiteral("x"), card.box.x()}, {QStringLiteral("y"), card.box.y()},
                                                 {QStringLiteral("w"), card.box.width()}, {QStringLiteral("h"), card.box.height()}}},
            {QStringLiteral("colour"), QStringLiteral("#%1").arg(card.colour, 6, 16, QLatin1Char('0'))},
        });
    }
    return QJsonObject {
        {QStringLiteral("step"), step},
        {QStringLiteral("clientWidth"), clientWidth},
        {QStringLiteral("clientHeight"), clientHeight},
        {QStringLiteral("screenWidth"), screenWidth},
        {QStringLiteral("screenHeight"), screenHeight},
        {QStringLiteral("cards"), list},
    };
}

GamePictureState GamePictureState::fromJson(const QJsonObject& object)
{
    GamePictureState state;
    state.step = object.value(QStringLiteral("step")).toInt(-1);
    state.clientWidth = intOf(object, "clientWidth");
    state.clientHeight = intOf(object, "clientHeight");
    state.screenWidth = intOf(object, "screenWidth");
    state.screenHeight = intOf(object, "screenHeight");
    for (const QJsonValue& value : object.value(QStringLiteral("cards")).toArray()) {
        const QJsonObject card = value.toObject();
        const QJsonObject box = card.value(QStringLiteral("box")).toObject();
        GamePictureCard entry;
        entry.key = card.value(QStringLiteral("key")).toString();
        entry.index = card.value(QStringLiteral("index")).toInt();
        entry.id = card.value(QStringLiteral("id")).toString();
        entry.box = QRect(intOf(box, "x"), intOf(box, "y"), intOf(box, "w"), intOf(box, "h"));
        const QString colour = card.value(QStringLiteral("colour")).toString();
        bool ok = false;
        // `ok` stays false without the leading '#', so a missing or unreadable colour falls back
        // to the one for the card's position. "#e6194b" gives 0xe6194b.
        entry.colour = colour.startsWith(QLatin1Char('#')) ? colour.mid(1).toUInt(&ok, 16) : 0;
        if (!ok)
            entry.colour = GamePicture::colourFor(int(state.cards.size()));
        state.cards.append(entry);
    }
    return state;
}
