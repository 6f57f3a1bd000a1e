// Game discovery end to end: a real shared-memory announcement, a real loopback add-on, a real
// libobs scene and the simulated host, with the module's own discovery thread doing the finding.
#include "AddonPeer.h"
#include "AnnouncementBlock.h"
#include "LogCapture.h"
#include "LoopbackPorts.h"
#include "ObsTestMain.h"
#include "PacketCodec.h"
#include "SampleGame.h"
#include "SimulatedHost.h"
#include "TestScene.h"
#include "gamedata/GameDataHandler.h"
#include "module/GameHandlerModule.h"
#include "status/pluginStatusRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using LiveModule::GameHandlerModule;

namespace {

// Generous: a discovery cycle is a second on an idle machine, and a loaded one may take several.
constexpr int Timeout = 30000;

// What the announcement table expects to be logged for the block it writes.
enum class Line { Found, ParseFailed };

// The streamer's scene: the game captured at (240, 135) scaled 0.75, i.e. the canvas fractions
// (0.125, 0.125, 0.75, 0.75), and the add-on's own window captured beside it.
class CaptureScene : public TestScene {
public:
    CaptureScene() : TestScene("discovery scene")
    {
        game = own(ObsFixture::createGameCapture("Game", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe"), 1920, 1080));
        addon = own(ObsFixture::createWindowCapture("Addon", QStringLiteral("Deck:Qt5QWindowIcon:HearthstoneOfficialAddon.exe"), 400, 300));
        place(game, 240, 135, 0.75f, 0.75f);
        place(addon, 1500, 100);
        makeCurrent();
    }

    obs_source_t* game = nullptr;
    obs_source_t* addon = nullptr;
};

// The packet type each add-on message produces (0: none): a deck-code message without a deck
// sends nothing.
int expectedType(const QJsonObject& message)
{
    const int msg = message.value(QStringLiteral("msg")).toInt();
    if (msg == 302 && message.value(QStringLiteral("dat")).toObject().value(QStringLiteral("friendlyDeck")).toString().isEmpty())
        return 0;
    return PacketCodec::packetTypeForMessage(msg);
}

QList<int> typesOf(const QList<QByteArray>& packets)
{
    QList<int> types;
    for (const QByteArray& packet : packets)
        types.append(PacketCodec::decodeStreamPacket(packet).type);
    return types;
}

} // namespace

Q_DECLARE_METATYPE(Line)

class DiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findsTheGameAndDeliversTheSampleGame();
    void findsTheGameAgainAfterTheAddonCloses();
    void retriesARefusingPortUntilTheAddonListens();
    void unusableAnnouncementsStayPending_data();
    void unusableAnnouncementsStayPending();
    void startingTwiceFindsTheGameOnce();
    void announcementWithMalformedUtf8IsUsable();
    void losingTheRoomLogsOutOnce();
    void logoutLeavesTheGameLinked();
    void unloadingWhileLinkedSendsClosingPackets();

private:
    // A module for the simulated host whose status reports stay on this machine.
    void makeModule();
    // Starts a module the way the host does and waits for its handler to link to `peer`.
    void startLinked(AddonPeer& peer);

    std::unique_ptr<SimulatedHost> host;
    std::unique_ptr<GameHandlerModule> module;
    std::unique_ptr<AnnouncementBlock> block;
};

void DiscoveryTest::init()
{
    host = std::make_unique<SimulatedHost>();
    host->basic.room = 123456;
    block = std::make_unique<AnnouncementBlock>();
    block->remove();
}

void DiscoveryTest::cleanup()
{
    module.reset();
    block.reset();
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DiscoveryTest::makeModule()
{
    module = std::make_unique<GameHandlerModule>(host.get());
    module->overrideAnnouncementName(1, block->name());
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
}

void DiscoveryTest::startLinked(AddonPeer& peer)
{
    QVERIFY(peer.listen());
    QVERIFY(block->announcePort(peer.port()));
    makeModule();
    module->onModuleLoaded(&host->basic);
    QVERIFY(module->start());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), Timeout);
    QTRY_COMPARE(module->gameHandlers().size(), 1);
    QTRY_VERIFY(!peer.payloads().isEmpty());
    QCOMPARE(peer.payloads().first(), QByteArray(R"({"debug":false,"name":"zorva_tool_client","type":0})"));
}

void DiscoveryTest::findsTheGameAndDeliversTheSampleGame()
{
    const QList<SampleMessage> sample = SampleGame::load(QStringLiteral(GHM_SAMPLES_DIR "/hearthstone-game.jsonl"), nullptr);
    QVERIFY2(sample.size() > 10, "the recorded sample game is missing");

    CaptureScene scene;
    AddonPeer peer;
    LogCapture log;
    startLinked(peer);
    QVERIFY(module->pendingGameTypes().isEmpty());

    // The handler learns the living state from the host's next callback; the gate opens once its
    // scene listener has found the game's capture too.
    host->basic.raiseLivingStarted();
    QTRY_VERIFY_WITH_TIMEOUT(peer.payloads().contains(QByteArray(R"({"allow":true,"type":1})")), Timeout);
    host->push.clear();

    QList<int> expected;
    for (const SampleMessage& entry : sample) {
        QTest::qWait(qMin(entry.delayMs, 200));
        peer.writeFrame(QJsonDocument(entry.message).toJson(QJsonDocument::Compact));
        if (const int type = expectedType(entry.message))
            expected.append(type);
    }
    QTRY_COMPARE_WITH_TIMEOUT(typesOf(host->push.packets()), expected, Timeout);

    bool checkedACard = false;
    for (const QByteArray& bytes : host->push.packets()) {
        const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(bytes);
        QVERIFY(packet.valid);
        QCOMPARE(packet.gameId, quint8(0x17));
        if (!packet.isJson)
            continue;
        if (packet.type != 0x20 && packet.type != 0x21) {
            const QJsonObject stream = packet.json.value(QStringLiteral("stream")).toObject();
            QCOMPARE(stream.value(QStringLiteral("width")).toInt(), 1920);
            QCOMPARE(stream.value(QStringLiteral("height")).toInt(), 1080);
            QCOMPARE(stream.value(QStringLiteral("version")).toString(), QStringLiteral("20210916"));
        }
        // Every converted card lies inside the game's capture on the canvas.
        for (const QString& key : {QStringLiteral("friendlyMinion"), QStringLiteral("opponentMinion"), QStringLiteral("friendlyHand")}) {
            for (const QJsonValue& value : packet.json.value(key).toArray()) {
                const QJsonObject card = value.toObject();
                if (!card.value(QStringLiteral("rect")).isObject())
                    continue;
                const QJsonObject rect = card.value(QStringLiteral("rect")).toObject();
                QVERIFY(card.value(QStringLiteral("id")).isString());
                const double x = rect.value(QStringLiteral("x")).toDouble();
                const double y = rect.value(QStringLiteral("y")).toDouble();
                QVERIFY2(x >= 0.125 - 1e-9 && x <= 0.875 + 1e-9, qPrintable(QString::number(x)));
                QVERIFY2(y >= 0.125 - 1e-9 && y <= 0.875 + 1e-9, qPrintable(QString::number(y)));
                checkedACard = true;
            }
        }
        if (packet.type == 0x21) {
            const QJsonObject rect = packet.json.value(QStringLiteral("deckCode")).toObject().value(QStringLiteral("rect")).toObject();
            QCOMPARE(rect.value(QStringLiteral("x")).toDouble(), 1500.0 / 1920.0);
            QCOMPARE(rect.value(QStringLiteral("y")).toDouble(), 100.0 / 1080.0);
            QCOMPARE(rect.value(QStringLiteral("w")).toDouble(), 400.0 / 1920.0);
            QCOMPARE(rect.value(QStringLiteral("h")).toDouble(), 300.0 / 1080.0);
        }
    }
    QVERIFY(checkedACard);
    QCOMPARE(log.count(QStringLiteral("PluginMgr::sltGameFinded type=1, port=%1").arg(peer.port())), 1);
}

void DiscoveryTest::findsTheGameAgainAfterTheAddonCloses()
{
    CaptureScene scene;
    AddonPeer peer;
    LogCapture log;
    startLinked(peer);
    GameDataHandler* first = module->gameHandlers().first();
    QPointer<GameDataHandler> watch(first);
    const QByteArray allowed(R"({"allow":true,"type":1})");
    host->basic.raiseLivingStarted();
    QTRY_VERIFY_WITH_TIMEOUT(peer.payloads().contains(allowed), Timeout);
    host->push.clear();
    peer.writeFrame(R"({"msg":200,"tms":1001201,"dat":{}})");
    QTRY_COMPARE_WITH_TIMEOUT(host->push.packetCount(), 1, Timeout);

    peer.closeConnection();
    QTRY_COMPARE(log.count(QtInfoMsg, QStringLiteral("PluginMgr::sltGameExited")), 1);
    QTRY_VERIFY(watch.isNull()); // deleted from the event loop
    // The block still announces the port: the next cycle links a new handler.
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionCount(), 2, Timeout);
    QTRY_VERIFY(peer.connected());
    QTRY_COMPARE(module->gameHandlers().size(), 1);
    QVERIFY(module->pendingGameTypes().isEmpty());

    // The time stamps' order starts again with the new link: a smaller "tms" than the last link's
    // is taken.
    QTRY_COMPARE_WITH_TIMEOUT(peer.payloads().count(allowed), 2, Timeout);
    host->push.clear();
    peer.writeFrame(R"({"msg":200,"tms":5,"dat":{}})");
    QTRY_COMPARE_WITH_TIMEOUT(host->push.packetCount(), 1, Timeout);
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("HearthstoneMsg time stamp is less than before")), 0);
}

void DiscoveryTest::retriesARefusingPortUntilTheAddonListens()
{
    // A port that refuses, held so that nobody else takes it before the add-on listens there.
    RefusingPort refusing;
    QVERIFY(refusing.isValid());
    const quint16 port = refusing.port();
    QVERIFY(block->announcePort(port));
    LogCapture log;
    makeModule();
    QVERIFY(module->start());

    const QString finded = QStringLiteral("PluginMgr::sltGameFinded type=1, port=%1").arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(log.count(finded) >= 2, Timeout);
    QVERIFY(log.count(QtInfoMsg, QStringLiteral("sltDataError: 0")) >= 2);
    // Handlers that never linked opened nothing for the players: no closing packets each cycle.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("HearthstoneHandler::~HearthstoneHandler")) >= 1, 5000);
    QVERIFY(host->push.packets().isEmpty());

    AddonPeer peer;
    QVERIFY(peer.listen(refusing));
    QCOMPARE(peer.port(), port);
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), Timeout);
    QTRY_COMPARE(module->gameHandlers().size(), 1);
}

void DiscoveryTest::unusableAnnouncementsStayPending_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Line>("line");
    QTest::newRow("port 0") << QByteArray("{\"Port\":0}\0", 11) << Line::Found;
    QTest::newRow("negative port") << QByteArray("{\"Port\":-5}\0", 12) << Line::Found;
    // Above 65535 a port would wrap to another one (104933 to 39397) when narrowed.
    QTest::newRow("port 65536") << QByteArray("{\"Port\":65536}\0", 15) << Line::Found;
    QTest::newRow("port 104933") << QByteArray("{\"Port\":104933}\0", 16) << Line::Found;
    QTest::newRow("fractional port") << QByteArray("{\"Port\":1234.5}\0", 16) << Line::Found;
    QTest::newRow("port as string") << QByteArray("{\"Port\":\"1234\"}\0", 16) << Line::Found;
    QTest::newRow("no port") << QByteArray("{\"port\":1234}\0", 14) << Line::Found;
    QTest::newRow("array content") << QByteArray("[{\"Port\":1234}]\0", 16) << Line::Found;
    QTest::newRow("port after the zero byte") << QByteArray("{}\0{\"Port\":1234}", 16) << Line::Found;
    QTest::newRow("no zero byte") << QByteArray("{\"Port\":0}     ") << Line::Found;
    QTest::newRow("not json") << QByteArray("Port=1234\0", 10) << Line::ParseFailed;
    QTest::newRow("empty") << QByteArray(64, '\0') << Line::ParseFailed;
}

void DiscoveryTest::unusableAnnouncementsStayPending()
{
    QFETCH(QByteArray, content);
    QFETCH(Line, line);
    QVERIFY(block->write(content));
    const QString expectedLine = line == Line::Found
        ? QStringLiteral("PluginMgr::FindMatchedGame name is %1").arg(block->name())
        : QStringLiteral("PluginMgr::FindMatchedGame parse json failed, name is %1").arg(block->name());
    LogCapture log;
    makeModule();
    QVERIFY(module->start());
    // Read again every cycle, and never taken.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(expectedLine) >= 2, Timeout);
    QCOMPARE(log.countStartingWith(QStringLiteral("PluginMgr::sltGameFinded")), 0);
    QCOMPARE(module->pendingGameTypes(), QList<int>({1}));
    QVERIFY(module->gameHandlers().isEmpty());
}

void DiscoveryTest::announcementWithMalformedUtf8IsUsable()
{
    // A name with a Latin-1 byte beside the port: read as U+FFFD, the port is still found.
    AddonPeer peer;
    QVERIFY(peer.listen());
    QVERIFY(block->write("{\"name\":\"caf\xE9\",\"Port\":" + QByteArray::number(peer.port()) + "}" + QByteArray(32, '\0')));
    LogCapture log;
    makeModule();
    QVERIFY(module->start());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), 5000);
    QCOMPARE(log.count(QStringLiteral("PluginMgr::FindMatchedGame parse json failed, name is %1").arg(block->name())), 0);
}

void DiscoveryTest::startingTwiceFindsTheGameOnce()
{
    AddonPeer peer;
    QVERIFY(peer.listen());
    QVERIFY(block->announcePort(peer.port()));
    LogCapture log;
    makeModule();
    QVERIFY(module->start());
    QVERIFY(module->start());
    QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), 5000);
    QTRY_VERIFY(!peer.payloads().isEmpty());
    // Every queued delivery of the one find has run by now.
    QCoreApplication::processEvents();
    QCOMPARE(log.countStartingWith(QStringLiteral("PluginMgr::sltGameFinded")), 1);
    QCOMPARE(module->gameHandlers().size(), 1);
    QCOMPARE(peer.connectionCount(), 1);
}

void DiscoveryTest::losingTheRoomLogsOutOnce()
{
    host->basic.room = 0;
    makeModule();
    QSignalSpy logout(module.get(), &GameHandlerModule::sglLogout);
    QVERIFY(module->start());
    // Without a room from the first cycle on: no logout.
    QTRY_VERIFY(host->lookupCount(QStringLiteral("basic_bussiness")) >= 2);
    QCOMPARE(logout.count(), 0);

    host->basic.room = 77;
    const int seen = host->lookupCount(QStringLiteral("basic_bussiness"));
    QTRY_VERIFY_WITH_TIMEOUT(host->lookupCount(QStringLiteral("basic_bussiness")) >= seen + 2, Timeout);
    host->basic.room = 0;
    QTRY_COMPARE_WITH_TIMEOUT(logout.count(), 1, Timeout);
    const int after = host->lookupCount(QStringLiteral("basic_bussiness"));
    QTRY_VERIFY_WITH_TIMEOUT(host->lookupCount(QStringLiteral("basic_bussiness")) >= after + 2, Timeout);
    QCOMPARE(logout.count(), 1);
}

// The room going away is signalled and changes nothing here: the game stays linked and listed,
// nothing is looked for again, the status poll goes on, and the room coming back finds the same
// handler.
void DiscoveryTest::logoutLeavesTheGameLinked()
{
    AddonPeer peer;
    host->basic.status = 0;
    startLinked(peer);
    QSignalSpy logout(module.get(), &GameHandlerModule::sglLogout);
    QPointer<GameDataHandler> handler = module->gameHandlers().first();
    module->onStatusWatch();
    LogCapture log;

    host->basic.room = 0;
    QTRY_COMPARE_WITH_TIMEOUT(logout.count(), 1, Timeout);
    // One cycle later the signal has long been posted; its queued slot runs with these events.
    const int after = host->lookupCount(QStringLiteral("basic_bussiness"));
    QTRY_VERIFY_WITH_TIMEOUT(host->lookupCount(QStringLiteral("basic_bussiness")) > after, Timeout);
    QCoreApplication::processEvents();

    QVERIFY(handler);
    QCOMPARE(module->gameHandlers(), QList<GameDataHandler*>({handler.data()}));
    QVERIFY(module->pendingGameTypes().isEmpty());
    QVERIFY(peer.connected());
    QVERIFY(module->statusPollActive());
    QCOMPARE(log.countStartingWith(QStringLiteral("PluginMgr::")), 0);

    host->basic.room = 123456;
    const int back = host->lookupCount(QStringLiteral("basic_bussiness"));
    QTRY_VERIFY_WITH_TIMEOUT(host->lookupCount(QStringLiteral("basic_bussiness")) >= back + 2, Timeout);
    QCOMPARE(module->gameHandlers(), QList<GameDataHandler*>({handler.data()}));
    QCOMPARE(peer.connectionCount(), 1);
    QCOMPARE(logout.count(), 1);
}

void DiscoveryTest::unloadingWhileLinkedSendsClosingPackets()
{
    CaptureScene scene;
    AddonPeer peer;
    startLinked(peer);
    host->basic.raiseLivingStarted();
    QTRY_VERIFY_WITH_TIMEOUT(peer.payloads().contains(QByteArray(R"({"allow":true,"type":1})")), Timeout);
    host->push.clear();

    module.reset();
    // The gate closes (no game capture any more: 0x30), then the handler's own closing packets.
    QCOMPARE(typesOf(host->push.packets()), QList<int>({0x30, 0x30, 0x31}));
    QTRY_VERIFY(!peer.connected());
    // And the add-on hears that its data is no longer wanted, although the socket went too.
    QTRY_COMPARE(peer.payloads().last(), QByteArray(R"({"allow":false,"type":1})"));
    const int lookups = host->lookups().size();
    QTest::qWait(1200);
    QCOMPARE(host->lookups().size(), lookups);
}

GHM_OBS_TEST_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
