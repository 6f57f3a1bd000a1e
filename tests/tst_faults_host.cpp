// Fault injection on the host side: the "basic_bussiness" and "push" modules vanishing and coming
// back between calls, business callbacks in any order and at any time, and the module unloaded
// while each of its activities is under way. Everything must join, nothing may crash, no libobs
// object may leak (the suite's main checks) and no Qt object of the module may be left.
#include "AddonPeer.h"
#include "AnnouncementBlock.h"
#include "LogCapture.h"
#include "LoopbackPorts.h"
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
struct ObjectWatch {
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

void watchModule(ObjectWatch& watch, GameHandlerModule* module)
{
    watch.add(module->getStatusRequester());
    for (GameDataHandler* handler : module->gameHandlers()) {
        watch.add(handler);
        watch.add(handler->sourceListener());
        for (QObject* child : handler->children())
            watch.add(child);
    }
}

// The host's business callbacks, in the order a row raises them.
enum Callback { Started, Stopped, Watch, Notice };
using Callbacks = QList<Callback>;

// Where the module is in its work when the host unloads it.
enum class Moment { Sleeping, Scanning, Connecting, Backlog, Linked, Report, Poll };

} // namespace

Q_DECLARE_METATYPE(Callbacks)
Q_DECLARE_METATYPE(Moment)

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
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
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
        module->getStatusRequester()->postStatus(i % 2 == 0, QStringLiteral("hearthstone"));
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
    QTRY_COMPARE_WITH_TIMEOUT(module->getStatusRequester()->repliesInFlight(), 0, 30000);
    module.reset();
}

void FaultsHostTest::businessCallbacksInAnyOrder_data()
{
    // Those in `before` come before any handler exists, those in `after` once it is linked.
    QTest::addColumn<Callbacks>("before");
    QTest::addColumn<Callbacks>("after");
    QTest::addColumn<bool>("living");     // the handler's living state at the end
    QTest::addColumn<int>("allowChanges"); // allow messages the add-on receives after the handshake
    QTest::newRow("nothing") << Callbacks {} << Callbacks {} << false << 0;
    QTest::newRow("started before only: a new handler is told")
        << Callbacks {Started, Started, Watch} << Callbacks {} << true << 1;
    QTest::newRow("started repeated") << Callbacks {} << Callbacks {Started, Started, Started} << true << 1;
    QTest::newRow("stopped repeated") << Callbacks {} << Callbacks {Stopped, Stopped, Stopped} << false << 0;
    QTest::newRow("stopped before started")
        << Callbacks {Stopped} << Callbacks {Stopped, Started, Stopped, Started} << true << 3;
    QTest::newRow("watch during living")
        << Callbacks {} << Callbacks {Started, Watch, Notice, Watch, Started, Watch, Stopped} << false << 2;
    QTest::newRow("everything before, then started")
        << Callbacks {Started, Stopped, Watch, Notice, Started, Watch} << Callbacks {Watch, Started} << true << 1;
}

void FaultsHostTest::businessCallbacksInAnyOrder()
{
    QFETCH(Callbacks, before);
    QFETCH(Callbacks, after);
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
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    auto raise = [&](const Callbacks& callbacks) {
        for (Callback callback : callbacks) {
            switch (callback) {
            case Started: host.basic.raiseLivingStarted(); break;
            case Stopped: host.basic.raiseLivingStopped(); break;
            case Watch: host.basic.raiseStatusWatch(); break;
            case Notice: module->onBusinessNotice(); break;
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
    QCOMPARE(module->statusPollActive(), (before + after).contains(Watch));
    module.reset();
}

void FaultsHostTest::unloadWhileBusy_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::newRow("discovery thread sleeping without a room") << Moment::Sleeping;
    QTest::newRow("discovery thread scanning with a room") << Moment::Scanning;
    QTest::newRow("right after the handler is created") << Moment::Connecting;
    QTest::newRow("connection left in the listen backlog") << Moment::Backlog;
    QTest::newRow("linked, gate open") << Moment::Linked;
    QTest::newRow("status report in flight") << Moment::Report;
    QTest::newRow("status poll running") << Moment::Poll;
}

void FaultsHostTest::unloadWhileBusy()
{
    QFETCH(Moment, moment);
    const bool discoveryOnly = moment == Moment::Sleeping || moment == Moment::Scanning;
    GameScene scene("host faults");
    SimulatedHost host;
    host.basic.room = moment == Moment::Sleeping ? 0 : 123456;
    AddonPeer peer;
    UnacceptedPort backlog;
    WebServiceStub silent;
    silent.mode = WebServiceStub::Mode::Silent;
    QVERIFY(silent.listenLocal());
    AnnouncementBlock block;
    if (moment == Moment::Scanning) {
        // Read every cycle and never usable, so that each scan leaves a line.
        QVERIFY(block.announcePort(0));
    } else if (moment == Moment::Backlog) {
        QVERIFY(backlog.isValid());
        QVERIFY(block.announcePort(backlog.port()));
    } else if (!discoveryOnly) {
        QVERIFY(peer.listen());
        QVERIFY(block.announcePort(peer.port()));
    }

    LogCapture log;
    auto module = std::make_unique<GameHandlerModule>(&host);
    module->overrideAnnouncementName(1, block.name());
    module->getStatusRequester()->overrideEndpoint(silent.url());
    module->onModuleLoaded(&host.basic);
    // Each cycle of the loop asks for the room once: two more lookups mean one pause behind it.
    const int lookupsBefore = host.lookupCount(QStringLiteral("basic_bussiness"));
    QVERIFY(module->start());
    ObjectWatch watch;

    const QString scanned = QStringLiteral("PluginMgr::FindMatchedGame name is ") + block.name();
    switch (moment) {
    case Moment::Sleeping:
        QTRY_VERIFY_WITH_TIMEOUT(host.lookupCount(QStringLiteral("basic_bussiness")) >= lookupsBefore + 2, Timeout);
        QCOMPARE(log.count(scanned), 0);
        break;
    case Moment::Scanning:
        QTRY_VERIFY_WITH_TIMEOUT(log.count(scanned) >= 2, Timeout);
        QVERIFY(module->gameHandlers().isEmpty());
        break;
    default:
        QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().size(), 1, Timeout);
        break;
    }
    if (moment == Moment::Linked || moment == Moment::Report) {
        QTRY_VERIFY_WITH_TIMEOUT(!peer.payloads().isEmpty(), Timeout);
        host.basic.raiseLivingStarted();
        QTRY_VERIFY_WITH_TIMEOUT(module->gameHandlers().first()->isAllowed(), Timeout);
    }
    if (moment == Moment::Report) {
        module->getStatusRequester()->postStatus(true, QStringLiteral("hearthstone"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.requestCount() >= 1, Timeout);
        QVERIFY(module->getStatusRequester()->repliesInFlight() >= 1);
    }
    if (moment == Moment::Poll) {
        host.basic.raiseStatusWatch();
        QVERIFY(module->statusPollActive());
    }
    watchModule(watch, module.get());
    QVERIFY(watch.alive() > 0);

    module.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(watch.alive(), 0);
    QVERIFY(host.basic.listeners().isEmpty());
    // Nothing of the module is left to call back: a discovery cycle's worth of events changes
    // nothing, neither in the log nor at the host.
    const int lines = log.lines().size();
    const int lookups = host.lookups().size();
    QTest::qWait(1200);
    QCOMPARE(log.lines().size(), lines);
    QCOMPARE(host.lookups().size(), lookups);
}

GHM_OBS_TEST_MAIN(FaultsHostTest)
#include "tst_faults_host.moc"
