// The plug-in's packet WebSocket over real loopback, without OBS: viewers that cannot keep up,
// viewers that talk, web origins, and what a viewer joining mid-game gets first.
#include "PacketServer.h"

#include <util/base.h>

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <cstdarg>
#include <cstdio>

namespace {

// OBS's log lines (the plug-in writes through blog), kept for the checks.
QMutex logMutex;
QStringList logLines;

void captureLog(int, const char* format, va_list args, void*)
{
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    QMutexLocker lock(&logMutex);
    logLines.append(QString::fromUtf8(text));
}

int logCount(const QString& part)
{
    QMutexLocker lock(&logMutex);
    int count = 0;
    for (const QString& line : qAsConst(logLines))
        count += line.contains(part) ? 1 : 0;
    return count;
}

// A stream packet of the given type: the 6-byte envelope and `payload` bytes.
QByteArray packet(quint8 type, int payload = 8, char fill = 'x')
{
    QByteArray bytes(6 + payload, fill);
    bytes[0] = char(23);
    bytes[1] = char(type);
    const auto length = quint32(payload);
    for (int i = 0; i < 4; ++i)
        bytes[2 + i] = char((length >> (8 * i)) & 0xff);
    return bytes;
}

// A viewer on a plain TCP socket: it does the opening handshake by hand and then reads only as
// told, or sends bytes no WebSocket library would.
class RawViewer {
public:
    explicit RawViewer(quint16 port, const QByteArray& origin = {})
    {
        // The server runs in this thread too: the socket works through the event loop only.
        socket.connectToHost(QHostAddress::LocalHost, port);
        QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n";
        if (!origin.isEmpty())
            request += "Origin: " + origin + "\r\n";
        socket.write(request + "\r\n");
    }

    // The server's answer to the handshake, up to its blank line.
    QByteArray response()
    {
        QElapsedTimer clock;
        clock.start();
        while (!received.contains("\r\n\r\n") && clock.elapsed() < 10000 && socket.state() != QAbstractSocket::UnconnectedState) {
            QTest::qWait(10);
            received += socket.readAll();
        }
        const int end = received.indexOf("\r\n\r\n");
        return end < 0 ? received : received.left(end);
    }

    // Stops taking bytes from the system: what the server sends piles up in the kernel and then
    // on the server's side.
    void stopReading() { socket.setReadBufferSize(1); }
    qint64 drain()
    {
        received += socket.readAll();
        return received.size();
    }

    QTcpSocket socket;
    QByteArray received;
};

// A well-behaved viewer with Qt's own client, counting what it gets.
class Viewer : public QObject {
public:
    explicit Viewer(quint16 port, const QString& origin = {}) : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) { binary.append(message); });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString&) { ++texts; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QWebSocket socket;
    QList<QByteArray> binary;
    int texts = 0;
};

} // namespace

class PacketServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void backPressure_data();
    void backPressure();
    void clientMessages_data();
    void clientMessages();
    void origins_data();
    void origins();
    void latestForNewViewer_data();
    void latestForNewViewer();
    void moveToAnotherPort();
};

void PacketServerTest::initTestCase()
{
    base_set_log_handler(captureLog, nullptr);
}

void PacketServerTest::init()
{
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

void PacketServerTest::backPressure_data()
{
    QTest::addColumn<int>("readEveryMs"); // the lagging viewer's pace: 0 reads at once, -1 never
    QTest::addColumn<bool>("closed");

    QTest::newRow("keeps up") << 0 << false;
    QTest::newRow("never reads") << -1 << true;
    QTest::newRow("reads slower than the stream") << 200 << true;
}

// 24 MB of packets at the pace of the event loop: more than the kernel's buffers on both ends of
// loopback take. The viewer that lags is closed with one line naming it, the other gets every
// packet in order, and the lagging one never has more than the bound waiting on our side.
void PacketServerTest::backPressure()
{
    QFETCH(int, readEveryMs);
    QFETCH(bool, closed);

    PacketServer server;
    QString error;
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    Viewer steady(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(steady.connected(), 10000);
    RawViewer lagging(server.port());
    QVERIFY(lagging.response().startsWith("HTTP/1.1 101"));
    const QString laggingName = QStringLiteral("127.0.0.1:%1").arg(lagging.socket.localPort());
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, 10000);
    if (readEveryMs != 0)
        lagging.stopReading();

    QElapsedTimer sinceRead;
    sinceRead.start();
    constexpr int Count = 3000;
    for (int i = 0; i < Count; ++i) {
        QByteArray bytes = packet(0x11, 8000);
        bytes[6] = char(i & 0xff);
        bytes[7] = char(i >> 8);
        server.send(bytes);
        QCoreApplication::processEvents();
        if (readEveryMs == 0 || (readEveryMs > 0 && sinceRead.elapsed() >= readEveryMs)) {
            lagging.socket.setReadBufferSize(readEveryMs == 0 ? 0 : 1024);
            lagging.drain();
            sinceRead.restart();
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(steady.binary.size(), Count, 60000);
    for (int i = 0; i < Count; ++i) {
        const QByteArray& got = steady.binary.at(i);
        QCOMPARE(quint8(got.at(6)) | (quint8(got.at(7)) << 8), i);
    }
    QVERIFY(steady.connected());
    const QString line = QStringLiteral("viewer %1 cannot keep up").arg(laggingName);
    if (closed) {
        QCOMPARE(server.clientCount(), 1);
        QCOMPARE(logCount(line), 1);
        QCOMPARE(logCount(QStringLiteral("cannot keep up")), 1);
    } else {
        QCOMPARE(server.clientCount(), 2);
        QCOMPARE(logCount(QStringLiteral("cannot keep up")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lagging.drain(), lagging.received.indexOf("\r\n\r\n") + 4 + qint64(Count) * (8006 + 4), 60000);
    }
}

void PacketServerTest::clientMessages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("closed");

    QTest::newRow("text message") << "text" << false;
    QTest::newRow("binary message") << "binary" << false;
    QTest::newRow("ping") << "ping" << false;
    QTest::newRow("message of 4 KB") << "binary 4096" << false;
    QTest::newRow("oversized frame") << "binary 65536" << true;
    QTest::newRow("oversized message in small frames") << "fragments" << true;
    QTest::newRow("bytes that are no frame") << "garbage" << true;
}

// What a viewer says is never answered with data: a small message changes nothing, a big one or
// bytes that are no frame end its connection; the other viewer goes on as before.
void PacketServerTest::clientMessages()
{
    QFETCH(QString, kind);
    QFETCH(bool, closed);

    PacketServer server;
    QString error;
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    Viewer other(server.port());
    Viewer talker(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(other.connected() && talker.connected(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, 10000);

    if (kind == QLatin1String("text")) {
        talker.socket.sendTextMessage(QStringLiteral("{\"msg\":100,\"hello\":true}"));
    } else if (kind == QLatin1String("binary")) {
        talker.socket.sendBinaryMessage(packet(0x11));
    } else if (kind == QLatin1String("ping")) {
        talker.socket.ping("are you there");
    } else if (kind.startsWith(QLatin1String("binary "))) {
        talker.socket.sendBinaryMessage(QByteArray(kind.mid(7).toInt(), 'g'));
    } else if (kind == QLatin1String("fragments")) {
        talker.socket.setOutgoingFrameSize(1000);
        talker.socket.sendBinaryMessage(QByteArray(20000, 'f'));
    }
    if (kind == QLatin1String("garbage")) {
        RawViewer raw(server.port());
        QVERIFY(raw.response().startsWith("HTTP/1.1 101"));
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 3, 10000);
        // An unmasked frame with reserved bits set and an opcode that does not exist.
        raw.socket.write(QByteArray::fromHex("7f05") + "hello" + QByteArray(200, '\xff'));
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(raw.socket.state() == QAbstractSocket::UnconnectedState, 10000);
    }
    // Whatever the server was going to do with it, it has done by the time the next packet
    // reaches the other viewer.
    QTest::qWait(200);
    server.send(packet(0x22));
    QTRY_COMPARE_WITH_TIMEOUT(other.binary.size(), 1, 10000);
    if (closed && kind == QLatin1String("garbage")) {
        QCOMPARE(server.clientCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(talker.binary.size(), 1, 10000);
    } else if (closed) {
        QTRY_VERIFY_WITH_TIMEOUT(talker.closed(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(talker.binary.size(), 1, 10000);
        QCOMPARE(server.clientCount(), 2);
    }
    QCOMPARE(talker.texts, 0);
    QVERIFY(talker.binary.isEmpty() || talker.binary == QList<QByteArray> {packet(0x22)});
    QCOMPARE(other.binary, QList<QByteArray> {packet(0x22)});
    QVERIFY(other.connected());
}

void PacketServerTest::origins_data()
{
    QTest::addColumn<QByteArray>("origin"); // empty: no Origin header
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<bool>("accepted");

    const QStringList none;
    const QStringList player {QStringLiteral("https://player.example.com")};
    QTest::newRow("a program, no Origin") << QByteArray() << none << true;
    // "null" is what a page from a file sends, and also a sandboxed frame on any web site: only
    // the streamer's own list lets it in.
    QTest::newRow("null: a file, or a sandboxed frame") << QByteArray("null") << none << false;
    QTest::newRow("null, another site listed") << QByteArray("null") << player << false;
    QTest::newRow("null listed") << QByteArray("null") << QStringList {QStringLiteral("null")} << true;
    QTest::newRow("127.0.0.1 with a port") << QByteArray("http://127.0.0.1:8080") << none << true;
    QTest::newRow("127.0.0.1") << QByteArray("http://127.0.0.1") << none << true;
    QTest::newRow("localhost with a port") << QByteArray("http://localhost:5173") << none << true;
    QTest::newRow("localhost in capitals") << QByteArray("http://LocalHost:5173") << none << true;
    QTest::newRow("IPv6 loopback") << QByteArray("http://[::1]:8000") << none << true;
    QTest::newRow("a web site") << QByteArray("https://evil.example.net") << none << false;
    QTest::newRow("a web site listed") << QByteArray("https://player.example.com") << player << true;
    QTest::newRow("listed with a slash") << QByteArray("https://player.example.com")
                                         << QStringList {QStringLiteral("https://Player.example.com/")} << true;
    QTest::newRow("listed site, other scheme") << QByteArray("http://player.example.com") << player << false;
    QTest::newRow("listed site, other port") << QByteArray("https://player.example.com:8443") << player << false;
    QTest::newRow("listed name as a prefix") << QByteArray("https://player.example.com.evil.net") << player << false;
    QTest::newRow("another loopback address") << QByteArray("http://127.0.0.2:8080") << none << false;
    QTest::newRow("localhost as a subdomain") << QByteArray("http://localhost.evil.net") << none << false;
    QTest::newRow("user info before 127.0.0.1") << QByteArray("http://127.0.0.1@evil.net") << none << false;
    QTest::newRow("not http") << QByteArray("ftp://127.0.0.1") << none << false;
}

// Over a real handshake: a refused page gets no WebSocket (403) and one log line naming its
// origin; an accepted one gets the stream.
void PacketServerTest::origins()
{
    QFETCH(QByteArray, origin);
    QFETCH(QStringList, allowed);
    QFETCH(bool, accepted);

    PacketServer server;
    server.setAllowedOrigins(allowed);
    QString error;
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    RawViewer viewer(server.port(), origin);
    const QByteArray response = viewer.response();
    if (accepted) {
        QVERIFY2(response.startsWith("HTTP/1.1 101"), response.constData());
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, 10000);
        server.send(packet(0x25));
        QTRY_VERIFY_WITH_TIMEOUT(viewer.drain() >= response.size() + 4 + 14, 10000);
        QCOMPARE(logCount(QStringLiteral("refused a viewer")), 0);
    } else {
        QVERIFY2(response.startsWith("HTTP/1.1 403"), response.constData());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.socket.state() == QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(server.clientCount(), 0);
        QCOMPARE(logCount(QStringLiteral("refused a viewer from origin \"%1\"").arg(QString::fromUtf8(origin))), 1);
    }
}

void PacketServerTest::latestForNewViewer_data()
{
    QTest::addColumn<QList<QByteArray>>("before");   // sent before the viewer connects
    QTest::addColumn<QList<QByteArray>>("expected"); // what it gets first
    QTest::addColumn<bool>("forget");                // the broadcast stopped in between

    const QByteArray start = packet(0x20, 4, 's');
    const QByteArray board1 = packet(0x22, 10, '1');
    const QByteArray board2 = packet(0x22, 12, '2');
    const QByteArray hand = packet(0x25, 9, 'h');
    const QByteArray powers = packet(0x23, 7, 'p');
    const QByteArray weapons = packet(0x24, 6, 'w');
    const QByteArray deck = packet(0x21, 5, 'd');
    const QByteArray oldBoard = packet(0x11, 10, 'o');
    using Packets = QList<QByteArray>;
    QTest::newRow("nothing yet") << Packets {} << Packets {} << false;
    QTest::newRow("game start alone") << Packets {start} << Packets {} << false;
    QTest::newRow("each type once, in order of arrival")
        << Packets {start, deck, board1, hand, powers, weapons} << Packets {deck, board1, hand, powers, weapons} << false;
    QTest::newRow("a newer board replaces the older")
        << Packets {start, board1, hand, board2} << Packets {hand, board2} << false;
    QTest::newRow("2xx board") << Packets {packet(0x10), oldBoard} << Packets {oldBoard} << false;
    QTest::newRow("game ended") << Packets {start, board1, hand, packet(0x2F)} << Packets {} << false;
    QTest::newRow("a new game starts") << Packets {start, board1, hand, start, powers} << Packets {powers} << false;
    QTest::newRow("game capture closed") << Packets {start, board1, packet(0x30)} << Packets {} << false;
    QTest::newRow("add-on capture removed") << Packets {start, board1, packet(0x31), hand} << Packets {hand} << false;
    QTest::newRow("broadcast stopped") << Packets {start, board1, hand} << Packets {} << true;
    QTest::newRow("another game's packets pass by") << Packets {start, board1, QByteArray("\x05\x22\0\0\0\0", 6)}
                                                    << Packets {board1} << false;
}

// A viewer joining mid-game gets the latest packet of each card type of the current game before
// anything new, byte for byte; one that was there all along gets nothing twice.
void PacketServerTest::latestForNewViewer()
{
    QFETCH(QList<QByteArray>, before);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(bool, forget);

    PacketServer server;
    QString error;
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    Viewer early(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, 10000);
    for (const QByteArray& bytes : before)
        server.send(bytes);
    if (forget)
        server.forgetLatest();
    Viewer late(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 2, 10000);
    const QByteArray next = packet(0x25, 3, 'n');
    server.send(next);
    QTRY_COMPARE_WITH_TIMEOUT(late.binary.size(), expected.size() + 1, 10000);
    QCOMPARE(late.binary, expected + QList<QByteArray> {next});
    QTRY_COMPARE_WITH_TIMEOUT(early.binary.size(), before.size() + 1, 10000);
    QCOMPARE(early.binary, before + QList<QByteArray> {next});
}

// The settings dialog's port change: a port another program holds is refused with the system's
// reason while the served port goes on serving its viewer; a free one is bound first and served
// only once the old server and its viewers are let go; a move given up leaves nothing bound.
void PacketServerTest::moveToAnotherPort()
{
    PacketServer server;
    QString error;
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    const quint16 first = server.port();
    Viewer viewer(first);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.connected(), 10000);

    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QVERIFY(!server.listenPending(holder.serverPort(), &error));
    QVERIFY2(error.contains(QLatin1String("in use")), qPrintable(error));
    server.send(packet(0x11));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.binary.size(), 1, 10000);
    QCOMPARE(server.port(), first);

    QTcpServer probe; // a port free now
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 next = probe.serverPort();
    probe.close();
    QVERIFY2(server.listenPending(next, &error), qPrintable(error));
    server.dropPending();
    QTcpServer again;
    QVERIFY2(again.listen(QHostAddress::LocalHost, next), "a move given up keeps its port bound");
    again.close();

    QVERIFY2(server.listenPending(next, &error), qPrintable(error));
    // Until the move, the old port serves.
    server.send(packet(0x22));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.binary.size(), 2, 10000);
    server.servePending();
    QCOMPARE(server.port(), next);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.closed(), 10000);
    QTcpSocket old;
    old.connectToHost(QHostAddress::LocalHost, first);
    QVERIFY2(!old.waitForConnected(2000), "the old port is still served");
    Viewer moved(next);
    QTRY_VERIFY_WITH_TIMEOUT(moved.connected(), 10000);
    server.send(packet(0x25));
    QTRY_COMPARE_WITH_TIMEOUT(moved.binary.size(), 1, 10000);
    QCOMPARE(quint8(moved.binary.first().at(1)), quint8(0x25));
}

QTEST_GUILESS_MAIN(PacketServerTest)
#include "tst_packetserver.moc"
