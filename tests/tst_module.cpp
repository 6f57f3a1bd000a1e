// The module shell against a simulated host: identity, listener registration, the status poll,
// stream forwarding, living state and the accessors the status requester relies on.
#include "LogCapture.h"
#include "SimulatedHost.h"
#include "module/GameHandlerModule.h"
#include "status/pluginStatusRequest.h"

#include <QSignalSpy>
#include <QTest>

using LiveModule::GameHandlerModule;

// Drives a GameHandlerModule inside a simulated host. A test sets fields on the host's basic and
// push modules, calls the module through its interface methods or through slots looked up by name,
// then checks what the host recorded, what the module answers and which log lines LogCapture
// caught. The host is declared before the module that gets its address, so it is destroyed after
// it. Environment variables are set only around the construction of a module, so that one test's
// values do not reach the next.
class ModuleTest : public QObject {
    Q_OBJECT

private slots:
    void identity();
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
    // so the two must be renamed together.
    void statusAddressFromTheEnvironment_data();
    void statusAddressFromTheEnvironment();
    void statusServiceFromTheHost_data();
    void statusServiceFromTheHost();
    void registersOnlyWithTheBusinessModule_data();
    void registersOnlyWithTheBusinessModule();
    void statusPoll_data();
    void statusPoll();
    void statusPollWithoutBusinessModuleStops();
    void statusWatchStartsTheRealTimer();
    void forwardsStreamPackets();
    void dropsStreamPacketsWithoutPushModule();
    void livingCallbacksReachReceivers();
    void accessorsPassThrough();
    void accessorsFallBackWithoutBusinessModule();
};

namespace {

// Invokes a private slot the way a queued or timer delivery would.
void invoke(GameHandlerModule& module, const char* slot)
{
    // A direct call finishes the slot before it returns, so the caller can check its effects on
    // the next line. An unknown slot name makes invokeMethod return false; QVERIFY then records
    // the failure but leaves only this helper, and the calling test runs on.
    QVERIFY(QMetaObject::invokeMethod(&module, slot, Qt::DirectConnection));
}

} // namespace

void ModuleTest::identity()
{
    // A value inherited from the shell would replace the built-in name that is checked further
    // down.
    qunsetenv(GameHandlerModule::AnnouncementNameVariable);
    SimulatedHost host;
    GameHandlerModule module(&host);
    QCOMPARE(QByteArray(module.metaObject()->className()), QByteArray("LiveModule::GameHandlerModule"));
    // The comparison is between raw addresses. The inner cast moves the pointer to the interface's
    // own base part, which is where the host's pointer must land when it asks for the interface by
    // name.
    QCOMPARE(module.qt_metacast("ILiveModule"), static_cast<void*>(static_cast<LiveModule::ILiveModule*>(&module)));
    QCOMPARE(module.qt_metacast("IBusinessListener"), static_cast<void*>(static_cast<LiveModule::IBusinessListener*>(&module)));
    QCOMPARE(QByteArray(module.moduleName()), QByteArray("gameHandlerModule"));
    // The wide name is spelled differently from the narrow one above, with an underscore and a
    // small m; each is checked as it stands.
    QCOMPARE(QString::fromWCharArray(module.moduleWideName()), QStringLiteral("gameHandler_module"));
    QCOMPARE(QByteArray(module.moduleVersion()), QByteArray("1.0.0.0"));
    QCOMPARE(module.apiVersion(), int64_t(202203240));
    QCOMPARE(QByteArray(module.moduleInfo()), QByteArray(""));
    QCOMPARE(module.hostQuery(), false);
    QCOMPARE(module.pendingGameTypes(), QList<int>({1}));
    QVERIFY(module.gameHandlers().isEmpty());
    QVERIFY(!module.statusPollActive());
    QCOMPARE(module.announcementName(1), QStringLiteral("Zorva_hsoa-zorva"));
    QVERIFY(module.start());

    // Tools that load the library as the host does name a private block through the environment.
    qputenv(GameHandlerModule::AnnouncementNameVariable, "Zorva_hsoa-zorva.private");
    GameHandlerModule tool(&host);
    // Removed before the name is asked for, so the next check passes only if the constructor
    // already took the value.
    qunsetenv(GameHandlerModule::AnnouncementNameVariable);
    QCOMPARE(tool.announcementName(1), QStringLiteral("Zorva_hsoa-zorva.private"));
}

// A tool that answers the status reports itself hands the module a local address through the
// environment; the reports carry the user's token, so no address off this machine is taken.
void ModuleTest::statusAddressFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("taken");
    QTest::newRow("loopback, http") << QByteArray("http://127.0.0.1:8080/japi/universe/identification/pluginIsOpen") << true;
    QTest::newRow("localhost, https") << QByteArray("https://localhost:8443/status") << true;
    QTest::newRow("IPv6 loopback") << QByteArray("http://[::1]:8080/status") << true;
    QTest::newRow("another host") << QByteArray("https://status.example.net/status") << false;
    QTest::newRow("a name that starts like loopback") << QByteArray("http://127.0.0.1.example.net/status") << false;
    QTest::newRow("not http") << QByteArray("ftp://127.0.0.1/status") << false;
    QTest::newRow("no scheme") << QByteArray("127.0.0.1:8080/status") << false;
}

void ModuleTest::statusAddressFromTheEnvironment()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, taken);
    SimulatedHost host;
    qunsetenv(GameHandlerModule::StatusEndpointVariable);
    // The temporary module lives until the end of this statement, long enough for its requester to
    // answer. The result is the baseline that a refused address must leave in place.
    const QString builtIn = GameHandlerModule(&host).getStatusRequester()->endpointUrl(0);
    QVERIFY(builtIn.startsWith(QStringLiteral("https://")));

    LogCapture log;
    qputenv(GameHandlerModule::StatusEndpointVariable, address);
    GameHandlerModule module(&host);
    qunsetenv(GameHandlerModule::StatusEndpointVariable);
    QCOMPARE(module.getStatusRequester()->endpointUrl(0), taken ? QString::fromUtf8(address) : builtIn);
    // The capture starts after the baseline module is gone, so only the second module's messages
    // count: one warning for a refused address, none for one that is taken.
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("[GameHandlerModule] GHM_STATUS_ENDPOINT ignored: not an http or https "
                                                    "address on this machine")),
             taken ? 0 : 1);
}

// A host that has no platform behind it (the OBS Studio plug-in) names the reports' address, or
// none, through the module's meta-object, as it reaches the module it loaded: an address fit for
// the token replaces the built-in one, an empty text stops the reports, and anything else changes
// nothing.
void ModuleTest::statusServiceFromTheHost_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("logged");
    const QString refused = QStringLiteral("[GameHandlerModule] status service refused: not an https address (or http on this machine); "
                                           "the reports go where they went");
    // Turning the reports off counts as accepted, so the call returns true although no address is
    // set.
    QTest::newRow("none") << QString() << true << QStringLiteral("[GameHandlerModule] status reports are off: the host names no status service");
    QTest::newRow("https elsewhere") << QStringLiteral("https://status.example.net/pluginIsOpen") << true
                                     << QStringLiteral("[GameHandlerModule] status reports go to https://status.example.net/pluginIsOpen");
    QTest::newRow("http on loopback") << QStringLiteral("http://127.0.0.1:8931/s") << true
                                      << QStringLiteral("[GameHandlerModule] status reports go to http://127.0.0.1:8931/s");
    QTest::newRow("http elsewhere") << QStringLiteral("http://status.example.net/pluginIsOpen") << false << refused;
    // This differs from the accepted https row by its query, so the scheme alone does not decide.
    QTest::newRow("with a query") << QStringLiteral("https://status.example.net/?token=x") << false << refused;
    QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/") << false << refused;
}

void ModuleTest::statusServiceFromTheHost()
{
    QFETCH(QString, address);
    QFETCH(bool, taken);
    QFETCH(QString, logged);
    SimulatedHost host;
    qunsetenv(GameHandlerModule::StatusEndpointVariable);
    GameHandlerModule module(&host);
    const QString builtIn = module.getStatusRequester()->endpointUrl(0);
    LogCapture log;
    // Starts from the interface pointer, the only thing a host holds, and crosses to the QObject
    // side of the same object. That works at run time only, hence the null check.
    auto* object = dynamic_cast<QObject*>(static_cast<LiveModule::ILiveModule*>(&module));
    QVERIFY(object);
    // Starts as the opposite of the expected answer, so a call that never writes its return value
    // fails the comparison.
    bool result = !taken;
    QVERIFY(QMetaObject::invokeMethod(object, "setStatusService", Qt::DirectConnection, Q_RETURN_ARG(bool, result), Q_ARG(QString, address)));
    QCOMPARE(result, taken);
    // Compares the whole list, so an additional message fails as much as a missing one.
    QCOMPARE(log.texts(), QStringList {logged});
    pluginStatusRequest* requester = module.getStatusRequester();
    // Only an accepted empty address stops sending. For the row "none" this expects false, and the
    // next line expects the built-in address to be still there; a refused address expects true and
    // the built-in address.
    QCOMPARE(requester->sending(), !(taken && address.isEmpty()));
    QCOMPARE(requester->endpointUrl(0), taken && !address.isEmpty() ? address : builtIn);
}

void ModuleTest::registersOnlyWithTheBusinessModule_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("registers");
    QTest::newRow("exact") << QByteArray("basic_bussiness") << true;
    QTest::newRow("letter case") << QByteArray("Basic_bussiness") << false;
    // The host's name for the module has a double s in the middle, so the usual English spelling
    // must not match.
    QTest::newRow("one letter") << QByteArray("basic_business") << false;
    QTest::newRow("push") << QByteArray("push") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void ModuleTest::registersOnlyWithTheBusinessModule()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, registers);
    SimulatedHost host;
    GameHandlerModule module(&host);
    SimulatedModule other(name.constData());
    LogCapture log;
    // The announced object only carries a name. The listener is expected on the host's own
    // business module, not on the object passed in.
    module.onModuleLoaded(&other);
    QCOMPARE(host.basic.listeners().size(), registers ? 1 : 0);
    // first() needs a list that is not empty, so the pointer is checked only in the row that
    // registers.
    if (registers)
        QCOMPARE(host.basic.listeners().first(), static_cast<LiveModule::IBusinessListener*>(&module));
    QVERIFY(log.lines().isEmpty());
}

void ModuleTest::statusPoll_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keepsPolling");
    QTest::addColumn<QList<int32_t>>("pushOptions");
    QTest::addColumn<int>("hostRecordBytes"); // 0: the host fills the two declared fields only
    QTest::newRow("no status yet") << 0 << true << QList<int32_t>() << 0;
    QTest::newRow("status 1") << 1 << false << QList<int32_t>() << 0;
    // The only status that sends an option to the push module; 1 and 3 end the poll without one.
    QTest::newRow("status 2") << 2 << false << QList<int32_t>({1}) << 0;
    QTest::newRow("status 3") << 3 << false << QList<int32_t>() << 0;
    // A host whose record is larger than the declared fields fills all of it.
    QTest::newRow("status 2 in a host record of 256 bytes") << 2 << false << QList<int32_t>({1}) << 256;
    QTest::newRow("no status yet in a host record of 256 bytes") << 0 << true << QList<int32_t>() << 256;
}

void ModuleTest::statusPoll()
{
    QFETCH(int, status);
    QFETCH(bool, keepsPolling);
    QFETCH(QList<int32_t>, pushOptions);
    QFETCH(int, hostRecordBytes);
    SimulatedHost host;
    GameHandlerModule module(&host);
    host.basic.status = status;
    host.basic.statusRecordBytes = hostRecordBytes;
    module.onStatusWatch();
    QVERIFY(module.statusPollActive());

    // Ticks as the timer delivers them: only while it runs.
    int ticks = 0;
    // No event loop runs here, so the real timer cannot add ticks. With status 0 the loop ends at
    // its limit of 3; with status 2 the first tick stops the poll and ticks ends at 1.
    for (; ticks < 3 && module.statusPollActive(); ++ticks)
        invoke(module, "sltTimeOut");

    QCOMPARE(module.statusPollActive(), keepsPolling);
    QCOMPARE(host.push.options(), pushOptions);
    // One query for each tick and none from onStatusWatch itself, so the count equals the number
    // of ticks.
    QCOMPARE(host.basic.queryStatusCalls.load(), keepsPolling ? 3 : 1);
    QCOMPARE(ticks, keepsPolling ? 3 : 1);
}

void ModuleTest::statusPollWithoutBusinessModuleStops()
{
    SimulatedHost host;
    host.basicPresent = false;
    GameHandlerModule module(&host);
    LogCapture log;
    module.onStatusWatch();
    invoke(module, "sltTimeOut");
    // A missing business module ends the poll at the first tick instead of being retried.
    QVERIFY(!module.statusPollActive());
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("[GameHandlerModule] Get basic business module failed {min api version: 202110210}")), 1);

    // Another watch starts the poll again.
    host.basicPresent = true;
    module.onStatusWatch();
    QVERIFY(module.statusPollActive());
}

void ModuleTest::statusWatchStartsTheRealTimer()
{
    SimulatedHost host;
    // With status 2 a single tick both sends the option and ends the poll, so one timeout is
    // enough to see both.
    host.basic.status = 2;
    GameHandlerModule module(&host);
    module.onStatusWatch();
    // The macro runs the event loop while it waits, which lets the module's own timer fire; no
    // slot is invoked by hand in this test.
    QTRY_COMPARE_WITH_TIMEOUT(host.push.options(), QList<int32_t>({1}), 5000);
    QVERIFY(!module.statusPollActive());
}

void ModuleTest::forwardsStreamPackets()
{
    SimulatedHost host;
    GameHandlerModule module(&host);
    quint8 packet[] = {0x17, 0x10, 0, 0, 0, 0};
    // The slot is found by name and argument types as text, so quint8* and int must match its
    // declaration or the call returns false.
    QVERIFY(QMetaObject::invokeMethod(&module, "sltSendDataStream", Qt::DirectConnection, Q_ARG(quint8*, packet),
                                      Q_ARG(int, int(sizeof(packet)))));
    // The length is given explicitly because the packet contains zero bytes, which would otherwise
    // end the text after two bytes.
    QCOMPARE(host.push.packets(), QList<QByteArray>({QByteArray(reinterpret_cast<const char*>(packet), 6)}));
    QCOMPARE(host.lookups().last().name, QStringLiteral("push"));
    // The push module is asked for with its own minimum version, which is higher than the
    // 202110210 used for the business module.
    QCOMPARE(host.lookups().last().minApiVersion, int64_t(202203090));
}

void ModuleTest::dropsStreamPacketsWithoutPushModule()
{
    SimulatedHost host;
    host.pushPresent = false;
    GameHandlerModule module(&host);
    LogCapture log;
    quint8 packet[] = {0x17, 0x10, 0, 0, 0, 0};
    // The call itself still succeeds: a dropped packet shows only in the log, not to the sender.
    QVERIFY(QMetaObject::invokeMethod(&module, "sltSendDataStream", Qt::DirectConnection, Q_ARG(quint8*, packet),
                                      Q_ARG(int, int(sizeof(packet)))));
    QVERIFY(host.push.packets().isEmpty());
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("[GameHandlerModule] Get push module failed {min api version: 202203090}")), 1);
}

void ModuleTest::livingCallbacksReachReceivers()
{
    SimulatedHost host;
    GameHandlerModule module(&host);
    // Must come before the raise calls: this registers the module as a listener, and without it no
    // living signal would follow.
    module.onModuleLoaded(&host.basic);
    QSignalSpy living(&module, &GameHandlerModule::livingStatusChanged);
    host.basic.raiseLivingStarted();
    host.basic.raiseLivingStopped();
    QCOMPARE(living.count(), 2);
    QCOMPARE(living.at(0).at(0).toBool(), true);
    QCOMPARE(living.at(1).at(0).toBool(), false);

    // The other callbacks change nothing visible.
    module.onBusinessEvent();
    module.onBusinessNotice();
    QCOMPARE(living.count(), 2);
}

void ModuleTest::accessorsPassThrough()
{
    SimulatedHost host;
    host.basic.room = 123456;
    // Too large for 32 bits, so a narrowing anywhere on the way would change it.
    host.basic.time = 1640995200123;
    // The bytes C3 B6 are one character in UTF-8; read as Latin-1 they would become two and the
    // token would not compare equal.
    host.basic.setToken("t\xC3\xB6ken");
    host.basic.setSignature("sig-value");
    GameHandlerModule module(&host);

    QCOMPARE(module.roomId(), 123456);
    QCOMPARE(module.token(), QString::fromUtf8("t\xC3\xB6ken"));
    QCOMPARE(module.requestTime(), int64_t(1640995200123));
    // The list passes as a count and a pointer, so the pair must stay alive until signRequest
    // returns.
    LiveModule::SignParam pair {"isOpen", "true"};
    LiveModule::SignParams params {1, &pair};
    QCOMPARE(QByteArray(module.signRequest("/path", &params)), QByteArray("sig-value"));
    const auto calls = host.basic.signCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().path, QStringLiteral("/path"));
    QCOMPARE(calls.first().params.first().first, QStringLiteral("isOpen"));
    QCOMPARE(host.lookups().last().minApiVersion, int64_t(202110210));
}

void ModuleTest::accessorsFallBackWithoutBusinessModule()
{
    SimulatedHost host;
    host.basicPresent = false;
    GameHandlerModule module(&host);
    LogCapture log;
    // Each of these four accessors looks the module up again and gives its empty value, which
    // makes the four warnings counted below. Another accessor call added here raises that number.
    QCOMPARE(module.roomId(), 0);
    QCOMPARE(module.token(), QString());
    QCOMPARE(module.requestTime(), int64_t(0));
    QCOMPARE(QByteArray(module.signRequest("/path", nullptr)), QByteArray(""));
    // Every lookup warns: nothing is cached.
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("[GameHandlerModule] Get basic business module failed {min api version: 202110210}")), 4);
}

// Runs the tests under a QCoreApplication without a GUI, which still provides the event loop that
// the real timer test needs.
QTEST_GUILESS_MAIN(ModuleTest)
#include "tst_module.moc"
