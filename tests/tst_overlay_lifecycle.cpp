// The game's capture during a broadcast: end to end through the module's own threads, the living
// state reaches a handler made during the broadcast, scene switches keep the capture, the gate
// follows what the stream shows, and a moved capture re-sends the game's latest packets; with a
// linked, live handler whose passes the test runs one by one, whatever one scene change does to
// the captures is judged as one change, and nothing of an earlier game state is ever sent again.
#include "HearthstoneLink.h"
#include "ItemLayout.h"
#include "ModuleRig.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "TestScene.h"
#include "hearthstone/HearthstoneHandler.h"
#include "module/GameHandlerModule.h"
#include "scene/GameCaptureMark.h"
#include "scene/ObsSourceListener.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

constexpr int Timeout = 15000;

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

QByteArray message(int msg, int tms, const QJsonObject& data)
{
    const QJsonObject envelope {{QStringLiteral("msg"), msg}, {QStringLiteral("tms"), tms}, {QStringLiteral("dat"), data}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

// Runs `change` inside one atomic update of `scene`: the listener's pass sees all of it or none.
void atomically(TestScene& scene, const std::function<void()>& change)
{
    obs_scene_atomic_update(
        scene.scene, [](void* data, obs_scene_t*) { (*static_cast<const std::function<void()>*>(data))(); },
        const_cast<std::function<void()>*>(&change));
}

// Takes one item off `scene` (its source stays owned by the scene's fixture).
void removeItem(TestScene& scene, obs_sceneitem_t* item)
{
    const int at = scene.items.indexOf(item);
    scene.items.removeAt(at);
    scene.itemSources.removeAt(at);
    obs_sceneitem_remove(item);
}

// The first card's rectangle of the latest packet of `type`, or an empty object.
QJsonObject lastBoardRect(const HearthstoneLink& link, int type = 0x22)
{
    const QList<PacketCodec::StreamPacket> boards = link.packets(type);
    if (boards.isEmpty())
        return {};
    return boards.last().json.value(QStringLiteral("friendlyMinion")).toArray().first().toObject().value(QStringLiteral("rect")).toObject();
}

// What one scene change does to the captures of the game, all inside one listener pass.
enum class OnePass {
    SwapTrackedListedFirst,  // A (tracked) hidden, B shown; A is enumerated first
    SwapShownListedFirst,    // the same, B enumerated first
    HideAndShowTracked,      // A hidden and shown again
    SameSourceOtherItem,     // A's shown item hidden, another item of A shown
    RemoveTrackedAddAnother, // A's item removed, a new capture C added
    RemoveSeveral,           // A, B and C, all showing the game, removed together
    SwitchAwayFromTwo,       // a switch from a scene with A and B to one without the game
};

// Two captures of the game, A (met first) and B, and which of them should be followed.
enum class Claim {
    MarkedMetSecond,     // A a game capture, B a screen capture marked as the game's
    NoSizeMetFirst,      // A a window capture of no size (0x0), B a game capture
    NoSizeAndMarked,     // A a window capture of no size, B a marked screen capture
    MarkTickedWhileLive, // A followed, then B, a screen capture, is marked
    SizedShownWhileLive, // A of no size followed, then B, a game capture, is shown
};

constexpr const char* FollowedPrefix = "GameDataHandler::capture followed: ";

QString followedLine(const QString& name)
{
    return name.isNull() ? QStringLiteral("%1none").arg(QLatin1String(FollowedPrefix))
                         : QStringLiteral("%1\"%2\"").arg(QLatin1String(FollowedPrefix), name);
}

} // namespace

Q_DECLARE_METATYPE(OnePass)
Q_DECLARE_METATYPE(Claim)

class OverlayLifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ObsFixture::setCurrentScene(nullptr); }

    // Whatever order a scene change's records reach the handler in, the capture is judged on the
    // pass as a whole: while a capture shows the game at the end of the pass the gate stays open
    // (no allow false, no 0x30, no status report) and the board is re-sent at the capture's
    // place; a capture the same pass removes is never taken over.
    void adverseOrdersInOnePass_data()
    {
        QTest::addColumn<OnePass>("change");
        QTest::addColumn<QString>("tracked"); // the capture tracked after the pass, "" for none
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<double>("boardX"); // the re-sent board's first card, canvas fraction
        QTest::addColumn<double>("boardY");
        const QStringList resent {QStringLiteral("packet:0x22")};
        const QStringList closed {QStringLiteral("packet:0x30"), QStringLiteral("status:false"), QStringLiteral("allow:false")};
        // A's picture is the canvas's top-left quarter, B's the top-right, C's the bottom-right;
        // the card sits at the game window's centre.
        QTest::newRow("swap, tracked listed first") << OnePass::SwapTrackedListedFirst << "B" << resent << 0.75 << 0.25;
        QTest::newRow("swap, shown listed first") << OnePass::SwapShownListedFirst << "B" << resent << 0.75 << 0.25;
        QTest::newRow("hide and show of the tracked item") << OnePass::HideAndShowTracked << "A" << QStringList() << -1.0 << -1.0;
        QTest::newRow("one source, another of its items shown") << OnePass::SameSourceOtherItem << "A" << resent << 0.75 << 0.25;
        QTest::newRow("tracked removed, another added") << OnePass::RemoveTrackedAddAnother << "C" << resent << 0.75 << 0.75;
        QTest::newRow("three removed at once") << OnePass::RemoveSeveral << "" << closed << -1.0 << -1.0;
        QTest::newRow("switch away from two") << OnePass::SwitchAwayFromTwo << "" << closed << -1.0 << -1.0;
    }

    void adverseOrdersInOnePass()
    {
        QFETCH(OnePass, change);
        QFETCH(QString, tracked);
        QFETCH(QStringList, events);
        QFETCH(double, boardX);
        QFETCH(double, boardY);

        HearthstoneLink link(Timeout);
        TestScene& scene = link.scene;
        QMap<QString, obs_source_t*> captures;
        QMap<QString, obs_sceneitem_t*> items;
        auto place = [&](const QString& name, float x, float y, bool visible) {
            if (!captures.contains(name))
                captures.insert(name, scene.gameCapture(qPrintable(name), GameWindow));
            obs_sceneitem_t* item = scene.place(captures.value(name), x, y, 0.5f, 0.5f);
            obs_sceneitem_set_visible(item, visible);
            items.insert(items.contains(name) ? name + QStringLiteral("2") : name, item);
        };
        // Removals reach the handler in the order of the sources' handles: made so that the tracked
        // one (the first listed, A) goes first, while the others are still known.
        auto inHandleOrder = [&](const QStringList& names) {
            QList<obs_source_t*> made;
            for (const QString& name : names)
                made.append(scene.gameCapture(qPrintable(name), GameWindow));
            std::sort(made.begin(), made.end());
            for (int i = 0; i < names.size(); ++i)
                captures.insert(names.at(i), made.at(i));
        };
        switch (change) {
        case OnePass::SwapShownListedFirst:
            place(QStringLiteral("B"), 960, 0, false);
            place(QStringLiteral("A"), 0, 0, true);
            break;
        case OnePass::SameSourceOtherItem:
            place(QStringLiteral("A"), 0, 0, true);
            place(QStringLiteral("A"), 960, 0, false);
            break;
        case OnePass::RemoveSeveral:
            inHandleOrder({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
            place(QStringLiteral("A"), 0, 0, true);
            place(QStringLiteral("B"), 960, 0, true);
            place(QStringLiteral("C"), 960, 540, true);
            break;
        case OnePass::SwitchAwayFromTwo:
            inHandleOrder({QStringLiteral("A"), QStringLiteral("B")});
            place(QStringLiteral("A"), 0, 0, true);
            place(QStringLiteral("B"), 960, 0, true);
            break;
        default:
            place(QStringLiteral("A"), 0, 0, true);
            place(QStringLiteral("B"), 960, 0, false);
            break;
        }
        TestScene elsewhere("elsewhere");
        elsewhere.add(ObsFixture::createSource(ObsFixture::ImageId, "Picture"));
        QVERIFY(ItemLayouts::waitForFrames());
        START(link);
        QCOMPARE(link.handler->trackedCaptureSource(), captures.value(QStringLiteral("A")));
        QVERIFY(link.handler->isAllowed());
        SEND(link, message(303, 1, board(QStringLiteral("BOARD"))));
        QCOMPARE(lastBoardRect(link).value(QStringLiteral("x")).toDouble(), 0.25);
        link.clearRecords();
        const int adoptions = link.log.countStartingWith(QStringLiteral("Hearthstone is added"));
        // (Sources made in handle order carry their names in another order than the labels here.)
        auto nameOf = [&](const QString& label) { return QString::fromUtf8(obs_source_get_name(captures.value(label))); };
        QCOMPARE(link.log.count(QtInfoMsg, followedLine(nameOf(QStringLiteral("A")))), 1);
        const int followed = link.log.countStartingWith(QLatin1String(FollowedPrefix));

        obs_source_t* c = change == OnePass::RemoveTrackedAddAnother ? scene.gameCapture("C", GameWindow) : nullptr;
        atomically(scene, [&] {
            switch (change) {
            case OnePass::SwapTrackedListedFirst:
            case OnePass::SwapShownListedFirst:
                obs_sceneitem_set_visible(items.value(QStringLiteral("A")), false);
                obs_sceneitem_set_visible(items.value(QStringLiteral("B")), true);
                break;
            case OnePass::HideAndShowTracked:
                obs_sceneitem_set_visible(items.value(QStringLiteral("A")), false);
                obs_sceneitem_set_visible(items.value(QStringLiteral("A")), true);
                break;
            case OnePass::SameSourceOtherItem:
                obs_sceneitem_set_visible(items.value(QStringLiteral("A")), false);
                obs_sceneitem_set_visible(items.value(QStringLiteral("A2")), true);
                break;
            case OnePass::RemoveTrackedAddAnother:
                removeItem(scene, items.value(QStringLiteral("A")));
                captures.insert(QStringLiteral("C"), c);
                scene.place(c, 960, 540, 0.5f, 0.5f);
                break;
            case OnePass::RemoveSeveral:
                for (obs_sceneitem_t* item : items)
                    removeItem(scene, item);
                break;
            case OnePass::SwitchAwayFromTwo:
                break;
            }
        });
        if (change == OnePass::SwitchAwayFromTwo)
            elsewhere.makeCurrent();
        QVERIFY(ItemLayouts::waitForFrames());
        link.pass();

        QCOMPARE(link.events.join(QStringLiteral(", ")), events.join(QStringLiteral(", ")));
        QCOMPARE(link.handler->trackedCaptureSource(), tracked.isEmpty() ? nullptr : captures.value(tracked));
        QCOMPARE(link.handler->isAllowed(), !tracked.isEmpty());
        if (boardX >= 0) {
            const QJsonObject rect = lastBoardRect(link);
            QCOMPARE(rect.value(QStringLiteral("x")).toDouble(), boardX);
            QCOMPARE(rect.value(QStringLiteral("y")).toDouble(), boardY);
        }
        // Only a capture still in the scene is ever taken.
        if (tracked.isEmpty())
            QCOMPARE(link.log.countStartingWith(QStringLiteral("Hearthstone is added")), adoptions);
        // The log names the capture followed whenever it changes, and says so when there is none.
        const bool changed = tracked != QStringLiteral("A");
        QCOMPARE(link.log.countStartingWith(QLatin1String(FollowedPrefix)), followed + (changed ? 1 : 0));
        if (changed)
            QCOMPARE(link.log.count(QtInfoMsg, followedLine(tracked.isEmpty() ? QString() : nameOf(tracked))), 1);
        // And nothing more on the next pass.
        link.clearRecords();
        link.pass();
        QCOMPARE(link.events, QStringList());
    }

    // Of the captures of the game on air, a source the streamer marked as the game's capture wins
    // over every capture not marked, and one that draws something over one of no size (0x0, a
    // window capture without a GPU, whose cards would all land at 0), whichever was met first; a
    // capture that comes to claim more while another is followed takes over as a scene switch
    // does: no allow false, no 0x30, the board re-sent at its place. The log names the capture
    // followed.
    void strongerClaimIsFollowed_data()
    {
        QTest::addColumn<Claim>("claim");
        QTest::newRow("marked capture met second") << Claim::MarkedMetSecond;
        QTest::newRow("capture of no size met first") << Claim::NoSizeMetFirst;
        QTest::newRow("no size met first, marked second") << Claim::NoSizeAndMarked;
        QTest::newRow("marked while live") << Claim::MarkTickedWhileLive;
        QTest::newRow("sized capture shown while live") << Claim::SizedShownWhileLive;
    }

    void strongerClaimIsFollowed()
    {
        QFETCH(Claim, claim);
        HearthstoneLink link(Timeout);
        TestScene& scene = link.scene;
        // A's picture is the canvas's top-left quarter (when it has a size), B's the top-right; the
        // card sits at the game window's centre.
        const bool aHasNoSize = claim == Claim::NoSizeMetFirst || claim == Claim::NoSizeAndMarked
                                || claim == Claim::SizedShownWhileLive;
        obs_source_t* a = aHasNoSize ? scene.windowCapture("A", GameWindow, 0, 0) : scene.gameCapture("A", GameWindow);
        scene.place(a, 0, 0, 0.5f, 0.5f);
        const bool bScreen = claim == Claim::MarkedMetSecond || claim == Claim::NoSizeAndMarked
                             || claim == Claim::MarkTickedWhileLive;
        obs_source_t* b = bScreen ? scene.own(ObsFixture::createSource(ObsFixture::ScreenCaptureId, "B"))
                                  : scene.gameCapture("B", GameWindow);
        obs_sceneitem_t* itemB = scene.place(b, 960, 0, 0.5f, 0.5f);
        if (claim == Claim::MarkedMetSecond || claim == Claim::NoSizeAndMarked)
            GameCaptureMark::setMarked(b, true);
        if (claim == Claim::SizedShownWhileLive)
            obs_sceneitem_set_visible(itemB, false);
        QVERIFY(ItemLayouts::waitForFrames());
        START(link);
        QVERIFY(link.handler->isAllowed());

        const bool whileLive = claim == Claim::MarkTickedWhileLive || claim == Claim::SizedShownWhileLive;
        if (whileLive) {
            QCOMPARE(link.handler->trackedCaptureSource(), a);
            QCOMPARE(link.log.count(QtInfoMsg, followedLine(QStringLiteral("A"))), 1);
            SEND(link, message(303, 1, board(QStringLiteral("BOARD"))));
            link.clearRecords();
            if (claim == Claim::MarkTickedWhileLive)
                GameCaptureMark::setMarked(b, true);
            else
                obs_sceneitem_set_visible(itemB, true);
            QVERIFY(ItemLayouts::waitForFrames());
            link.pass();
            QCOMPARE(link.events.join(QStringLiteral(", ")), QStringLiteral("packet:0x22"));
        } else {
            SEND(link, message(303, 1, board(QStringLiteral("BOARD"))));
            QCOMPARE(link.log.count(QtInfoMsg, followedLine(QStringLiteral("A"))), 0);
        }
        QCOMPARE(link.handler->trackedCaptureSource(), b);
        QVERIFY(link.handler->isAllowed());
        QCOMPARE(link.log.count(QtInfoMsg, followedLine(QStringLiteral("B"))), 1);
        QCOMPARE(lastBoardRect(link).value(QStringLiteral("x")).toDouble(), 0.75);
        QCOMPARE(lastBoardRect(link).value(QStringLiteral("y")).toDouble(), 0.25);

        // B stays, whatever A does from now on short of a stronger claim.
        link.clearRecords();
        link.pass();
        QCOMPARE(link.events, QStringList());
        QCOMPARE(link.handler->trackedCaptureSource(), b);
    }

    // The capture moves (its board re-sent there); the very next pass switches to a scene with a
    // capture of its own: the board is re-sent at that capture's place too.
    void moveThenSwitchResendsForTheNewScene()
    {
        HearthstoneLink link(Timeout);
        obs_source_t* a = link.scene.gameCapture("A", GameWindow);
        obs_sceneitem_t* itemA = link.scene.place(a, 0, 0, 0.5f, 0.5f);
        TestScene other("other scene");
        obs_source_t* c = other.add(ObsFixture::createGameCapture("C", GameWindow), 960, 540, 0.5f, 0.5f);
        START(link);
        SEND(link, message(303, 1, board(QStringLiteral("BOARD"))));
        link.clearRecords();

        ItemLayout::at(960, 0, 0.5f, 0.5f).applyTo(itemA);
        QVERIFY(ItemLayouts::waitForFrames());
        link.pass();
        QCOMPARE(link.events.join(QStringLiteral(", ")), QStringLiteral("packet:0x22"));
        QCOMPARE(lastBoardRect(link).value(QStringLiteral("x")).toDouble(), 0.75);
        QCOMPARE(lastBoardRect(link).value(QStringLiteral("y")).toDouble(), 0.25);

        link.clearRecords();
        other.makeCurrent();
        link.pass();
        QCOMPARE(link.handler->trackedCaptureSource(), c);
        QCOMPARE(link.events.join(QStringLiteral(", ")), QStringLiteral("packet:0x22"));
        QCOMPARE(lastBoardRect(link).value(QStringLiteral("y")).toDouble(), 0.75);
    }

    // Once the module cannot know the game's state, or a game starts or ends, the cards kept for
    // re-sending are gone: a later move of the capture sends none of them.
    void nothingOfAnEarlierStateComesBack_data()
    {
        QTest::addColumn<int>("gateShut");  // 0: open throughout; 1: shut by the living state
        QTest::addColumn<int>("msg");       // sent after the board (while shut, if it is), 0 none
        QTest::addColumn<QList<int>>("afterMessage"); // the packets that message sends
        QTest::newRow("game ended while the gate was shut") << 1 << 301 << QList<int>();
        QTest::newRow("gate shut and open again") << 1 << 0 << QList<int>();
        QTest::newRow("family 300 game starts") << 0 << 300 << QList<int> {0x20};
        QTest::newRow("family 200 game starts") << 0 << 200 << QList<int> {0x10};
    }

    void nothingOfAnEarlierStateComesBack()
    {
        QFETCH(int, gateShut);
        QFETCH(int, msg);
        QFETCH(QList<int>, afterMessage);
        HearthstoneLink link(Timeout);
        obs_source_t* a = link.scene.gameCapture("A", GameWindow);
        obs_sceneitem_t* itemA = link.scene.place(a, 0, 0, 0.5f, 0.5f);
        START(link);
        SEND(link, message(303, 1, board(QStringLiteral("BOARD"))));
        SEND(link, message(306, 2, hand(QStringLiteral("HAND"))));
        link.clearRecords();

        if (gateShut) {
            link.handler->onLivingStateChanged(false);
            if (msg) {
                // Dropped at the gate: the add-on's word that the game ended never arrives.
                link.peer.writeFrame(message(msg, 3, QJsonObject()));
                QTest::qWait(500);
            }
            link.handler->onLivingStateChanged(true);
            QVERIFY(link.handler->isAllowed());
        } else if (msg) {
            SEND(link, message(msg, 3, QJsonObject {{QStringLiteral("gameWindow"), gameWindowOf(1920, 1080)}}));
        }
        QCOMPARE(link.types(), afterMessage);
        link.clearRecords();

        ItemLayout::at(960, 0, 0.5f, 0.5f).applyTo(itemA);
        QVERIFY(ItemLayouts::waitForFrames());
        link.pass();
        link.pass();
        QCOMPARE(link.handler->trackedCaptureSource(), a);
        QCOMPARE(link.events.join(QStringLiteral(", ")), QString());
    }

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
        // Re-sent once at the new place: what further passes bring is only the same packets
        // again (the refresh for viewers who join late), never another place.
        const QByteArray movedBoard = rig.packetsOfType(0x22).last().payload;
        QTest::qWait(2500);
        for (const PacketCodec::StreamPacket& later : rig.packetsOfType(0x22).mid(1))
            QCOMPARE(later.payload, movedBoard);
        const int boards = rig.countOfType(0x22);
        const int hands = rig.countOfType(0x25);

        // The game ends: its packets are forgotten.
        rig.send(301, QJsonObject());
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x2F), 1, Timeout);
        moved.x = 0;
        moved.applyTo(scene.itemOf(scene.game));
        QTest::qWait(2500);
        QCOMPARE(rig.countOfType(0x22), boards);
        QCOMPARE(rig.countOfType(0x25), hands);
    }

    // A viewer who opens the stream after the add-on's last message gets the game's latest cards
    // within the refresh interval: each family's latest packet again, byte for byte, then the deck
    // code; again and again while nothing else is sent. Once the game ends, the broadcast stops or
    // the capture goes, nothing is repeated.
    void lateViewersGetTheLatestCards_data()
    {
        QTest::addColumn<int>("end"); // 0: message 301; 1: the broadcast stops; 2: the capture hidden
        QTest::newRow("the game ends") << 0;
        QTest::newRow("the broadcast stops") << 1;
        QTest::newRow("the capture is hidden") << 2;
    }

    void lateViewersGetTheLatestCards()
    {
        QFETCH(int, end);
        GameScene scene("late viewers");
        scene.add(ObsFixture::createWindowCapture("Addon", AddonWindow), 1536, 864, 0.2f, 0.2f);
        // Drawn once, so that the captures' places are settled: nothing moves from here on.
        QVERIFY(ItemLayouts::waitForFrames());
        ModuleRig rig;
        QVERIFY2(rig.startLive(Timeout), "the gate did not open");
        rig.send(300, QJsonObject {{QStringLiteral("gameWindow"), gameWindowOf(1920, 1080)}});
        rig.send(302, QJsonObject {{QStringLiteral("friendlyDeck"), QStringLiteral("DECK")}});
        rig.send(303, board(QStringLiteral("OLD")));
        rig.send(303, board(QStringLiteral("BOARD")));
        rig.send(306, hand(QStringLiteral("HAND")));
        QElapsedTimer sinceLastMessage;
        sinceLastMessage.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x25), 1, Timeout);
        QCOMPARE(rig.countOfType(0x22), 2);
        const QList<QByteArray> sent = rig.host.push.packets();
        const QByteArray lastBoard = sent.at(sent.size() - 2);
        const QByteArray lastHand = sent.last();

        // The viewer joins now: all it will see is what comes next.
        const int joined = sent.size();
        auto after = [&](int from) { return rig.host.push.packets().mid(from); };
        QTRY_VERIFY_WITH_TIMEOUT(after(joined).size() >= 3, Timeout);
        QVERIFY(sinceLastMessage.elapsed() >= HearthstoneHandler::RefreshIntervalMs);
        QCOMPARE(after(joined).at(0), lastBoard);
        QCOMPARE(after(joined).at(1), lastHand);
        const PacketCodec::StreamPacket deck = PacketCodec::decodeStreamPacket(after(joined).at(2));
        QCOMPARE(deck.type, 0x21);
        QCOMPARE(deck.json.value(QStringLiteral("deckCode")).toObject().value(QStringLiteral("friendlyDeck")).toString(),
                 QStringLiteral("DECK"));
        // And again while the add-on is quiet; the game's start is never repeated.
        QTRY_VERIFY_WITH_TIMEOUT(after(joined).size() >= 6, Timeout);
        QCOMPARE(after(joined).at(3), lastBoard);
        QCOMPARE(after(joined).at(4), lastHand);
        QCOMPARE(rig.countOfType(0x20), 1);

        if (end == 0) {
            rig.send(301, QJsonObject());
            QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x2F), 1, Timeout);
        } else if (end == 1) {
            rig.host.basic.raiseLivingStopped();
            QTRY_VERIFY_WITH_TIMEOUT(rig.lastAllowIs(false), Timeout);
        } else {
            obs_sceneitem_set_visible(scene.itemOf(scene.game), false);
            QTRY_VERIFY_WITH_TIMEOUT(rig.lastAllowIs(false), Timeout);
        }
        const int ended = rig.host.push.packets().size();
        QTest::qWait(2 * HearthstoneHandler::RefreshIntervalMs + 500);
        QCOMPARE(after(ended), QList<QByteArray>());
        QCOMPARE(rig.countOfType(0x2F), end == 0 ? 1 : 0);
    }
};

GHM_OBS_TEST_MAIN(OverlayLifecycleTest)
#include "tst_overlay_lifecycle.moc"
