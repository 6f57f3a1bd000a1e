#include "module/GameHandlerModule.h"
#include "status/pluginStatusRequest.h"

#include "LogCapture.h"
#include "SimulatedHost.h"
#include "WebServiceStub.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using HeaderList = WebServiceStub::HeaderList;

namespace {

const QByteArray StatusPath = "/japi/universe/identification/pluginIsOpen";
const QString ResponsePrefix = QStringLiteral("hearthStone response data:");

// The five headers the service reads, in the order they must be sent.
const QList<QByteArray> ServiceHeaders {"Content-Type", "token", "aid", "time", "auth"};

HeaderList serviceHeadersOf(const HeaderList& headers)
{
    HeaderList picked;
    for (const auto& header : headers) {
        if (ServiceHeaders.contains(header.first))
            picked.append(header);
    }
    return picked;
}

// The signed-in user the reports carry.
void configureHost(SimulatedHost& host)
{
    host.basic.room = 123456;
    host.basic.setToken("tok-SECRET-1");
    host.basic.time = 1700000000123;
    host.basic.setSignature("sig-SECRET-2");
}

} // namespace

// The platform's web service as far as the requester sees it: "200 OK" with a short JSON answer.
struct WebService : WebServiceStub {
    WebService()
    {
        reason = "OK";
        body = "{\"code\":0,\"msg\":\"ok\"}";
    }
};

// A module's status requester for a configured host, reporting to `url`.
struct Reporter {
    explicit Reporter(const QString& url) : module(&host), requester(&module)
    {
        configureHost(host);
        requester.overrideEndpoint(url);
    }

    SimulatedHost host;
    LiveModule::GameHandlerModule module;
    pluginStatusRequest requester;
};

class TestStatusRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void builtInAddresses();
    void reportRequest_data();
    void reportRequest();
    void nullModuleSendsNothing();
    void answerLoggedVerbatim_data();
    void answerLoggedVerbatim();
    void httpErrorStatus();
    void refusedConnection();
    void untrustedCertificateFails();
    void trustedCertificateSucceeds();
    void burstLeavesNoReplies();

private:
    StubCertificate tls;
};

void TestStatusRequest::initTestCase()
{
    // A proxy from the environment would swallow the loopback requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QVERIFY(tls.dir.isValid());
    tls.make();
    QVERIFY2(!tls.broken, qPrintable(tls.problem));
    if (!tls.problem.isEmpty())
        return;
    QVERIFY2(tls.usable(), "the generated certificate or key did not load");
}

void TestStatusRequest::init()
{
    if (QTest::currentTestFunction() == QByteArray("untrustedCertificateFails")
        || QTest::currentTestFunction() == QByteArray("trustedCertificateSucceeds")) {
        if (!tls.usable())
            QSKIP(qPrintable(tls.problem));
    }
}

void TestStatusRequest::builtInAddresses()
{
    SimulatedHost host;
    LiveModule::GameHandlerModule module(&host);
    pluginStatusRequest* requester = module.statusReporter();
    QVERIFY(requester);

    QCOMPARE(requester->endpointUrl(0),
             QStringLiteral("https://api.zorva.example/japi/universe/identification/pluginIsOpen"));
    QCOMPARE(requester->endpointUrl(1), QString());
    QCOMPARE(requester->endpointUrl(-1), QString());

    pluginStatusRequest own(&module);
    own.overrideEndpoint(QStringLiteral("http://127.0.0.1:1/x"));
    QCOMPARE(own.endpointUrl(0), QStringLiteral("http://127.0.0.1:1/x"));
    QCOMPARE(own.endpointUrl(1), QString());
    // The override belongs to one requester; the module's own keeps the built-in address.
    QCOMPARE(requester->endpointUrl(0),
             QStringLiteral("https://api.zorva.example/japi/universe/identification/pluginIsOpen"));
}

void TestStatusRequest::reportRequest_data()
{
    QTest::addColumn<bool>("basicPresent");
    QTest::addColumn<bool>("isOpened");
    QTest::addColumn<int>("room");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("rawQuery");
    QTest::addColumn<QByteArray>("timeHeader");

    QTest::newRow("open") << true << true << 123456 << QByteArray("tok123") << qint64(1700000000123)
                          << QByteArray("sig-abc") << QByteArray("isOpen=true&roomId=123456&type=hearthstone")
                          << QByteArray("token=tok123") << QByteArray("1700000000123");
    QTest::newRow("closed") << true << false << 123456 << QByteArray("tok123") << qint64(42)
                            << QByteArray("sig-abc") << QByteArray("isOpen=false&roomId=123456&type=hearthstone")
                            << QByteArray("token=tok123") << QByteArray("42");
    QTest::newRow("time zero, no leading zeros or sign") << true << true << 7 << QByteArray("t") << qint64(0)
                                                         << QByteArray("s") << QByteArray("isOpen=true&roomId=7&type=hearthstone")
                                                         << QByteArray("token=t") << QByteArray("0");
    QTest::newRow("largest time") << true << true << 7 << QByteArray("t") << std::numeric_limits<qint64>::max()
                                  << QByteArray("s") << QByteArray("isOpen=true&roomId=7&type=hearthstone")
                                  << QByteArray("token=t") << QByteArray("9223372036854775807");
    // The token must stay one query item whatever it contains.
    QTest::newRow("token with query delimiters") << true << true << 7 << QByteArray("a&b=c#d") << qint64(5)
                                                 << QByteArray("s") << QByteArray("isOpen=true&roomId=7&type=hearthstone")
                                                 << QByteArray() << QByteArray("5");
    QTest::newRow("no basic_bussiness module") << false << true << 123456 << QByteArray("tok123") << qint64(99)
                                               << QByteArray("sig-abc") << QByteArray("isOpen=true&roomId=0&type=hearthstone")
                                               << QByteArray("token=") << QByteArray("0");
}

void TestStatusRequest::reportRequest()
{
    QFETCH(bool, basicPresent);
    QFETCH(bool, isOpened);
    QFETCH(int, room);
    QFETCH(QByteArray, token);
    QFETCH(qint64, time);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, rawQuery);
    QFETCH(QByteArray, timeHeader);

    WebService service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    SimulatedHost host;
    host.basicPresent = basicPresent;
    host.basic.room = room;
    host.basic.setToken(token);
    host.basic.time = time;
    host.basic.setSignature(signature);
    LiveModule::GameHandlerModule module(&host);
    pluginStatusRequest requester(&module);
    requester.overrideEndpoint(service.url());

    requester.postStatus(isOpened, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(requester.repliesInFlight(), 0, 5000);

    const WebService::Request& request = service.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, StatusPath);
    QCOMPARE(request.body, body);

    const QUrlQuery query(QString::fromLatin1(request.query));
    QCOMPARE(query.queryItems().size(), 1);
    const QByteArray expectedToken = basicPresent ? token : QByteArray();
    QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8(), expectedToken);
    if (!rawQuery.isNull())
        QCOMPARE(request.query, rawQuery);

    const HeaderList expectedHeaders {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"token", expectedToken},
        {"aid", "zvtool"},
        {"time", timeHeader},
        {"auth", basicPresent ? signature : QByteArray()},
    };
    QCOMPARE(serviceHeadersOf(request.headers), expectedHeaders);

    const QList<SimulatedBasicBusiness::SignCall> calls = host.basic.signCalls();
    if (!basicPresent) {
        QVERIFY(calls.isEmpty());
        return;
    }
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().path, QString::fromLatin1(StatusPath));
    const QList<QPair<QString, QString>> expectedParams {
        {"isOpen", isOpened ? "true" : "false"},
        {"roomId", QString::number(room)},
        {"type", "hearthstone"},
    };
    QCOMPARE(calls.first().params, expectedParams);
}

void TestStatusRequest::nullModuleSendsNothing()
{
    WebService service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    pluginStatusRequest requester(nullptr);
    requester.overrideEndpoint(service.url());

    requester.postStatus(true, QStringLiteral("hearthstone"));
    QCOMPARE(requester.repliesInFlight(), 0);
    QCOMPARE(requester.findChildren<QNetworkReply*>().size(), 0);
}

void TestStatusRequest::answerLoggedVerbatim_data()
{
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("JSON answer") << QByteArray("{\"code\":0,\"msg\":\"ok\"}");
    QTest::newRow("percent signs and directives") << QByteArray("100% done %s %n %1 %%");
    QTest::newRow("non-ASCII") << QByteArray("{\"msg\":\"\xe6\x88\x90\xe5\x8a\x9f\"}");
    QTest::newRow("empty answer") << QByteArray();
}

void TestStatusRequest::answerLoggedVerbatim()
{
    QFETCH(QByteArray, answer);

    WebService service;
    service.body = answer;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    Reporter reporter(service.url());
    auto& [host, module, requester] = reporter;

    LogCapture log;
    requester.postStatus(true, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(requester.repliesInFlight(), 0, 5000);

    QVERIFY2(log.contains(QtInfoMsg, ResponsePrefix + QString::fromUtf8(answer)), qPrintable(log.texts().join('\n')));
    for (const LogCapture::Line& line : log.lines())
        QVERIFY2(line.type != QtCriticalMsg, qPrintable(line.text));
}

void TestStatusRequest::httpErrorStatus()
{
    WebService service;
    service.status = 500;
    service.reason = "Internal Server Error";
    service.body = "{\"code\":500}";
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    Reporter reporter(service.url());
    auto& [host, module, requester] = reporter;

    LogCapture log;
    requester.postStatus(true, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix), 1, 5000);

    const QStringList expected {
        QStringLiteral("NetworkError: QNetworkReply::InternalServerError"),
        QStringLiteral("error URL: ") + service.url(),
        ResponsePrefix + QStringLiteral("{\"code\":500}"),
    };
    QCOMPARE(log.texts(), expected);
    QVERIFY(log.contains(QtCriticalMsg, expected.at(0)));
    QVERIFY(log.contains(QtCriticalMsg, expected.at(1)));
    QVERIFY(log.contains(QtInfoMsg, expected.at(2)));
}

void TestStatusRequest::refusedConnection()
{
    // A port that was just ours and is closed now refuses.
    QString url;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1%2").arg(closed.serverPort()).arg(QString::fromLatin1(StatusPath));
    }

    Reporter reporter(url);
    auto& [host, module, requester] = reporter;

    LogCapture log;
    requester.postStatus(true, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix), 1, 5000);

    const QStringList expected {
        QStringLiteral("NetworkError: QNetworkReply::ConnectionRefusedError"),
        QStringLiteral("error URL: ") + url,
        ResponsePrefix,
    };
    QCOMPARE(log.texts(), expected);
    QCOMPARE(log.count(QtCriticalMsg, expected.at(0)), 1);
    QCOMPARE(log.count(QtCriticalMsg, expected.at(1)), 1);
    QCOMPARE(log.count(QtInfoMsg, expected.at(2)), 1);
    for (const QString& text : log.texts()) {
        QVERIFY2(!text.contains(QLatin1String("SECRET")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1Char('?')), qPrintable(text));
    }
    QTRY_COMPARE_WITH_TIMEOUT(requester.findChildren<QNetworkReply*>().size(), 0, 5000);
}

void TestStatusRequest::untrustedCertificateFails()
{
    WebService service;
    service.useTls(tls);
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    Reporter reporter(service.url());
    auto& [host, module, requester] = reporter;

    LogCapture log;
    requester.postStatus(true, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix), 1, 5000);

    QVERIFY2(log.contains(QtCriticalMsg, QStringLiteral("NetworkError: QNetworkReply::SslHandshakeFailedError")),
             qPrintable(log.texts().join('\n')));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("error URL: ") + service.url()));
    QVERIFY(log.contains(QtInfoMsg, ResponsePrefix));
    QVERIFY(service.connectionCount() > 0);
    QVERIFY2(service.requests.isEmpty(), "a request went over a connection with an untrusted certificate");
    for (const QString& text : log.texts())
        QVERIFY2(!text.contains(QLatin1String("SECRET")), qPrintable(text));
}

void TestStatusRequest::trustedCertificateSucceeds()
{
    WebService service;
    service.useTls(tls);
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    Reporter reporter(service.url());
    auto& [host, module, requester] = reporter;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({tls.certificate});
    requester.setSslConfiguration(configuration);

    LogCapture log;
    requester.postStatus(false, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix), 1, 5000);

    QVERIFY2(log.contains(QtInfoMsg, ResponsePrefix + QString::fromUtf8(service.body)),
             qPrintable(log.texts().join('\n')));
    QCOMPARE(service.requests.size(), 1);
    QCOMPARE(service.requests.first().body, QByteArray("isOpen=false&roomId=123456&type=hearthstone"));
    for (const LogCapture::Line& line : log.lines())
        QVERIFY2(line.type != QtCriticalMsg, qPrintable(line.text));
}

void TestStatusRequest::burstLeavesNoReplies()
{
    constexpr int Reports = 1000;

    WebService service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    Reporter reporter(service.url());
    auto& [host, module, requester] = reporter;

    LogCapture log;
    for (int i = 0; i < Reports; ++i)
        requester.postStatus(i % 2 == 0, QStringLiteral("hearthstone"));
    QCOMPARE(requester.repliesInFlight(), Reports);

    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), Reports, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(requester.repliesInFlight(), 0, 60000);
    // qWait inside QTRY runs the deferred deletions.
    QTRY_COMPARE_WITH_TIMEOUT(requester.findChildren<QNetworkReply*>().size(), 0, 5000);
    QCOMPARE(log.count(QtInfoMsg, ResponsePrefix + QString::fromUtf8(service.body)), Reports);
    QCOMPARE(host.basic.signCalls().size(), Reports);
}

QTEST_GUILESS_MAIN(TestStatusRequest)
#include "tst_statusrequest.moc"
