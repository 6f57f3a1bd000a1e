// The add-on link under load: an add-on that writes far more than the handler's read buffer
// holds, or faster than the handler can take its messages, loses nothing, reorders nothing, and
// does not keep the handler's thread (the host's thread) from its other events.
#include "LoopbackPorts.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "PacketCodec.h"
#include "TestHandler.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <obs.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

const QString GameWindow = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe");

// An add-on on a thread of its own, with a blocking socket as a real add-on has: accepts one
// connection, writes the given bytes as fast as the link takes them (so TCP's flow control holds
// it back when the handler reads slower), optionally ends its side of the link, and reads what
// the handler sends until the handler closes.
class FloodingAddon {
public:
    ~FloodingAddon()
    {
        if (worker.joinable())
            worker.join();
        if (server >= 0)
            ::close(server);
    }

    bool listen()
    {
        server = LoopbackSockets::listening(port);
        return server >= 0;
    }

    void start(const QByteArray& bytes, bool endAfterWriting)
    {
        worker = std::thread([this, bytes, endAfterWriting] {
            pollfd waiting {server, POLLIN, 0};
            if (::poll(&waiting, 1, 30000) != 1)
                return;
            const int link = ::accept(server, nullptr, nullptr);
            LoopbackSockets::writeAll(link, bytes.constData(), size_t(bytes.size()));
            if (endAfterWriting)
                ::shutdown(link, SHUT_WR);
            LoopbackSockets::drainUntilClosed(link);
        });
    }

    quint16 port = 0;

private:
    int server = -1;
    std::thread worker;
};

// A handler whose every message takes `costUs` of its thread, as a slow machine or a heavy
// message would.
class SlowHandler : public TestHandler {
public:
    SlowHandler(int port, int costUs) : TestHandler(port), costNs(qint64(costUs) * 1000) {}
    void handleMessage(const char* payload) override
    {
        QElapsedTimer spent;
        spent.start();
        while (spent.nsecsElapsed() < costNs) {
        }
        TestHandler::handleMessage(payload);
    }

private:
    qint64 costNs;
};

// Payload number `index`: its number, then filler up to `size` bytes.
QByteArray payloadOf(int index, int size)
{
    QByteArray payload = "{\"n\":" + QByteArray::number(index) + ",\"f\":\"";
    payload += QByteArray(qMax(0, size - payload.size() - 2), char('a' + index % 26));
    payload += "\"}";
    return payload;
}

// Gives the handler an open gate before it links, so that every frame counts from the first.
void openGate(GameDataHandler& handler, obs_source_t* game)
{
    handler.setCaptureSource(game);
    handler.onLivingStateChanged(true);
}

// Posts itself to the thread's event queue again and again, and notes the longest wait of a post
// before it ran, the one still queued included. A post still queued when the probe goes is
// dropped with it.
class QueuedProbe : public QObject {
public:
    QueuedProbe() { post(); }
    qint64 longestWaitMs() const { return qMax(longest, queued.elapsed()); }

private:
    void post()
    {
        queued.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                longest = qMax(longest, queued.elapsed());
                post();
            },
            Qt::QueuedConnection);
    }

    QElapsedTimer queued;
    qint64 longest = 0;
};

} // namespace

class LinkLoadTest : public QObject {
    Q_OBJECT

private slots:
    void everyFrameArrivesInOrder_data();
    void everyFrameArrivesInOrder();
    void floodLeavesRoomForQueuedEvents();
};

void LinkLoadTest::everyFrameArrivesInOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size"); // 0: sizes from 1 byte to the largest payload, mixed
    QTest::addColumn<int>("costUs"); // of each message on the handler's thread
    QTest::addColumn<bool>("addonEndsLink");
    QTest::newRow("4 MB of small frames") << 40000 << 100 << 0 << false;
    QTest::newRow("largest frames") << 200 << 32762 << 0 << false;
    QTest::newRow("mixed sizes") << 2000 << 0 << 0 << false;
    QTest::newRow("mixed sizes, add-on ends the link after writing") << 2000 << 0 << 0 << true;
    // Each read turn ends on time with frames left over and the socket's buffer full.
    QTest::newRow("handler slower than the add-on") << 2000 << 1000 << 200 << false;
    QTest::newRow("handler slower than the add-on, add-on ends the link after writing") << 2000 << 1000 << 200 << true;
}

void LinkLoadTest::everyFrameArrivesInOrder()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(int, costUs);
    QFETCH(bool, addonEndsLink);

    QList<QByteArray> expected;
    QByteArray stream;
    for (int i = 0; i < count; ++i) {
        expected.append(payloadOf(i, size > 0 ? size : 1 + int((qint64(i) * 7919) % 32762)));
        stream += PacketCodec::frame(expected.last());
    }

    OBSSourceAutoRelease game = ObsFixture::createGameCapture("Game", GameWindow);
    FloodingAddon addon;
    QVERIFY(addon.listen());
    auto handler = std::make_unique<SlowHandler>(addon.port, costUs);
    openGate(*handler, game);
    int deliveredAtLinkEnd = -1;
    connect(handler.get(), &GameDataHandler::sglDataDisconnected, this,
            [&] { deliveredAtLinkEnd = handler->messages.size(); });
    addon.start(stream, addonEndsLink);
    handler->connectToAddon();

    QTRY_COMPARE_WITH_TIMEOUT(handler->messages.size(), count, 120000);
    QCOMPARE(handler->messages, expected);
    if (addonEndsLink) {
        // What the add-on wrote before it went is all delivered before the link's end is reported.
        QTRY_COMPARE_WITH_TIMEOUT(deliveredAtLinkEnd, count, 30000);
    }
    handler.reset();
}

void LinkLoadTest::floodLeavesRoomForQueuedEvents()
{
    // 300 messages of 5 ms each arrive in one write: taken all at once they would hold the
    // thread for 1.5 s.
    constexpr int Count = 300;
    QList<QByteArray> expected;
    QByteArray stream;
    for (int i = 0; i < Count; ++i) {
        expected.append(payloadOf(i, 20));
        stream += PacketCodec::frame(expected.last());
    }

    OBSSourceAutoRelease game = ObsFixture::createGameCapture("Game", GameWindow);
    FloodingAddon addon;
    QVERIFY(addon.listen());
    auto handler = std::make_unique<SlowHandler>(addon.port, 5000);
    openGate(*handler, game);
    addon.start(stream, false);
    handler->connectToAddon();

    qint64 longestWait = 0;
    {
        QueuedProbe probe;
        QTRY_COMPARE_WITH_TIMEOUT(handler->messages.size(), Count, 120000);
        longestWait = probe.longestWaitMs();
    }
    QCOMPARE(handler->messages, expected);
    // Generous: the read path yields after a few milliseconds; a loaded machine adds its own.
    QVERIFY2(longestWait < 500, qPrintable(QStringLiteral("a queued event waited %1 ms").arg(longestWait)));
    handler.reset();
}

GHM_OBS_TEST_MAIN(LinkLoadTest)
#include "tst_linkload.moc"
