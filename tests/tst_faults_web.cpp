// The web service misbehaving while the whole module runs, and the security review's checks end
// to end: answers arriving after the module unloaded; no token or signature in any log line of a
// whole run; text from outside (reply bodies, scene names) logged literally. How each single
// reply outcome is logged is the status request suite's table.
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
#include "status/pluginStatusRequest.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTest>

#include <memory>

using LiveModule::GameHandlerModule;

namespace {

constexpr int Timeout = 20000;
const QString ResponsePrefix = QStringLiteral("hearthStone response data:");
const QByteArray Token = "tok-SECRET-7f3a";
const QByteArray Signature = "sig-SECRET-91c2";

void configure(SimulatedHost& host)
{
    host.basic.room = 123456;
    host.basic.time = 1700000000123;
    host.basic.setToken(Token);
    host.basic.setSignature(Signature);
}

} // namespace

class FaultsWebTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void slowAnswerWhileTheModuleUnloads();
    void noSecretInAnyLogLine();
    void outsideTextIsLoggedLiterally();
};

void FaultsWebTest::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void FaultsWebTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The service answers only after the module is gone: the reply dies with the module, quietly.
void FaultsWebTest::slowAnswerWhileTheModuleUnloads()
{
    WebServiceStub service;
    service.mode = WebServiceStub::Mode::Delay;
    service.delayMs = 1500;
    QVERIFY(service.listenLocal());
    SimulatedHost host;
    configure(host);
    LogCapture log;
    auto module = std::make_unique<GameHandlerModule>(&host);
    QPointer<QObject> requester = module->getStatusRequester();
    module->getStatusRequester()->overrideEndpoint(service.url());
    for (int i = 0; i < 5; ++i)
        module->getStatusRequester()->postStatus(i % 2 == 0, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(service.requestCount(), 5, Timeout);
    module.reset();
    QVERIFY(requester.isNull());
    // Every connection ended with the module, so no answer can reach anything of it.
    QTRY_COMPARE_WITH_TIMEOUT(service.openSockets(), 0, Timeout);
    QCoreApplication::processEvents();
    QCOMPARE(log.countStartingWith(ResponsePrefix), 0);
    QCOMPARE(log.countStartingWith(QStringLiteral("NetworkError:")), 0);
}

// A whole run (discovery, link, living, game messages, status reports answered and failing, the
// status poll, unload) with a token and a signature that must never reach a log line.
void FaultsWebTest::noSecretInAnyLogLine()
{
    WebServiceStub service;
    service.status = 403;
    service.body = "{\"code\":403,\"msg\":\"bad auth\"}";
    QVERIFY(service.listenLocal());

    TestScene scene("secrets");
    scene.add(ObsFixture::createGameCapture("Game", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe")));
    scene.makeCurrent();

    SimulatedHost host;
    configure(host);
    host.basic.status = 2;
    AddonPeer peer;
    AnnouncementBlock block;
    QVERIFY(peer.listen());
    QVERIFY(block.announcePort(peer.port()));

    LogCapture log;
    {
        GameHandlerModule module(&host);
        module.overrideAnnouncementName(1, block.name());
        module.getStatusRequester()->overrideEndpoint(service.url());
        module.onModuleLoaded(&host.basic);
        QVERIFY(module.start());
        QTRY_VERIFY_WITH_TIMEOUT(!peer.payloads().isEmpty(), Timeout);
        host.basic.raiseStatusWatch();
        host.basic.raiseLivingStarted();
        QTRY_VERIFY_WITH_TIMEOUT(module.gameHandlers().value(0) && module.gameHandlers().first()->isAllowed(), Timeout);
        peer.writeFrame(R"({"msg":200,"tms":1,"dat":{}})");
        peer.writeFrame(R"({"msg":202,"tms":2,"dat":{"friendlyMinion":[{"cardId":1,"rect":{"x":1,"y":2,"w":3,"h":4}}]}})");
        peer.writeFrame("not json");
        QTRY_VERIFY_WITH_TIMEOUT(service.requestCount() >= 1, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix) >= 1, Timeout);
        // And once against nothing at all.
        module.getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
        host.basic.raiseLivingStopped();
        QTRY_COMPARE_WITH_TIMEOUT(module.getStatusRequester()->repliesInFlight(), 0, Timeout);
        host.basicPresent = false;
        QTest::qWait(1200);
        host.basicPresent = true;
    }

    QVERIFY(log.lines().size() > 10);
    QVERIFY(log.count(QtCriticalMsg, QStringLiteral("NetworkError: QNetworkReply::ContentAccessDenied")) >= 1);
    for (const LogCapture::Line& line : log.lines()) {
        QVERIFY2(!line.text.contains(QString::fromUtf8(Token)), qPrintable(QStringLiteral("token logged: ") + line.text));
        QVERIFY2(!line.text.contains(QString::fromUtf8(Signature)), qPrintable(QStringLiteral("signature logged: ") + line.text));
        QVERIFY2(!line.text.contains(QStringLiteral("SECRET")), qPrintable(line.text));
    }
}

// Format directives in a reply body and in scene names reach the log as they stand.
void FaultsWebTest::outsideTextIsLoggedLiterally()
{
    const QByteArray directives = "%1 %s %n %2 %% %p";
    WebServiceStub service;
    service.body = directives;
    QVERIFY(service.listenLocal());

    TestScene scene("literal");
    scene.add(ObsFixture::createGameCapture(("Game " + directives).constData(),
                                            QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe")));
    scene.add(ObsFixture::createWindowCapture(("Addon " + directives).constData(),
                                              QStringLiteral("Deck:Qt5QWindowIcon:HearthstoneOfficialAddon.exe")));
    scene.makeCurrent();

    SimulatedHost host;
    configure(host);
    LogCapture log;
    {
        GameHandlerModule module(&host);
        module.getStatusRequester()->overrideEndpoint(service.url());
        module.getStatusRequester()->postStatus(true, QStringLiteral("hearthstone"));
        QTRY_COMPARE_WITH_TIMEOUT(module.getStatusRequester()->repliesInFlight(), 0, Timeout);

        AddonPeer peer;
        QVERIFY(peer.listen());
        GameDataHandler* handler = nullptr;
        {
            // A handler as discovery makes it, without waiting for discovery.
            AnnouncementBlock block;
            QVERIFY(block.announcePort(peer.port()));
            module.overrideAnnouncementName(1, block.name());
            host.basic.room = 123456;
            module.onModuleLoaded(&host.basic);
            QVERIFY(module.start());
            QTRY_VERIFY_WITH_TIMEOUT(!peer.payloads().isEmpty(), Timeout);
            handler = module.gameHandlers().value(0);
            QVERIFY(handler);
        }
        QTRY_VERIFY_WITH_TIMEOUT(handler->trackedCaptureSource() != nullptr, Timeout);
    }

    QCOMPARE(log.count(QtInfoMsg, ResponsePrefix + QString::fromUtf8(directives)), 1);
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Hearthstone is added, name is Hearthstone.exe, name2 is Game ")
                                      + QString::fromUtf8(directives)),
             1);
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon is added, name is HearthstoneOfficialAddon.exe, "
                                                 "name2 is Addon ")
                                      + QString::fromUtf8(directives)),
             1);
}

GHM_OBS_TEST_MAIN(FaultsWebTest)
#include "tst_faults_web.moc"
