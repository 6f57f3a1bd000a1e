// The game's capture during a broadcast, end to end through the module's own threads: the living
// state reaches a handler made during the broadcast, scene switches keep the capture, the gate
// follows what the stream shows, and a moved capture re-sends the game's latest packets.
#include "ItemLayout.h"
#include "ModuleRig.h"
#include "ObsTestMain.h"
#include "TestScene.h"
#include "hearthstone/HearthstoneHandler.h"
#include "module/GameHandlerModule.h"
#include "scene/ObsSourceListener.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int Timeout = 15000;
const QString GameWindow = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe");

QJsonObject board(const QString& card)
{
    return QJsonObject {{QStringLiteral("gameWindow"), gameWindowOf(1920, 1080)},
                        {QStringLiteral("friendlyMinion"), QJsonArray {cardAt(card, 960, 540, 192, 108)}},
                        {QStringLiteral("opponentMinion"), QJsonArray()}};
}

QJsonObject hand(const QString& card)
{
    return QJsonObject {{QStringLiteral("gameWindow"), gameWindowOf(1920, 1080)},
                        {QStringLiteral("friendlyHand"), QJsonArray {cardAt(card, 0, 0, 1920, 1080)}}};
}

// The x of the first card of a packet's card list, as a canvas fraction.
double firstCardX(const PacketCodec::StreamPacket& packet, const QString& key)
{
    return packet.json.value(key).toArray().first().toObject().value(QStringLiteral("rect")).toObject().value(QStringLiteral("x")).toDouble();
}

} // namespace

class OverlayLifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ObsFixture::setCurrentScene(nullptr); }

    // Live before the add-on links: the handler is told at once, no further callback needed.
    void liveBeforeTheAddonLinks()
    {
        GameScene scene("live first");
        ModuleRig rig;
        QVERIFY2(rig.startLive(Timeout), "the gate did not open");
        QVERIFY(rig.module->isLiving());
        rig.send(303, board(QStringLiteral("A")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 1, Timeout);
    }

    // The add-on goes away mid-broadcast and comes back: the new handler opens its gate without
    // another living callback.
    void addonReconnectsMidBroadcast()
    {
        GameScene scene("reconnect");
        ModuleRig rig;
        QVERIFY2(rig.startLive(Timeout), "the gate did not open");
        rig.peer().closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(rig.module->gameHandlers().isEmpty(), Timeout);

        rig.relink();
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer().connectionCount(), 1, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastAllowIs(true), Timeout);
        rig.host.push.clear();
        rig.send(303, board(QStringLiteral("A")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 1, Timeout);
    }

    // Scene A and scene B each capture the game, at different places. Switching keeps the gate
    // open, and the board moves to the other scene's capture within two passes; back again too.
    void sceneSwitchKeepsTheCapture()
    {
        TestScene sceneA("Scene A");
        obs_source_t* gameA = sceneA.add(ObsFixture::createGameCapture("Game A", GameWindow), 0, 0, 0.5f, 0.5f);
        TestScene sceneB("Scene B");
        obs_source_t* gameB = sceneB.add(ObsFixture::createGameCapture("Game B", GameWindow), 960, 0, 0.5f, 0.5f);
        sceneA.makeCurrent();

        ModuleRig rig;
        QVERIFY2(rig.startLive(Timeout), "the gate did not open");
        HearthstoneHandler* handler = rig.handler();
        QCOMPARE(handler->trackedCaptureSource(), gameA);
        rig.send(303, board(QStringLiteral("A")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 1, Timeout);
        QCOMPARE(firstCardX(rig.packetsOfType(0x22).last(), QStringLiteral("friendlyMinion")), 0.25);
        const int allowFrames = rig.peer().payloads().size();

        ObsSourceListener* listener = handler->sourceListener();
        int passBefore = listener->passCount();
        sceneB.makeCurrent();
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 2, Timeout);
        QVERIFY(listener->passCount() - passBefore <= 2);
        QCOMPARE(handler->trackedCaptureSource(), gameB);
        QCOMPARE(firstCardX(rig.packetsOfType(0x22).last(), QStringLiteral("friendlyMinion")), 0.75);

        passBefore = listener->passCount();
        sceneA.makeCurrent();
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 3, Timeout);
        QVERIFY(listener->passCount() - passBefore <= 2);
        QCOMPARE(handler->trackedCaptureSource(), gameA);
        QCOMPARE(firstCardX(rig.packetsOfType(0x22).last(), QStringLiteral("friendlyMinion")), 0.25);

        // The gate never closed: no allow message, no closed-capture packet.
        QCOMPARE(rig.peer().payloads().size(), allowFrames);
        QCOMPARE(rig.countOfType(0x30), 0);
    }

    // Hiding the capture, or pointing it at another window, closes the gate as a removal does:
    // allow false, the plug-in status false, packet 0x30; showing it or pointing it back opens it.
    void gateFollowsWhatTheStreamShows_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("hidden and shown") << true;
        QTest::newRow("pointed elsewhere and back") << false;
    }

    void gateFollowsWhatTheStreamShows()
    {
        QFETCH(bool, hide);
        GameScene scene("gate");
        ModuleRig rig;
        QVERIFY2(rig.startLive(Timeout), "the gate did not open");
        HearthstoneHandler* handler = rig.handler();
        QSignalSpy status(handler, &HearthstoneHandler::sglPluginStatusRequest);
        rig.send(303, board(QStringLiteral("A")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 1, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, Timeout); // the first message reports "open"
        QCOMPARE(status.last().at(0).toBool(), true);

        if (hide)
            obs_sceneitem_set_visible(scene.itemOf(scene.game), false);
        else
            ObsFixture::setWindow(scene.game, QStringLiteral("Notes:Cls:notepad.exe"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastAllowIs(false), Timeout);
        QCOMPARE(rig.countOfType(0x30), 1);
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.last().at(0).toBool(), false);
        QCOMPARE(handler->trackedCaptureSource(), nullptr);
        // Nothing flows for a picture that is not the game.
        rig.send(303, board(QStringLiteral("B")));

        if (hide)
            obs_sceneitem_set_visible(scene.itemOf(scene.game), true);
        else
            ObsFixture::setWindow(scene.game, GameWindow);
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastAllowIs(true), Timeout);
        QCOMPARE(handler->trackedCaptureSource(), scene.game);
        QCOMPARE(status.count(), 3);
        QCOMPARE(status.last().at(0).toBool(), true);
        QCOMPARE(rig.countOfType(0x22), 1);
        rig.send(303, board(QStringLiteral("C")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 2, Timeout);
    }

    // Moving the capture mid-game re-sends the latest board and hand with the new place within
    // two passes, once; after the game's end nothing is re-sent.
    void moveMidGameResendsTheLatestPackets()
    {
        GameScene scene("move");
        ModuleRig rig;
        QVERIFY2(rig.startLive(Timeout), "the gate did not open");
        rig.send(303, board(QStringLiteral("BOARD")));
        rig.send(306, hand(QStringLiteral("HAND")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x25), 1, Timeout);
        QCOMPARE(rig.countOfType(0x22), 1);

        ItemLayout moved;
        moved.x = 480;
        moved.y = 270;
        moved.scaleX = 0.5f;
        moved.scaleY = 0.5f;
        ObsSourceListener* listener = rig.handler()->sourceListener();
        const int passBefore = listener->passCount();
        moved.applyTo(scene.itemOf(scene.game));
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x25), 2, Timeout);
        QCOMPARE(rig.countOfType(0x22), 2);
        // The pass under way when the item moved, and at most one more.
        QVERIFY2(listener->passCount() - passBefore <= 2,
                 qPrintable(QStringLiteral("re-sent after %1 passes").arg(listener->passCount() - passBefore)));
        const PacketCodec::StreamPacket board = rig.packetsOfType(0x22).last();
        QCOMPARE(firstCardX(board, QStringLiteral("friendlyMinion")), 0.25 + 0.5 * 0.5);
        QCOMPARE(board.json.value(QStringLiteral("friendlyMinion")).toArray().first().toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("BOARD"));
        const QJsonObject handRect = rig.packetsOfType(0x25).last().json.value(QStringLiteral("friendlyHand")).toArray().first()
                                         .toObject().value(QStringLiteral("rect")).toObject();
        QCOMPARE(handRect.value(QStringLiteral("x")).toDouble(), 0.25);
        QCOMPARE(handRect.value(QStringLiteral("w")).toDouble(), 0.5);
        // Re-sent once: further passes without a move send nothing.
        QTest::qWait(2500);
        QCOMPARE(rig.countOfType(0x22), 2);
        QCOMPARE(rig.countOfType(0x25), 2);

        // The game ends: its packets are forgotten.
        rig.send(301, QJsonObject());
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x2F), 1, Timeout);
        moved.x = 0;
        moved.applyTo(scene.itemOf(scene.game));
        QTest::qWait(2500);
        QCOMPARE(rig.countOfType(0x22), 2);
        QCOMPARE(rig.countOfType(0x25), 2);
    }
};

GHM_OBS_TEST_MAIN(OverlayLifecycleTest)
#include "tst_overlay_lifecycle.moc"
