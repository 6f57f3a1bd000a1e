// Fuzzes HearthstoneHandler::handleMessage with arbitrary message text, gate open, in a real
// libobs scene (a game capture of Hearthstone.exe and a window capture of the add-on).
//
// An input is one message, or several separated by line breaks (so that time stamps, game modes
// and deck codes meet each other). Each input gets a handler of its own, so that an input's
// outcome never depends on the inputs before it and every crash reproduces from its file.
// Every packet the handler emits, its closing packets included, must be well formed: game id
// 0x17, a known type, a length field equal to the payload's size, a JSON object payload for the
// types that carry one and an empty payload for the others, and no non-finite number anywhere
// (no "nan"/"inf" text), and the x, y, w and h of every rect the handler wrote (converted cards,
// the deck code) finite numbers. Members of a rect that the handler does not know, a null
// included, pass through unchanged and are not judged.

#include "ObsFixture.h"
#include "hearthstone/HearthstoneHandler.h"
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

namespace {

QCoreApplication* app = nullptr;
obs_scene_t* scene = nullptr;

[[noreturn]] void fail(const char* what, const QByteArray& packet = QByteArray())
{
    fprintf(stderr, "fuzz_hearthstone: invariant violated: %s\n", what);
    if (!packet.isEmpty())
        fprintf(stderr, "packet type 0x%02x, %d bytes: %s\n", unsigned(quint8(packet.at(1 < packet.size() ? 1 : 0))),
                int(packet.size()), packet.mid(6, 2000).constData());
    abort();
}

void quietLog(QtMsgType, const QMessageLogContext&, const QString&) {}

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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (!qEnvironmentVariableIsSet("GHM_FUZZ_LOG"))
        qInstallMessageHandler(quietLog);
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
    ObsFixture::addItem(scene, game, 960, 0, 0.5f, 0.5f);
    ObsFixture::addItem(scene, addon, 100, 700);
    // The scene holds its items' references; libobs keeps everything until the process ends.
    obs_source_release(game);
    obs_source_release(addon);
    ObsFixture::setCurrentScene(scene);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QScopedPointer<HearthstoneHandler> handler(new HearthstoneHandler(1));
    QObject::connect(handler.data(), &GameDataHandler::sglSendDataStream, [](quint8* packet, int len) { checkPacket(packet, len); });
    handler->sourceListener()->runPass();
    QCoreApplication::processEvents();
    if (!handler->trackedCaptureSource())
        fail("the handler did not track the scene's game capture");
    handler->onLivingStateChanged(true);

    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    int messages = 0;
    for (const QByteArray& line : input.split('\n')) {
        if (++messages > 64)
            break;
        // handleMessage reads up to the first zero byte, as the frame reader hands it over.
        handler->handleMessage(line.constData());
    }
    handler.reset();
    return 0;
}
