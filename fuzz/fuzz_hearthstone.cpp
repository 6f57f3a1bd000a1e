// Fuzzes HearthstoneHandler::handleMessage with arbitrary message text, gate open, in a real
// libobs scene (a game capture of Hearthstone.exe and a window capture of the add-on), through
// the shipped message path and, beside it, the reference path on Qt's JSON classes
// (tests/support/QtMessagePath): two handlers get the same frames, and after every frame they
// must have sent the same packets and plug-in status reports, byte for byte and in order, logged
// the same lines, and hold the same state (time stamp, game mode, window, offsets, deck code, the
// messages kept for a move of the capture).
//
// An input is one message, or several separated by line breaks (so that time stamps, game modes
// and deck codes meet each other). A line "#move" moves the game's capture and "#addon" the
// add-on's (the kept packets and the deck code are then sent again). Each input gets handlers of
// its own, so that an input's outcome never depends on the inputs before it and every crash
// reproduces from its file. Every packet the shipped path emits, its closing packets included,
// must also be well formed: game id 0x17, a known type, a length field equal to the payload's
// size, a JSON object payload for the types that carry one and an empty payload for the others,
// and no non-finite number anywhere (no "nan"/"inf" text), and the x, y, w and h of every rect
// the handler wrote (converted cards, the deck code) finite numbers. Members of a rect that the
// handler does not know, a null included, pass through unchanged and are not judged.

#include "ObsFixture.h"
#include "QtMessagePath.h"
#include "hearthstone/HearthstoneHandler.h"
#include "platform/TickClock.h"
#include "scene/ObsSourceListener.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QScopedPointer>
#include <QStringList>

#include <obs.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QCoreApplication* app = nullptr;
obs_scene_t* scene = nullptr;
obs_sceneitem_t* gameItem = nullptr;
obs_sceneitem_t* addonItem = nullptr;

// Where the log goes while one side runs (null: nowhere).
QStringList* logLines = nullptr;
bool printLog = false;

uint32_t fakeNow = 0;
uint32_t fakeClock()
{
    return fakeNow;
}

[[noreturn]] void fail(const char* what, const QByteArray& packet = QByteArray())
{
    fprintf(stderr, "fuzz_hearthstone: invariant violated: %s\n", what);
    if (!packet.isEmpty())
        fprintf(stderr, "packet type 0x%02x, %d bytes: %s\n", unsigned(quint8(packet.at(1 < packet.size() ? 1 : 0))),
                int(packet.size()), packet.mid(6, 2000).constData());
    abort();
}

void recordLog(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (printLog)
        fprintf(stderr, "%s\n", qUtf8Printable(text));
    if (logLines)
        logLines->append(QString::number(int(type)) + QLatin1Char(' ') + text);
}

void checkValue(const QJsonValue& value, const QByteArray& packet)
{
    switch (value.type()) {
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble()))
            fail("non-finite number", packet);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            checkValue(it.value(), packet);
        break;
    }
    case QJsonValue::Array:
        for (const QJsonValue& element : value.toArray())
            checkValue(element, packet);
        break;
    default:
        break;
    }
}

// A rectangle the handler wrote: x, y, w and h are finite numbers (a non-finite one would have
// been written as null). Its other members are the add-on's and pass through as they came.
void checkWrittenRect(const QJsonValue& rect, const QByteArray& packet)
{
    if (!rect.isObject())
        fail("a converted card or the deck code has no rect object", packet);
    const QJsonObject object = rect.toObject();
    for (const char* key : {"x", "y", "w", "h"}) {
        const QJsonValue member = object.value(QLatin1String(key));
        if (!member.isDouble() || !std::isfinite(member.toDouble()))
            fail("a written rect member is not a finite number", packet);
    }
}

// The cards the handler converts are the objects with an object "rect" in the containers of
// each packet type; those rects it rewrites.
void checkConvertedCard(const QJsonValue& card, const QByteArray& packet)
{
    if (card.isObject() && card.toObject().value(QStringLiteral("rect")).isObject())
        checkWrittenRect(card.toObject().value(QStringLiteral("rect")), packet);
}

void checkConvertedRects(quint8 type, const QJsonObject& payload, const QByteArray& packet)
{
    QStringList lists;
    QStringList singles;
    switch (type) {
    case HearthstoneHandler::Family200Board:
    case HearthstoneHandler::Family300Board:
        lists = QStringList {QStringLiteral("friendlyMinion"), QStringLiteral("opponentMinion")};
        break;
    case HearthstoneHandler::Powers:
        singles = QStringList {QStringLiteral("friendlyPower"), QStringLiteral("opponentPower")};
        break;
    case HearthstoneHandler::Weapons:
        singles = QStringList {QStringLiteral("friendlyWeapon"), QStringLiteral("opponentWeapon")};
        break;
    case HearthstoneHandler::Hand:
        lists = QStringList {QStringLiteral("friendlyHand")};
        break;
    default:
        break;
    }
    for (const QString& key : lists) {
        for (const QJsonValue& card : payload.value(key).toArray())
            checkConvertedCard(card, packet);
    }
    for (const QString& key : singles)
        checkConvertedCard(payload.value(key), packet);

    // The deck code's rect is written whole by the handler, when there is a deck code.
    const QJsonObject deckCode = payload.value(QStringLiteral("deckCode")).toObject();
    if (deckCode.contains(QStringLiteral("rect")))
        checkWrittenRect(deckCode.value(QStringLiteral("rect")), packet);
}

void checkPacket(const quint8* data, int len)
{
    if (!data || len < 6)
        fail("packet shorter than its header");
    const QByteArray packet(reinterpret_cast<const char*>(data), len);
    if (data[0] != 0x17)
        fail("game id is not 0x17", packet);
    const quint32 length = quint32(data[2]) | quint32(data[3]) << 8 | quint32(data[4]) << 16 | quint32(data[5]) << 24;
    if (length != quint32(len - 6))
        fail("length field differs from the payload size", packet);
    const QByteArray payload = packet.mid(6);
    switch (data[1]) {
    case HearthstoneHandler::Family200Start:
    case HearthstoneHandler::Family200End:
    case HearthstoneHandler::Family300End:
    case HearthstoneHandler::GameCaptureClosed:
    case HearthstoneHandler::AddonCaptureRemoved:
        if (!payload.isEmpty())
            fail("payload on a packet type that has none", packet);
        return;
    case HearthstoneHandler::Family200Board:
    case HearthstoneHandler::Family300Start:
    case HearthstoneHandler::DeckCodeUpdate:
    case HearthstoneHandler::Family300Board:
    case HearthstoneHandler::Powers:
    case HearthstoneHandler::Weapons:
    case HearthstoneHandler::Hand:
        break;
    default:
        fail("unknown packet type", packet);
    }
    const QByteArray lower = payload.toLower();
    // Outside strings a JSON text has no letters but true/false/null and exponents, so these can
    // only come from a number written as nan or inf (or from the add-on's own strings, which are
    // checked as values below instead).
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail("payload is not a JSON object", packet);
    if (lower.contains("nan") || lower.contains("inf")) {
        // Allowed only inside strings: strip every string and look again.
        QByteArray outside;
        bool inString = false;
        for (int k = 0; k < lower.size(); ++k) {
            const char c = lower.at(k);
            if (inString) {
                if (c == '\\')
                    ++k;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else {
                outside.append(c);
            }
        }
        if (outside.contains("nan") || outside.contains("inf"))
            fail("nan or inf written as a number", packet);
    }
    checkValue(document.object(), packet);
    checkConvertedRects(data[1], document.object(), packet);
}

} // namespace

namespace {

// One handler and what it did since the last comparison.
struct Side {
    QScopedPointer<HearthstoneHandler> handler;
    QList<QByteArray> events; // packets, and plug-in status reports as "status 0/1"
    QStringList log;
    bool shipped = false;

    void start(bool reference)
    {
        shipped = !reference;
        handler.reset(new HearthstoneHandler(1));
        if (reference)
            handler->setMessagePath(std::make_unique<QtMessagePath>(*handler));
        QObject::connect(handler.data(), &GameDataHandler::sglSendDataStream, [this](quint8* packet, int len) {
            if (shipped)
                checkPacket(packet, len);
            events.append(QByteArray(reinterpret_cast<const char*>(packet), len));
        });
        QObject::connect(handler.data(), &HearthstoneHandler::sglPluginStatusRequest,
                         [this](bool open, const QString& game) { events.append("status " + QByteArray::number(open) + ' ' + game.toUtf8()); });
        run([&] {
            handler->sourceListener()->runPass();
            QCoreApplication::processEvents();
        });
        if (!handler->trackedCaptureSource())
            fail("the handler did not track the scene's game capture");
        run([&] { handler->onLivingStateChanged(true); });
    }

    // Runs `step` with this side's log.
    template <typename Step>
    void run(Step step)
    {
        logLines = &log;
        step();
        logLines = nullptr;
    }

    // The listener's next pass, its notifications delivered.
    void pass()
    {
        run([&] {
            handler->sourceListener()->runPass();
            QCoreApplication::processEvents();
        });
    }

    QByteArray state() const
    {
        QByteArray text;
        const HearthstoneHandler& h = *handler;
        text += "tms " + QByteArray::number(h.lastAcceptedTimestamp()) + " received " + QByteArray::number(h.hasReceivedMessage())
            + " mode " + QByteArray::number(int(h.currentGameMode())) + " offsets " + QByteArray::number(h.currentOffsetX()) + ','
            + QByteArray::number(h.currentOffsetY()) + " deck " + h.currentFriendlyDeck().toUtf8().toHex() + " deckTick "
            + QByteArray::number(HearthstoneHandler::lastDeckCodeTick());
        if (const HearthstoneHandler::HearthstoneWindowState* w = h.hearthstoneWindowState())
            text += " window " + QByteArray::number(w->fullScreen) + ' ' + QByteArray::number(w->clientWidth) + ' '
                + QByteArray::number(w->clientHeight) + ' ' + QByteArray::number(w->screenWidth) + ' '
                + QByteArray::number(w->screenHeight);
        for (const LatestCardPackets::Entry& entry : h.keptPackets().latest()) {
            const LatestCardPackets::Window& w = entry.window;
            text += " kept " + QByteArray::number(entry.msg) + ' ' + entry.text.toHex() + ' ' + QByteArray::number(w.known)
                + QByteArray::number(w.fullScreen) + ' ' + QByteArray::number(w.clientWidth) + ' ' + QByteArray::number(w.clientHeight)
                + ' ' + QByteArray::number(w.screenWidth) + ' ' + QByteArray::number(w.screenHeight) + ' '
                + QByteArray::number(w.offsetX) + ' ' + QByteArray::number(w.offsetY) + ' ' + QByteArray::number(w.gameMode);
        }
        return text;
    }
};

[[noreturn]] void differ(const char* what, const QByteArray& shipped, const QByteArray& reference)
{
    fprintf(stderr, "fuzz_hearthstone: the shipped and the reference path differ: %s\nshipped:   %s\nreference: %s\n", what,
            shipped.left(4000).constData(), reference.left(4000).constData());
    abort();
}

QByteArray joined(const QList<QByteArray>& events)
{
    QByteArray text;
    for (const QByteArray& event : events)
        text += event.startsWith("status ") ? event + '\n' : event.toHex() + '\n';
    return text;
}

void compare(Side& shipped, Side& reference)
{
    if (shipped.events != reference.events)
        differ("packets", joined(shipped.events), joined(reference.events));
    if (shipped.log != reference.log)
        differ("log lines", shipped.log.join(QLatin1Char('\n')).toUtf8(), reference.log.join(QLatin1Char('\n')).toUtf8());
    shipped.events.clear();
    reference.events.clear();
    shipped.log.clear();
    reference.log.clear();
}

void compareState(const Side& shipped, const Side& reference)
{
    const QByteArray a = shipped.state();
    const QByteArray b = reference.state();
    if (a != b)
        differ("state", a, b);
}

// Runs `step` on each side in turn from the same deck-code clock, and compares what they did.
template <typename Step>
void both(Side& shipped, Side& reference, Step step)
{
    const uint32_t tick = HearthstoneHandler::lastDeckCodeTick();
    shipped.run([&] { step(shipped); });
    const uint32_t shippedTick = HearthstoneHandler::lastDeckCodeTick();
    HearthstoneHandler::setLastDeckCodeTick(tick);
    reference.run([&] { step(reference); });
    compare(shipped, reference);
    compareState(shipped, reference);
    if (shippedTick != HearthstoneHandler::lastDeckCodeTick())
        differ("deck-code tick", QByteArray::number(shippedTick), QByteArray::number(HearthstoneHandler::lastDeckCodeTick()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    printLog = qEnvironmentVariableIsSet("GHM_FUZZ_LOG");
    qInstallMessageHandler(recordLog);
    TickClock::setSource(&fakeClock);
    app = new QCoreApplication(*argc, *argv);
    QString error;
    if (!ObsFixture::start(&error)) {
        fprintf(stderr, "fuzz_hearthstone: libobs could not start: %s\n", qUtf8Printable(error));
        abort();
    }
    scene = obs_scene_create("fuzz scene");
    obs_source_t* game = ObsFixture::createGameCapture("Game", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe"));
    obs_source_t* addon = ObsFixture::createWindowCapture("Addon", QStringLiteral("Addon:Qt5QWindow:HearthstoneOfficialAddon.exe"),
                                                          400, 300);
    gameItem = ObsFixture::addItem(scene, game, 960, 0, 0.5f, 0.5f);
    addonItem = ObsFixture::addItem(scene, addon, 100, 700);
    // The scene holds its items' references; libobs keeps everything until the process ends.
    obs_source_release(game);
    obs_source_release(addon);
    ObsFixture::setCurrentScene(scene);
    return 0;
}

namespace {

// Moves an item somewhere that depends on the line (position, scale), so that the kept packets
// are converted again at a new placement.
void move(obs_sceneitem_t* item, const QByteArray& line)
{
    const uint hash = qHash(line);
    vec2 position;
    vec2 scale;
    vec2_set(&position, float(hash % 1600), float((hash >> 11) % 900));
    vec2_set(&scale, 0.25f + float((hash >> 21) % 8) / 8, 0.25f + float((hash >> 24) % 8) / 8);
    obs_sceneitem_set_pos(item, &position);
    obs_sceneitem_set_scale(item, &scale);
}

void place(obs_sceneitem_t* item, float x, float y, float scale)
{
    vec2 position;
    vec2 scales;
    vec2_set(&position, x, y);
    vec2_set(&scales, scale, scale);
    obs_sceneitem_set_pos(item, &position);
    obs_sceneitem_set_scale(item, &scales);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input starts from the same scene and clock.
    place(gameItem, 960, 0, 0.5f);
    place(addonItem, 100, 700, 1);
    fakeNow = 1000000;
    HearthstoneHandler::setLastDeckCodeTick(0);

    Side shipped;
    Side reference;
    shipped.start(false);
    reference.start(true);
    compare(shipped, reference);

    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    int messages = 0;
    for (const QByteArray& line : input.split('\n')) {
        if (++messages > 64)
            break;
        fakeNow += 60; // every other deck code falls inside the rate limit
        if (line.startsWith("#move") || line.startsWith("#addon")) {
            move(line.startsWith("#move") ? gameItem : addonItem, line);
            both(shipped, reference, [](Side& side) { side.pass(); });
            continue;
        }
        // handleMessage reads up to the first zero byte, as the frame reader hands it over.
        both(shipped, reference, [&](Side& side) { side.handler->handleMessage(line.constData()); });
    }
    // The closing packets.
    const uint32_t tick = HearthstoneHandler::lastDeckCodeTick();
    shipped.run([&] { shipped.handler.reset(); });
    HearthstoneHandler::setLastDeckCodeTick(tick);
    reference.run([&] { reference.handler.reset(); });
    compare(shipped, reference);
    return 0;
}
