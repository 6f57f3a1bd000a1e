// Fault injection on the scene side: tracked capture sources destroyed before the listener has
// reported their removal, the current scene switched under a polling listener, sources created
// and destroyed while the listener's thread polls, a capture that comes on air with its item
// unchanged, and scenes with hundreds of items.
// Built with -DGHM_SANITIZE=address, a read of a destroyed source shows as a use-after-free.
#include "LogCapture.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "PacketCodec.h"
#include "Rig.h"
#include "TestScene.h"

#include "hearthstone/HearthstoneHandler.h"
#include "scene/GameCaptureMark.h"
#include "scene/ObsSourceListener.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <obs.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

constexpr int Timeout = 10000;

const QString GameWindow = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe");
const QString AddonWindow = QStringLiteral("Companion:Qt5QWindowIcon:HearthstoneOfficialAddon.exe");

QByteArray boardMessage(int tms)
{
    const QByteArray text = QStringLiteral(R"({"msg":202,"tms":%1,"dat":{"gameWindow":{"clientWidth":1920,)"
                                           R"("clientHeight":1080,"screenWidth":1920,"screenHeight":1080},)"
                                           R"("friendlyMinion":[{"cardId":7,"rect":{"x":960,"y":540,"w":192,"h":108}}]}})")
                                .arg(tms)
                                .toUtf8();
    return text;
}

} // namespace

class FaultsSceneTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void windowExecutableOfADestroyedTrackedSource_data();
    void windowExecutableOfADestroyedTrackedSource();
    void renameTakeoverAfterTrackedSourceDestroyed_data();
    void renameTakeoverAfterTrackedSourceDestroyed();
    void cardPacketWhileTheCaptureSourceIsDestroyed();
    void sceneSwitchedEveryPass();
    void sourcesChurnedWhileTheListenerPolls();
    void settingsRewrittenWhileLive_data();
    void settingsRewrittenWhileLive();
    void captureComesOnAirUnchanged_data();
    void captureComesOnAirUnchanged();
    void hundredsOfItems();
};

void FaultsSceneTest::cleanup()
{
    ObsFixture::setCurrentScene(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // libobs destroys released scenes on a thread of its own, and a scene's destruction queues
    // that of its sources behind it: hundreds of items left in that queue at shutdown would be
    // freed twice by libobs itself. Each wait drains what was queued before it.
    for (int round = 0; round < 3; ++round)
        obs_wait_for_destroy_queue();
}

void FaultsSceneTest::windowExecutableOfADestroyedTrackedSource_data()
{
    QTest::addColumn<bool>("game");
    QTest::newRow("game capture (captureSource)") << true;
    QTest::newRow("add-on capture (addonSource)") << false;
}

// Until the listener's next pass reports the removal, the handler still holds the handle of a
// source that libobs has destroyed; asking for its executable must not touch it.
void FaultsSceneTest::windowExecutableOfADestroyedTrackedSource()
{
    QFETCH(bool, game);
    Rig<HearthstoneHandler> rig;
    TestScene scene("destroyed tracked");
    obs_source_t* source = scene.add(game ? ObsFixture::createGameCapture("Game", GameWindow)
                                          : ObsFixture::createWindowCapture("Addon", AddonWindow));
    ObsFixture::setCurrentScene(scene.scene);
    rig.pass();
    obs_source_t* tracked = game ? rig.handler->trackedCaptureSource() : rig.handler->trackedAddonSource();
    QCOMPARE(tracked, source);
    QCOMPARE(rig.handler->windowExecutable(tracked),
             game ? QStringLiteral("Hearthstone.exe") : QStringLiteral("HearthstoneOfficialAddon.exe"));

    scene.destroy(source);
    QCOMPARE(rig.handler->windowExecutable(tracked), QString());

    rig.pass();
    QCOMPARE(game ? rig.handler->trackedCaptureSource() : rig.handler->trackedAddonSource(), nullptr);
}

void FaultsSceneTest::renameTakeoverAfterTrackedSourceDestroyed_data()
{
    QTest::addColumn<bool>("game");
    QTest::addColumn<QString>("takeoverLine");
    QTest::newRow("game capture") << true
                                  << QStringLiteral("hearthStone name changed, name is Hearthstone.exe, name2 is Spare 2");
    QTest::newRow("add-on capture")
        << false << QStringLiteral("HearthstoneOfficialAddon name changed, name is HearthstoneOfficialAddon.exe, name2 is Spare 2");
}

// The tracked source is destroyed and a second capture of the same window renamed before the next
// pass: the name change arrives (and asks for the tracked source's executable) before the removal.
void FaultsSceneTest::renameTakeoverAfterTrackedSourceDestroyed()
{
    QFETCH(bool, game);
    QFETCH(QString, takeoverLine);
    Rig<HearthstoneHandler> rig;
    LogCapture log;
    TestScene scene("rename after destroy");
    const QString window = game ? GameWindow : AddonWindow;
    obs_source_t* first = scene.add(ObsFixture::createWindowCapture("First", window));
    obs_source_t* spare = scene.add(ObsFixture::createWindowCapture("Spare", window), 100, 100);
    ObsFixture::setCurrentScene(scene.scene);
    rig.pass();
    auto tracked = [&] { return game ? rig.handler->trackedCaptureSource() : rig.handler->trackedAddonSource(); };
    QCOMPARE(tracked(), first);

    scene.destroy(first);
    obs_source_set_name(spare, "Spare 2");
    rig.pass();
    QCOMPARE(tracked(), spare);
    QCOMPARE(log.count(QtInfoMsg, takeoverLine), 1);
}

// A card packet reads the capture's rectangle from the listener's table only: the source being
// gone by then must neither crash nor lose the packet; the next pass closes the gate.
void FaultsSceneTest::cardPacketWhileTheCaptureSourceIsDestroyed()
{
    Rig<HearthstoneHandler> rig;
    TestScene scene("card while destroyed");
    obs_source_t* game = scene.add(ObsFixture::createGameCapture("Game", GameWindow), 960, 0, 0.5f, 0.5f);
    ObsFixture::setCurrentScene(scene.scene);
    rig.pass();
    rig.handler->onLivingStateChanged(true);
    QVERIFY(rig.handler->isAllowed());
    rig.raw.clear();

    scene.destroy(game);
    rig.handler->handleMessage(boardMessage(1).constData());
    QCOMPARE(rig.types(), QList<int> {0x11});
    const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(rig.raw.first());
    QVERIFY(packet.isJson);
    const QJsonObject rect = packet.json.value("friendlyMinion").toArray().first().toObject().value("rect").toObject();
    // The last rectangle the listener knew: the right half of the canvas.
    QCOMPARE(rect.value("x").toDouble(), 0.75);
    QCOMPARE(rect.value("w").toDouble(), 0.05);

    rig.pass();
    QVERIFY(!rig.handler->isAllowed());
    QCOMPARE(rig.types(), (QList<int> {0x11, 0x30}));
}

// The current scene changes between every two passes while the listener polls on its own thread
// as fast as it can; whatever the interleaving, the handler ends up tracking the game capture of
// the scene left current, and every add is matched by a remove.
void FaultsSceneTest::sceneSwitchedEveryPass()
{
    TestScene one("switch one");
    TestScene two("switch two");
    TestScene empty("switch empty");
    auto handler = std::make_unique<HearthstoneHandler>(0);
    ObsSourceListener* listener = handler->sourceListener();
    // Counted on the listener's thread as they are emitted.
    std::atomic<int> adds {0};
    std::atomic<int> removes {0};
    QObject::connect(listener, &ObsSourceListener::sceneItemAdd, listener, [&adds] { ++adds; }, Qt::DirectConnection);
    QObject::connect(listener, &ObsSourceListener::sceneItemRemove, listener, [&removes] { ++removes; }, Qt::DirectConnection);
    listener->setPollInterval(0);

    obs_source_t* gameOne = one.add(ObsFixture::createGameCapture("Game one", GameWindow));
    one.add(ObsFixture::createSource(ObsFixture::ImageId, "Image one"));
    obs_source_t* gameTwo = two.add(ObsFixture::createWindowCapture("Game two", GameWindow), 10, 10, 0.5f, 0.5f);
    two.add(ObsFixture::createWindowCapture("Addon two", AddonWindow), 1500, 0);
    obs_scene_t* order[] = {one.scene, two.scene, empty.scene, nullptr, two.scene, one.scene};

    ObsFixture::setCurrentScene(one.scene);
    emit handler->work();
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= 1, Timeout);

    // A switch for every pass, through the whole order ten times.
    constexpr int Switches = 60;
    int lastPass = listener->passCount();
    for (int switches = 0; switches < Switches; ++switches) {
        ObsFixture::setCurrentScene(order[switches % 6]);
        QVERIFY(QTest::qWaitFor([&] { return listener->passCount() > lastPass; }, Timeout));
        lastPass = listener->passCount();
        QCoreApplication::processEvents();
    }

    // Through no scene at all, so that nothing is tracked when the last scene's items come in: a
    // second game capture is adopted only by its own add.
    ObsFixture::setCurrentScene(nullptr);
    const int emptied = listener->passCount() + 2;
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= emptied, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(handler->trackedCaptureSource(), nullptr, Timeout);
    ObsFixture::setCurrentScene(two.scene);
    const int settled = listener->passCount() + 2;
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= settled, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(handler->trackedCaptureSource(), gameTwo, Timeout);
    QVERIFY(handler->trackedAddonSource() != nullptr);

    ObsFixture::setCurrentScene(nullptr);
    const int cleared = listener->passCount() + 2;
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= cleared, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(handler->trackedCaptureSource(), nullptr, Timeout);
    QCOMPARE(handler->trackedAddonSource(), nullptr);
    // Every source reported as added was reported as removed once no scene is current.
    QTRY_COMPARE_WITH_TIMEOUT(removes.load(), adds.load(), Timeout);
    QVERIFY2(adds.load() >= Switches / 2, qPrintable(QStringLiteral("%1 adds for %2 switches").arg(adds.load()).arg(Switches)));
    Q_UNUSED(gameOne);
    handler.reset();
}

// Capture sources are created, renamed and destroyed in the current scene while the listener polls
// on its own thread and the handler takes its queued notifications here: nothing may read a
// destroyed source, and once the churn stops the handler tracks what is really there.
void FaultsSceneTest::sourcesChurnedWhileTheListenerPolls()
{
    TestScene scene("churn");
    auto handler = std::make_unique<HearthstoneHandler>(0);
    ObsSourceListener* listener = handler->sourceListener();
    listener->setPollInterval(1);
    obs_source_t* keeper = scene.add(ObsFixture::createGameCapture("Keeper", QStringLiteral("Other:Cls:Other.exe")));
    ObsFixture::setCurrentScene(scene.scene);
    emit handler->work();
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= 1, Timeout);

    constexpr int Rounds = 100;
    for (int round = 0; round < Rounds; ++round) {
        const QByteArray name = "Churn " + QByteArray::number(round);
        obs_source_t* game = scene.add(ObsFixture::createGameCapture(name.constData(), GameWindow));
        obs_source_t* addon = scene.add(ObsFixture::createWindowCapture(("Addon " + name).constData(), AddonWindow));
        QTest::qWait(2);
        obs_source_set_name(game, (name + " renamed").constData());
        ObsFixture::setWindow(keeper, round % 2 ? GameWindow : QStringLiteral("Other:Cls:Other.exe"));
        QTest::qWait(1);
        scene.destroy(addon);
        scene.destroy(game);
        QCoreApplication::processEvents();
    }

    ObsFixture::setWindow(keeper, GameWindow);
    obs_source_set_name(keeper, "Keeper renamed");
    const int settled = listener->passCount() + 3;
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= settled, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(handler->trackedCaptureSource(), keeper, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(handler->trackedAddonSource(), nullptr, Timeout);
    handler.reset();
}

void FaultsSceneTest::settingsRewrittenWhileLive_data()
{
    QTest::addColumn<bool>("mark"); // the private mark of a screen capture, or a game capture's "window"
    QTest::newRow("mark ticked off and on") << true;
    QTest::newRow("window pointed elsewhere and back") << false;
}

// While live, with the listener polling on its own thread as fast as it can, this thread (OBS's UI
// thread, as the dock and the properties dialog are) takes the game's capture away and gives it
// back again and again, each time within one step of its event loop. libobs keeps a source's
// settings without a lock: a pass that read them on its own thread would now and then find the
// mark absent, another window, or an item already freed, and close the gate. Read on this thread
// between the steps, every pass sees the capture of the game: the gate never closes.
void FaultsSceneTest::settingsRewrittenWhileLive()
{
    QFETCH(bool, mark);
    TestScene scene("settings rewritten");
    obs_source_t* capture = mark ? scene.add(ObsFixture::createSource(ObsFixture::ScreenCaptureId, "Screen"))
                                 : scene.add(ObsFixture::createGameCapture("Game", GameWindow));
    if (mark)
        GameCaptureMark::setMarked(capture, true);
    auto handler = std::make_unique<HearthstoneHandler>(0);
    QList<int> types;
    QObject::connect(handler.get(), &GameDataHandler::sglSendDataStream,
                     [&types](quint8* data, int len) { types.append(len > 1 ? data[1] : -1); });
    QList<bool> statuses;
    QObject::connect(handler.get(), &HearthstoneHandler::sglPluginStatusRequest,
                     [&statuses](bool opened, const QString&) { statuses.append(opened); });
    ObsSourceListener* listener = handler->sourceListener();
    listener->setPollInterval(0);
    ObsFixture::setCurrentScene(scene.scene);
    handler->onLivingStateChanged(true);
    emit handler->work();
    QTRY_VERIFY_WITH_TIMEOUT(handler->isAllowed(), Timeout);
    QCOMPARE(handler->trackedCaptureSource(), capture);

    // As long as the game's window in bytes, so that the test sources, which read their size from
    // their settings on libobs's threads, never meet a settings item that moved.
    QString elsewhere = QStringLiteral("Notes:Notepad:notepad.exe");
    elsewhere.prepend(QString(GameWindow.toUtf8().size() - elsewhere.size(), QLatin1Char('N')));
    constexpr int Passes = 300;
    const int last = listener->passCount() + Passes;
    QElapsedTimer elapsed;
    elapsed.start();
    bool closed = false;
    while (listener->passCount() < last && !closed && elapsed.elapsed() < 20 * Timeout) {
        for (int i = 0; i < 20; ++i) {
            if (mark) {
                GameCaptureMark::setMarked(capture, false);
                GameCaptureMark::setMarked(capture, true);
            } else {
                ObsFixture::setWindow(capture, elsewhere);
                ObsFixture::setWindow(capture, GameWindow);
            }
        }
        QCoreApplication::processEvents();
        closed = !handler->isAllowed();
    }
    QVERIFY2(!closed, qPrintable(QStringLiteral("the gate closed after %1 of %2 passes")
                                     .arg(Passes - (last - listener->passCount()))
                                     .arg(Passes)));
    QVERIFY2(listener->passCount() >= last, "the listener did not pass often enough");
    QCOMPARE(handler->trackedCaptureSource(), capture);
    QVERIFY2(!types.contains(0x30), "a 0x30 packet was sent");
    QVERIFY2(!statuses.contains(false), "the plug-in was reported closed");
    handler.reset();
}

void FaultsSceneTest::captureComesOnAirUnchanged_data()
{
    QTest::addColumn<bool>("copy");
    // Studio mode: the current scene is the program, but nothing puts it on the output until
    // studio mode is left.
    QTest::newRow("the output shows the scene itself") << false;
    // Studio mode as OBS runs it by default: the output shows a copy of the program scene, made at
    // the transition while the capture was hidden; showing the capture in the scene itself does
    // not reach the copy. The next transition puts a new copy on the output.
    QTest::newRow("the output's copy of the scene made anew") << true;
}

// Live, the capture of the game visible in the current scene but on no output: the gate stays
// shut. Then the output comes to show it with nothing about the item itself changing: the gate
// opens within the listener's rhythm. Taken off the output again, it shuts.
void FaultsSceneTest::captureComesOnAirUnchanged()
{
    QFETCH(bool, copy);
    TestScene scene("on air unchanged");
    obs_source_t* capture = scene.add(ObsFixture::createGameCapture("Game", GameWindow));
    obs_sceneitem_t* item = obs_scene_sceneitem_from_source(scene.scene, capture);
    obs_sceneitem_release(item); // the scene holds it
    OBSSceneAutoRelease staleCopy;
    if (copy) {
        obs_sceneitem_set_visible(item, false);
        staleCopy = obs_scene_duplicate(scene.scene, "on air unchanged", OBS_SCENE_DUP_PRIVATE_REFS);
        obs_sceneitem_set_visible(item, true);
    }
    ObsFixture::setFrontendScene(scene.scene);
    ObsFixture::setOutputScene(staleCopy.Get());

    auto handler = std::make_unique<HearthstoneHandler>(0);
    ObsSourceListener* listener = handler->sourceListener();
    listener->setPollInterval(50);
    handler->onLivingStateChanged(true);
    emit handler->work();
    const int seen = listener->passCount() + 3;
    QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= seen, Timeout);
    QCoreApplication::processEvents();
    QVERIFY2(!handler->isAllowed(), "the gate opened for a capture that no output shows");

    OBSSceneAutoRelease freshCopy = copy ? obs_scene_duplicate(scene.scene, "on air unchanged", OBS_SCENE_DUP_PRIVATE_REFS) : nullptr;
    ObsFixture::setOutputScene(copy ? freshCopy.Get() : scene.scene);
    QTRY_VERIFY_WITH_TIMEOUT(handler->isAllowed(), Timeout);
    QCOMPARE(handler->trackedCaptureSource(), capture);

    ObsFixture::setOutputScene(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!handler->isAllowed(), Timeout);
    handler.reset();
}

// Hundreds of items in one scene: every item is reported once, each capture's rectangle answers
// queries, only the first matching capture is tracked, and removing them all is reported whole.
void FaultsSceneTest::hundredsOfItems()
{
    constexpr int Count = 600;
    Rig<HearthstoneHandler> rig;
    ObsSourceListener* listener = rig.handler->sourceListener();
    QSignalSpy adds(listener, &ObsSourceListener::sceneItemAdd);
    QSignalSpy removes(listener, &ObsSourceListener::sceneItemRemove);
    QList<OBSWeakSource> gone;
    {
        TestScene scene("hundreds");
        QList<obs_source_t*> captures;
        for (int i = 0; i < Count; ++i) {
            const QByteArray name = "Item " + QByteArray::number(i);
            switch (i % 3) {
            case 0:
                captures.append(scene.add(ObsFixture::createGameCapture(name.constData(), GameWindow, 100, 100), float(i), float(i % 7)));
                break;
            case 1:
                captures.append(scene.add(ObsFixture::createWindowCapture(name.constData(), AddonWindow, 100, 100), float(i), 0));
                break;
            default:
                scene.add(ObsFixture::createSource(ObsFixture::ImageId, name.constData()));
            }
        }
        ObsFixture::setCurrentScene(scene.scene);
        rig.pass();
        QCOMPARE(adds.count(), Count);
        QCOMPARE(rig.handler->trackedCaptureSource(), captures.at(0));
        QCOMPARE(rig.handler->trackedAddonSource(), captures.at(1));
        for (int i = 0; i < captures.size(); ++i) {
            QRect rect;
            listener->getSourceRect(rect, captures.at(i));
            const int index = (i / 2) * 3 + (i % 2);
            QCOMPARE(rect.left(), index);
            QCOMPARE(rect.width(), 100);
        }

        rig.pass();
        QCOMPARE(adds.count(), Count);
        QCOMPARE(removes.count(), 0);

        ObsFixture::setCurrentScene(nullptr);
        rig.pass();
        QCOMPARE(removes.count(), Count);
        QCOMPARE(rig.handler->trackedCaptureSource(), nullptr);
        QCOMPARE(rig.handler->trackedAddonSource(), nullptr);
        for (obs_source_t* source : qAsConst(scene.sources))
            gone.append(OBSGetWeakRef(source));
    }
    // libobs destroys the scene and then its hundreds of sources on a thread of its own; the
    // suite's shutdown must not meet them half destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(gone.cbegin(), gone.cend(),
                                         [](const OBSWeakSource& weak) { return obs_weak_source_expired(weak); }),
                             30000);
}

GHM_OBS_TEST_MAIN(FaultsSceneTest)
#include "tst_faults_scene.moc"
