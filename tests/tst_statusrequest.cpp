#include "module/GameHandlerModule.h"
#include "status/pluginStatusRequest.h"

#include "LogCapture.h"
#include "LoopbackPorts.h"
#include "SimulatedHost.h"
#include "WebServiceStub.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using HeaderList = WebServiceStub::HeaderList;

namespace {

// Serves as the expected request path, as the path expected in the signing call, and as the tail
// of the address used when the connection is refused.
const QByteArray StatusPath = "/japi/universe/identification/pluginIsOpen";
// Besides being expected text, this prefix is how replyOutcome counts finished reports and tells
// info lines from critical ones, so it must match the logged wording exactly.
const QString ResponsePrefix = QStringLiteral("hearthStone response data:");

// The five headers the service reads, in the order they must be sent.
const QList<QByteArray> ServiceHeaders {"Content-Type", "token", "aid", "time", "auth"};

// Drops the headers the network library adds by itself. The received order and any duplicates
// survive, so comparing the result with an expected list also catches a reordered or repeated
// header. Names are matched byte for byte, including case.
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
    // The word SECRET here and in the signature below is what replyOutcome searches the log for;
    // without it that check would pass whatever was logged.
    host.basic.setToken("tok-SECRET-1");
    host.basic.time = 1700000000123;
    host.basic.setSignature("sig-SECRET-2");
}

// Who answers at the report's address.
enum class Service { Answers, Closes, Refuses, Hangs };
// How the service speaks: plain HTTP, or TLS with a certificate the requester does or does not
// trust.
enum class Tls { None, Untrusted, Trusted };

// `data` as a gzip file's bytes, as a server sends a body with "Content-Encoding: gzip" (RFC
// 1952): qCompress's deflate stream between the gzip header and the CRC-32 and length trailer.
QByteArray gzip(const QByteArray& data)
{
    // qCompress: a 4-byte length, a 2-byte zlib header, the deflate stream, a 4-byte Adler-32.
    const QByteArray zlib = qCompress(data, 9);
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    out += zlib.mid(6, zlib.size() - 10);
    for (const quint32 word : {crc, quint32(data.size())}) {
        for (int i = 0; i < 4; ++i)
            out += char((word >> (8 * i)) & 0xFF);
    }
    return out;
}

// The line a long body leaves: its first 1024 characters as text (Qt's reading, which ends at a
// zero byte) and its length.
QString inPart(const QByteArray& body, const QString& length)
{
    return ResponsePrefix + QString::fromUtf8(body).left(1024) + QStringLiteral("... (the body has %1; only its start is logged)").arg(length);
}

} // namespace

// Lets the enums be used as test data columns with addColumn and QFETCH. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Service)
Q_DECLARE_METATYPE(Tls)

// The platform's web service as far as the requester sees it: "200 OK" with a short JSON answer.
struct WebService : WebServiceStub {
    WebService()
    {
        // Rows that change the status, such as 500, leave this reason text as it is.
        reason = "OK";
        body = "{\"code\":0,\"msg\":\"ok\"}";
    }
};

// A module's status requester for a configured host, reporting to `url`.
struct Reporter {
    // The module and the requester already hold their pointers when the host's values are filled
    // in; no report has been posted by then.
    explicit Reporter(const QString& url) : module(&host), requester(&module)
    {
        configureHost(host);
        requester.overrideEndpoint(url);
    }

    // Declaration order matters: the module takes the host's address and the requester the
    // module's, so they are built in this order and destroyed in reverse. The structured binding
    // in replyOutcome also relies on this order and on there being three members.
    SimulatedHost host;
    LiveModule::GameHandlerModule module;
    pluginStatusRequest requester;
};

class StatusRequestTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void builtInAddresses();
    void reportRequest_data();
    void reportRequest();
    void nullModuleSendsNothing();
    void stoppedSendsNothing();
    void replyOutcome_data();
    void replyOutcome();

private:
    // Made once in initTestCase and used by the TLS rows of replyOutcome, where a fetched local of
    // the same name hides it; hence this->tls there.
    StubCertificate tls;
};

void StatusRequestTest::initTestCase()
{
    // A proxy from the environment would swallow the loopback requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QVERIFY(tls.dir.isValid());
    tls.make();
    // A broken certificate setup fails here, and then Qt Test runs none of the tests. A problem
    // without the broken flag lets the run go on, and the TLS rows skip themselves with that text.
    QVERIFY2(!tls.broken, qPrintable(tls.problem));
    if (!tls.problem.isEmpty())
        return;
    QVERIFY2(tls.usable(), "the generated certificate or key did not load");
}

// Index 0 holds the one address; indexes past the end or below zero give an empty string. Nothing
// is posted, so neither the real service nor port 1 is contacted.
void StatusRequestTest::builtInAddresses()
{
    SimulatedHost host;
    LiveModule::GameHandlerModule module(&host);
    pluginStatusRequest* requester = module.getStatusRequester();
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

void StatusRequestTest::reportRequest_data()
{
    QTest::addColumn<bool>("basicPresent");
    QTest::addColumn<bool>("isOpened");
    QTest::addColumn<int>("room");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("body");
    // A null value tells reportRequest to skip the byte comparison of the query, which leaves the
    // exact escaping open; the decoded token is still checked. An empty token is different: it
    // expects the bytes "token=".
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
    // This is 2^63 - 1. A detour through double would round it up and send 9223372036854775808.
    QTest::newRow("largest time") << true << true << 7 << QByteArray("t") << std::numeric_limits<qint64>::max()
                                  << QByteArray("s") << QByteArray("isOpen=true&roomId=7&type=hearthstone")
                                  << QByteArray("token=t") << QByteArray("9223372036854775807");
    // The token must stay one query item whatever it contains.
    QTest::newRow("token with query delimiters") << true << true << 7 << QByteArray("a&b=c#d") << qint64(5)
                                                 << QByteArray("s") << QByteArray("isOpen=true&roomId=7&type=hearthstone")
                                                 << QByteArray() << QByteArray("5");
    // The row still puts a real room, token and time into the host. Expecting roomId=0, an empty
    // token and time 0 shows that none of them is read when the module is absent.
    QTest::newRow("no basic_bussiness module") << false << true << 123456 << QByteArray("tok123") << qint64(99)
                                               << QByteArray("sig-abc") << QByteArray("isOpen=true&roomId=0&type=hearthstone")
                                               << QByteArray("token=") << QByteArray("0");
}

// Posts one report and checks each place its values appear: form body, query, headers and the
// parameters handed over for signing.
void StatusRequestTest::reportRequest()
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
    // The request can arrive before its reply has ended, so this second wait lets the reply finish
    // before the local objects are destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(requester.repliesInFlight(), 0, 5000);

    const WebService::Request& request = service.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, StatusPath);
    QCOMPARE(request.body, body);

    const QUrlQuery query(QString::fromLatin1(request.query));
    // Items are split at "&" before decoding. An unescaped "a&b=c#d" would end at "#" and arrive
    // as two items, token=a and b=c, so the count exposes it.
    QCOMPARE(query.queryItems().size(), 1);
    const QByteArray expectedToken = basicPresent ? token : QByteArray();
    QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8(), expectedToken);
    if (!rawQuery.isNull())
        QCOMPARE(request.query, rawQuery);

    // The token header carries the raw token, without the escaping the query needs.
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
        // With no module to ask, no signature is requested, and the auth header above is expected
        // to be empty.
        QVERIFY(calls.isEmpty());
        return;
    }
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().path, QString::fromLatin1(StatusPath));
    // The signed parameters are the body's three, in the same order; the token is not among them,
    // and the signed path has no host or query.
    const QList<QPair<QString, QString>> expectedParams {
        {"isOpen", isOpened ? "true" : "false"},
        {"roomId", QString::number(room)},
        {"type", "hearthstone"},
    };
    QCOMPARE(calls.first().params, expectedParams);
}

void StatusRequestTest::nullModuleSendsNothing()
{
    WebService service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    pluginStatusRequest requester(nullptr);
    requester.overrideEndpoint(service.url());

    requester.postStatus(true, QStringLiteral("hearthstone"));
    // Both checks run straight after the call, before the event loop can finish anything, so a
    // request that had been started would still show up here.
    QCOMPARE(requester.repliesInFlight(), 0);
    QCOMPARE(requester.findChildren<QNetworkReply*>().size(), 0);
}

// Reports stopped (a host without a platform): each is still signed by the host and logged as
// not sent, and no request is made; an address set again sends the next one.
void StatusRequestTest::stoppedSendsNothing()
{
    WebService service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    Reporter reporter(service.url());
    reporter.requester.stopSending();
    LogCapture log;
    reporter.requester.postStatus(true, QStringLiteral("hearthstone"));
    QCOMPARE(reporter.requester.repliesInFlight(), 0);
    QCOMPARE(reporter.requester.findChildren<QNetworkReply*>().size(), 0);
    QCOMPARE(reporter.host.basic.signCalls().size(), 1);
    QCOMPARE(log.texts(), QStringList {QStringLiteral("pluginStatusRequest: status reports are off, not sent: isOpen=true&roomId=123456&type=hearthstone")});

    reporter.requester.overrideEndpoint(service.url());
    reporter.requester.postStatus(false, QStringLiteral("hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(service.requests.size(), 1, 5000);
    QCOMPARE(service.requests.first().body, QByteArray("isOpen=false&roomId=123456&type=hearthstone"));
    QTRY_COMPARE_WITH_TIMEOUT(reporter.requester.repliesInFlight(), 0, 5000);
}

void StatusRequestTest::replyOutcome_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<Tls>("tls");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("reports");
    // What one report logs: critical lines first ("{url}" is the service's address), then the
    // one info line; and how many requests reached the service in all.
    QTest::addColumn<QStringList>("critical");
    QTest::addColumn<QString>("info");
    QTest::addColumn<int>("requests");
    // Headers the service adds to its answer, and a shorter transfer time-out (0: the built-in 30 s).
    QTest::addColumn<HeaderList>("answerHeaders");
    QTest::addColumn<int>("timeoutMs");

    const QByteArray json("{\"code\":0,\"msg\":\"ok\"}");
    const QString url = QStringLiteral("error URL: {url}");
    const auto answered = [&](const char* name, const QByteArray& body) {
        QTest::newRow(name) << Service::Answers << Tls::None << 200 << body << 1 << QStringList()
                            << ResponsePrefix + QString::fromUtf8(body) << 1 << HeaderList() << 0;
    };
    answered("JSON answer", json);
    answered("percent signs and directives", "100% done %s %n %1 %%");
    answered("non-ASCII", "{\"msg\":\"\xe6\x88\x90\xe5\x8a\x9f\"}");
    answered("empty answer", QByteArray());
    answered("1024 characters, logged whole", QByteArray(1024, 'a'));

    QTest::newRow("HTTP 500") << Service::Answers << Tls::None << 500 << QByteArray("{\"code\":500}") << 1
                              << QStringList {QStringLiteral("NetworkError: QNetworkReply::InternalServerError"), url}
                              << ResponsePrefix + QStringLiteral("{\"code\":500}") << 1 << HeaderList() << 0;
    QTest::newRow("HTTP 403") << Service::Answers << Tls::None << 403 << QByteArray("{\"code\":403}") << 1
                              << QStringList {QStringLiteral("NetworkError: QNetworkReply::ContentAccessDenied"), url}
                              << ResponsePrefix + QStringLiteral("{\"code\":403}") << 1 << HeaderList() << 0;
    QTest::newRow("refused") << Service::Refuses << Tls::None << 200 << json << 1
                             << QStringList {QStringLiteral("NetworkError: QNetworkReply::ConnectionRefusedError"), url}
                             << ResponsePrefix << 0 << HeaderList() << 0;
    // Qt sends a request once more when its connection closes before any answer: that is the
    // network library's own resend, not a retry of the report.
    QTest::newRow("closed before answering")
        << Service::Closes << Tls::None << 200 << json << 1
        << QStringList {QStringLiteral("NetworkError: QNetworkReply::RemoteHostClosedError"), url} << ResponsePrefix << 2 << HeaderList() << 0;
    QTest::newRow("untrusted certificate")
        << Service::Answers << Tls::Untrusted << 200 << json << 1
        << QStringList {QStringLiteral("NetworkError: QNetworkReply::SslHandshakeFailedError"), url} << ResponsePrefix << 0 << HeaderList() << 0;
    QTest::newRow("trusted certificate") << Service::Answers << Tls::Trusted << 200 << json << 1 << QStringList()
                                         << ResponsePrefix + QString::fromUtf8(json) << 1 << HeaderList() << 0;
    QTest::newRow("burst of 1000, answered") << Service::Answers << Tls::None << 200 << json << 1000 << QStringList()
                                             << ResponsePrefix + QString::fromUtf8(json) << 1000 << HeaderList() << 0;
    QTest::newRow("burst of 1000, refused")
        << Service::Refuses << Tls::None << 200 << json << 1000
        << QStringList {QStringLiteral("NetworkError: QNetworkReply::ConnectionRefusedError"), url} << ResponsePrefix << 0 << HeaderList() << 0;

    // A reply's bounds: a long body is logged in part with its length; past 64 KiB it is read no
    // further (the line says so, and the reply ends without a network error); no content
    // encoding is asked for, so a gzip body is the body as sent, never inflated; and a service
    // that never answers ends each report after its time-out, logged as the time-out it is. Qt
    // keeps at most six connections to one host, so six reports all reach the silent service.
    const QByteArray longer(2000, 'c');
    QTest::newRow("2000 bytes, logged in part") << Service::Answers << Tls::None << 200 << longer << 1 << QStringList()
                                                << inPart(longer, QStringLiteral("2000 bytes")) << 1 << HeaderList() << 0;
    const QByteArray atCap(65536, 'd');
    QTest::newRow("64 KiB, read whole, logged in part")
        << Service::Answers << Tls::None << 200 << atCap << 1 << QStringList() << inPart(atCap, QStringLiteral("65536 bytes")) << 1
        << HeaderList() << 0;
    const QByteArray huge(8 * 1024 * 1024, 'b');
    QTest::newRow("8 MiB answer, read no further than 64 KiB")
        << Service::Answers << Tls::None << 200 << huge << 1 << QStringList()
        << inPart(huge, QStringLiteral("more than 65536 bytes, read no further")) << 1 << HeaderList() << 0;
    const QByteArray zipped = gzip(QByteArray(4 * 1024 * 1024, 'z'));
    QTest::newRow("gzip body, not inflated")
        << Service::Answers << Tls::None << 200 << zipped << 1 << QStringList()
        << inPart(zipped, QStringLiteral("%1 bytes").arg(zipped.size())) << 1 << HeaderList {{"Content-Encoding", "gzip"}} << 0;
    QTest::newRow("service that never answers")
        << Service::Hangs << Tls::None << 200 << json << 6
        << QStringList {QStringLiteral("NetworkError: QNetworkReply::TimeoutError"), url} << ResponsePrefix << 6 << HeaderList() << 1500;
}

// Whatever becomes of a report, its reply ends in the lines of its row, in order, at their levels;
// the address logged has no query (so neither token nor signature appears), nothing went over an
// untrusted connection, and every reply is deleted.
void StatusRequestTest::replyOutcome()
{
    QFETCH(Service, service);
    QFETCH(Tls, tls);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, reports);
    QFETCH(QStringList, critical);
    QFETCH(QString, info);
    QFETCH(int, requests);
    QFETCH(HeaderList, answerHeaders);
    QFETCH(int, timeoutMs);
    if (tls != Tls::None && !this->tls.usable())
        QSKIP(qPrintable(this->tls.problem));

    WebService stub;
    stub.status = status;
    stub.body = body;
    stub.answerHeaders = answerHeaders;
    stub.mode = service == Service::Closes ? WebServiceStub::Mode::Close
        : service == Service::Hangs        ? WebServiceStub::Mode::Silent
                                           : WebServiceStub::Mode::Answer;
    if (tls != Tls::None)
        stub.useTls(this->tls);
    RefusingPort refusing;
    QString address;
    if (service == Service::Refuses) {
        QVERIFY(refusing.isValid());
        address = QStringLiteral("http://127.0.0.1:%1%2").arg(refusing.port()).arg(QString::fromLatin1(StatusPath));
    } else {
        QVERIFY(stub.listen(QHostAddress::LocalHost, 0));
        address = stub.url();
    }

    Reporter reporter(address);
    auto& [host, module, requester] = reporter;
    if (tls == Tls::Trusted) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({this->tls.certificate});
        requester.setSslConfiguration(configuration);
    }
    if (timeoutMs > 0)
        requester.overrideTransferTimeout(timeoutMs);

    LogCapture log;
    for (int i = 0; i < reports; ++i)
        requester.postStatus(i % 2 == 0, QStringLiteral("hearthstone"));
    QCOMPARE(requester.repliesInFlight(), reports);
    QTRY_COMPARE_WITH_TIMEOUT(log.countStartingWith(ResponsePrefix), reports, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(requester.repliesInFlight(), 0, 60000);

    QStringList one;
    for (const QString& line : qAsConst(critical))
        one.append(QString(line).replace(QLatin1String("{url}"), address));
    one.append(info);
    if (reports == 1) {
        QCOMPARE(log.texts(), one);
    } else {
        QCOMPARE(log.lines().size(), reports * one.size());
        for (const QString& line : qAsConst(one))
            QCOMPARE(log.count(line), reports * int(one.count(line)));
    }
    for (const LogCapture::Line& line : log.lines()) {
        const bool isInfo = line.text.startsWith(ResponsePrefix);
        QVERIFY2(line.type == (isInfo ? QtInfoMsg : QtCriticalMsg), qPrintable(line.text.left(200)));
        QVERIFY2(!line.text.contains(QLatin1String("SECRET")), qPrintable(line.text.left(200)));
        if (!isInfo)
            QVERIFY2(!line.text.contains(QLatin1Char('?')), qPrintable(line.text));
    }

    QCOMPARE(stub.requests.size(), requests);
    for (const WebServiceStub::Request& request : qAsConst(stub.requests)) {
        const auto encoding = std::find_if(request.headers.cbegin(), request.headers.cend(),
                                           [](const auto& header) { return header.first.toLower() == "accept-encoding"; });
        QVERIFY2(encoding != request.headers.cend() && encoding->second == "identity", "a content encoding was asked for");
    }
    if (tls == Tls::Untrusted)
        QVERIFY2(stub.connectionCount() > 0, "the untrusted service was never reached: the row proves nothing");
    QCOMPARE(host.basic.signCalls().size(), reports);
    // qWait inside QTRY runs the deferred deletions.
    QTRY_COMPARE_WITH_TIMEOUT(requester.findChildren<QNetworkReply*>().size(), 0, 5000);
}

// Supplies a main with a core application only, so the event loop runs without a display.
QTEST_GUILESS_MAIN(StatusRequestTest)
#include "tst_statusrequest.moc"
