// Fault injection on the host side: the "basic_bussiness" and "push" modules vanishing and coming
// back between calls, business callbacks in any order and at any time, and the module unloaded
// while each of its activities is under way. Everything must join, nothing may crash, no libobs
// object may leak (the suite's main checks) and no Qt object of the module may be left.
#include "AddonPeer.h"
#include "AnnouncementBlock.h"
#include "LogCapture.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "SimulatedHost.h"
#include "TestScene.h"
#include "WebServiceStub.h"

#include "gamedata/GameDataHandler.h"
#include "module/GameHandlerModule.h"
#include "scene/ObsSourceListener.h"
#include "status/pluginStatusRequest.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using LiveModule::GameHandlerModule;

namespace {

constexpr int Timeout = 10000;
const QByteArray AllowTrue(R"({"allow":true,"type":1})");
const QByteArray AllowFalse(R"({"allow":false,"type":1})");

// The module's Qt objects, watched so that a test can tell they are all gone after the unload.
struct Watch {
    void add(QObject* object) { objects.append(object); }
    int alive() const
    {
        int count = 0;
        for (const QPointer<QObject>& object : objects)
            count += object ? 1 : 0;
        return count;
    }
    QList<QPointer<QObject>> objects;
};

void watchModule(Watch& watch, GameHandlerModule* module)
{
    watch.add(module->statusReporter());
    for (GameDataHandler* handler : module->gameHandlers()) {
        watch.add(handler);
        watch.add(handler->sourceListener());
        for (QObject* child : handler->children())
            watch.add(child);
    }
}

} // namespace

class FaultsHostTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hostModulesComeAndGo();
    void businessCallbacksInAnyOrder_data();
    void businessCallbacksInAnyOrder();
    void unloadWhileBusy_data();
    void unloadWhileBusy();

private:
    std::unique_ptr<GameHandlerModule> linkedModule(SimulatedHost& host, AddonPeer& peer, AnnouncementBlock& block);
};

void FaultsHostTest::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void FaultsHostTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<GameHandlerModule> FaultsHostTest::linkedModule(SimulatedHost& host, AddonPeer& peer, AnnouncementBlock& block)
{
    if (!peer.listen() || !block.announcePort(peer.port()))
        return nullptr;
    auto module = std::make_unique<GameHandlerModule>(&host);
    module->overrideAnnouncementName(1, block.name());
    module->statusReporter()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    module->start();
    if (!QTest::qWaitFor([&] { return !peer.payloads().isEmpty() && module->gameHandlers().size() == 1; }, Timeout))
        return nullptr;
    return module;
}

// Another thread flips both host modules on and off at random while the host raises its living
// callbacks and status watches and the add-on sends: every lookup copes, and once both modules
// stay, data flows again.
void FaultsHostTest::hostModulesComeAndGo()
{
    GameScene scene("host faults");
    SimulatedHost host;
    host.basic.room = 123456;
    host.basic.status = 0;
    host.recordLookups = false;
    AddonPeer peer;
    AnnouncementBlock block;
    LogCapture log;
    auto module = linkedModule(host, peer, block);
    QVERIFY(module);
    GameDataHandler* handler = module->gameHandlers().first();
    QTRY_VERIFY_WITH_TIMEOUT(handler->trackedCaptureSource() != nullptr, Timeout);

    std::atomic<bool> done {false};
    std::thread flipper([&] {
        std::mt19937 random(12345);
        while (!done) {
            host.basicPresent = (random() % 2) == 0;
            host.pushPresent = (random() % 2) == 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
        }
    });
    for (int i = 0; i < 200; ++i) {
        if (i % 2)
            host.basic.raiseLivingStopped();
        else
            host.basic.raiseLivingStarted();
        if (i % 10 == 0)
            module->onStatusWatch();
        peer.writeFrame("{\"msg\":200,\"tms\":" + QByteArray::number(i) + ",\"dat\":{}}");
        module->statusReporter()->postStatus(i % 2 == 0, QStringLiteral("hearthstone"));
        QTest::qWait(5);
    }
    done = true;
    flipper.join();

    host.basicPresent = true;
    host.pushPresent = true;
    QVERIFY(log.countStartingWith(QStringLiteral("[GameHandlerModule] Get")) > 0);
    host.basic.raiseLivingStarted();
    QTRY_VERIFY_WITH_TIMEOUT(handler->isAllowed(), Timeout);
    host.push.clear();
    peer.writeFrame("{\"msg\":200,\"tms\":100000,\"dat\":{}}");
    QTRY_COMPARE_WITH_TIMEOUT(host.push.packetCount(), 1, Timeout);

    // The status poll copes with the module vanishing at its tick.
    host.basicPresent = false;
    module->onStatusWatch();
    QTRY_VERIFY_WITH_TIMEOUT(!module->statusPollActive(), Timeout);
    host.basicPresent = true;
    QTRY_COMPARE_WITH_TIMEOUT(module->statusReporter()->repliesInFlight(), 0, 30000);
    module.reset();
}

void FaultsHostTest::businessCallbacksInAnyOrder_data()
{
    // Callbacks: S living started, P living stopped, W status watch, N notice. Those in
    // `before` come before any handler exists, those in `after` once it is linked.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("living");     // the handler's living state at the end
    QTest::addColumn<int>("allowChanges"); // allow messages the add-on receives after the handshake
    QTest::newRow("nothing") << "" << "" << false << 0;
    QTest::newRow("started before only: a new handler is told") << "SSW" << "" << true << 1;
    QTest::newRow("started repeated") << "" << "SSS" << true << 1;
    QTest::newRow("stopped repeated") << "" << "PPP" << false << 0;
    QTest::newRow("stopped before started") << "P" << "PSPS" << true << 3;
    QTest::newRow("watch during living") << "" << "SWNWSWP" << false << 2;
    QTest::newRow("everything before, then started") << "SPWNSW" << "WS" << true << 1;
}

void FaultsHostTest::businessCallbacksInAnyOrder()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, living);
    QFETCH(int, allowChanges);

    GameScene scene("host faults");
    SimulatedHost host;
    host.basic.room = 123456;
    host.basic.status = 0;
    AddonPeer peer;
    AnnouncementBlock block;
    QVERIFY(peer.listen());
    QVERIFY(block.announcePort(peer.port()));
    auto module = std::make_unique<GameHandlerModule>(&host);
    module->overrideAnnouncementName(1, block.name());
    module->statusReporter()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    auto raise = [&](const QString& events) {
        for (QChar event : events) {
            switch (event.toLatin1()) {
            case 'S': host.basic.raiseLivingStarted(); break;
            case 'P': host.basic.raiseLivingStopped(); break;
            case 'W': host.basic.raiseStatusWatch(); break;
            case 'N': module->onBusinessNotice(); break;
            }
            QCoreApplication::processEvents();
        }
    };
    raise(before);
    module->start();
    QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().size(), 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!peer.payloads().isEmpty(), Timeout);
    GameDataHandler* handler = module->gameHandlers().first();
    QTRY_VERIFY_WITH_TIMEOUT(handler->trackedCaptureSource() != nullptr, Timeout);
    raise(after);

    QCOMPARE(handler->isLiving(), living);
    QCOMPARE(handler->isAllowed(), living);
    // Every allow message is a change: no repeat of the value before it.
    QTRY_COMPARE_WITH_TIMEOUT(peer.payloads().size() - 1, allowChanges, Timeout);
    QByteArray last = AllowFalse;
    for (const QByteArray& payload : peer.payloads().mid(1)) {
        QVERIFY(payload == AllowTrue || payload == AllowFalse);
        QVERIFY2(payload != last, "an allow message repeated the value before it");
        last = payload;
    }
    QVERIFY(module->statusPollActive() == (before + after).contains('W'));
    module.reset();
}

void FaultsHostTest::unloadWhileBusy_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("discovery thread sleeping without a room") << "sleeping";
    QTest::newRow("discovery thread sleeping with a room") << "scanning";
    QTest::newRow("right after the handler is created") << "connecting";
    QTest::newRow("connection left in the listen backlog") << "backlog";
    QTest::newRow("linked, gate open") << "linked";
    QTest::newRow("status report in flight") << "report";
    QTest::newRow("status poll running") << "poll";
}

void FaultsHostTest::unloadWhileBusy()
{
    QFETCH(QString, moment);
    GameScene scene("host faults");
    SimulatedHost host;
    host.basic.room = moment == "sleeping" ? 0 : 123456;
    AddonPeer peer;
    QTcpServer backlog;
    WebServiceStub silent;
    silent.mode = WebServiceStub::Mode::Silent;
    QVERIFY(silent.listenLocal());
    AnnouncementBlock block;
    if (moment == "backlog") {
        backlog.setMaxPendingConnections(1);
        QVERIFY(backlog.listen(QHostAddress::LocalHost));
        backlog.pauseAccepting();
        QVERIFY(block.announcePort(backlog.serverPort()));
    } else if (moment != "sleeping" && moment != "scanning") {
        QVERIFY(peer.listen());
        QVERIFY(block.announcePort(peer.port()));
    }

    LogCapture log;
    auto module = std::make_unique<GameHandlerModule>(&host);
    module->overrideAnnouncementName(1, block.name());
    module->statusReporter()->overrideEndpoint(silent.url());
    module->onModuleLoaded(&host.basic);
    QVERIFY(module->start());
    Watch watch;

    if (moment == "sleeping" || moment == "scanning") {
        QTest::qWait(1300); // one cycle done, the loop in its pause
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().size(), 1, Timeout);
        if (moment == "linked" || moment == "report") {
            QTRY_VERIFY_WITH_TIMEOUT(!peer.payloads().isEmpty(), Timeout);
            host.basic.raiseLivingStarted();
            QTRY_VERIFY_WITH_TIMEOUT(module->gameHandlers().first()->isAllowed(), Timeout);
        }
        if (moment == "report") {
            module->statusReporter()->postStatus(true, QStringLiteral("hearthstone"));
            QTRY_VERIFY_WITH_TIMEOUT(silent.requestCount() >= 1, Timeout);
            QVERIFY(module->statusReporter()->repliesInFlight() >= 1);
        }
        if (moment == "poll")
            host.basic.raiseStatusWatch();
    }
    watchModule(watch, module.get());
    QVERIFY(watch.alive() > 0);

    module.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(watch.alive(), 0);
    QVERIFY(host.basic.listeners().isEmpty());
    // Nothing of the module is left to call back: a second of events changes nothing.
    const int lines = log.lines().size();
    QTest::qWait(1200);
    QCOMPARE(log.lines().size(), lines);
}

GHM_OBS_TEST_MAIN(FaultsHostTest)
#include "tst_faults_host.moc"
