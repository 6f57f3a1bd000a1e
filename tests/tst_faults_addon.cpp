// Fault injection on the add-on link: a peer that sends garbage, bad headers, oversized and
// zero-cut frames, closes in the middle of a frame, floods the link, never answers, or comes back
// on another port. The handler must drop what is bad, deliver every valid frame while its gate is
// open, keep its memory bounded and its thread responsive, and never take the module down.
#include "AddonPeer.h"
#include "AnnouncementBlock.h"
#include "CountingHandler.h"
#include "Link.h"
#include "LogCapture.h"
#include "LoopbackPorts.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "PacketCodec.h"
#include "SimulatedHost.h"
#include "TestScene.h"

#include "hearthstone/HearthstoneHandler.h"
#include "module/GameHandlerModule.h"
#include "platform/SharedMemory.h"
#include "scene/ObsSourceListener.h"
#include "status/pluginStatusRequest.h"

#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using LiveModule::GameHandlerModule;

using PacketCodec::header;

namespace {

constexpr int Timeout = 10000;
const QByteArray Handshake(R"({"debug":false,"name":"zorva_tool_client","type":0})");

QByteArray message(int msg, int tms, const QByteArray& extra = QByteArray())
{
    return "{\"msg\":" + QByteArray::number(msg) + ",\"tms\":" + QByteArray::number(tms) + extra + ",\"dat\":{}}";
}

// A board message padded to exactly `total` frame bytes.
QByteArray boardFrameOfSize(int total, int tms)
{
    const QByteArray head = "{\"msg\":202,\"tms\":" + QByteArray::number(tms) + ",\"pad\":\"";
    const QByteArray tail = "\",\"dat\":{}}";
    const int pad = total - 5 - head.size() - tail.size();
    return PacketCodec::frame(head + QByteArray(pad, 'p') + tail);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A blocking loopback add-on on a thread of its own: accepts one link, then writes `frames`
// frames at `perSecond`, so that the handler's thread is left to the handler alone.
class FloodPeer {
public:
    bool listen()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            return false;
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        return true;
    }
    void start(int frames, int perSecond)
    {
        worker = std::thread([this, frames, perSecond] { run(frames, perSecond); });
    }
    ~FloodPeer()
    {
        if (worker.joinable())
            worker.join();
        if (client >= 0)
            ::close(client);
        if (fd >= 0)
            ::close(fd);
    }

    quint16 port = 0;
    std::atomic<int> written {0};
    std::atomic<bool> failed {false};

private:
    void run(int frames, int perSecond)
    {
        client = ::accept(fd, nullptr, nullptr);
        if (client < 0) {
            failed = true;
            return;
        }
        constexpr int Batch = 100;
        const auto step = std::chrono::microseconds(1000000LL * Batch / perSecond);
        auto next = std::chrono::steady_clock::now();
        QByteArray batch;
        for (int i = 0; i < frames;) {
            batch.clear();
            for (int k = 0; k < Batch && i < frames; ++k, ++i) {
                const QByteArray payload = "{\"msg\":202,\"tms\":" + QByteArray::number(i)
                    + ",\"dat\":{\"friendlyMinion\":[{\"cardId\":" + QByteArray::number(i % 900)
                    + ",\"rect\":{\"x\":10,\"y\":20,\"w\":30,\"h\":40}}]}}";
                batch.append(PacketCodec::frame(payload));
            }
            qint64 off = 0;
            while (off < batch.size()) {
                const ssize_t n = ::send(client, batch.constData() + off, size_t(batch.size() - off), MSG_NOSIGNAL);
                if (n <= 0) {
                    failed = true;
                    return;
                }
                off += n;
            }
            written = i;
            next += step;
            std::this_thread::sleep_until(next);
        }
    }

    int fd = -1;
    int client = -1;
    std::thread worker;
};

// What a local process plants at the announcement's name instead of the add-on's block.
enum class Planted { Fifo, Directory, Link, Shrinking, OtherUser, GroupWritable, WorldWritable, ReadableByAll };

// A planted thing at /dev/shm/<private name> (where the POSIX object "/<name>" lives), removed
// when this goes. release() lets a reader blocked on a FIFO's open go on, so that a test of a
// reader that blocks fails instead of hanging.
class PlantedBlock {
public:
    explicit PlantedBlock(Planted kind) : kind(kind), blockName(AnnouncementBlock::privateName())
    {
        path = "/dev/shm/" + blockName.toUtf8();
    }
    ~PlantedBlock()
    {
        stopShrinking();
        if (kind == Planted::Directory)
            ::rmdir(path.constData());
        else
            ::unlink(path.constData());
        if (kind == Planted::Link)
            ::unlink(target.constData());
    }
    const QString& name() const { return blockName; }

    // `content` is what a block holds; `uid` is its owner where the row makes one.
    bool plant(const QByteArray& content, uid_t uid)
    {
        switch (kind) {
        case Planted::Fifo:
            return ::mkfifo(path.constData(), 0666) == 0;
        case Planted::Directory:
            return ::mkdir(path.constData(), 0755) == 0;
        case Planted::Link:
            target = path + ".target";
            return write(target, content, 0600) && ::symlink(target.constData(), path.constData()) == 0;
        case Planted::Shrinking:
            return write(path, content, 0600) && startShrinking();
        case Planted::OtherUser:
            return write(path, content, 0644) && ::chown(path.constData(), uid, gid_t(-1)) == 0;
        case Planted::GroupWritable:
            return write(path, content, 0660);
        case Planted::WorldWritable:
            return write(path, content, 0666);
        case Planted::ReadableByAll:
            return write(path, content, 0644);
        }
        return false;
    }

    void release()
    {
        if (kind != Planted::Fifo)
            return;
        // A writer's open lets a reader's blocking open return; the writer then goes at once.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }

    void stopShrinking()
    {
        shrinking = false;
        if (writer.joinable())
            writer.join();
    }

private:
    static bool write(const QByteArray& file, const QByteArray& content, mode_t mode)
    {
        const int fd = ::open(file.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size() && ::fchmod(fd, mode) == 0;
        ::close(fd);
        return ok;
    }

    // The block's owner grows it to 1 MiB of text without a zero byte and shrinks it to 4 KiB,
    // over and over, as a reader reads it.
    bool startShrinking()
    {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        shrinking = true;
        writer = std::thread([this, fd] {
            const QByteArray fill(1 << 20, 'x');
            while (shrinking) {
                if (::ftruncate(fd, off_t(fill.size())) != 0 || ::pwrite(fd, fill.constData(), size_t(fill.size()), 0) != fill.size())
                    break;
                ++cycles;
                if (::ftruncate(fd, 4096) != 0)
                    break;
            }
            ::close(fd);
        });
        return true;
    }

public:
    std::atomic<int> cycles {0};

private:
    Planted kind;
    QString blockName;
    QByteArray path;
    QByteArray target;
    std::atomic<bool> shrinking {false};
    std::thread writer;
};

// Calls `rescue` once if it is not dismissed within `ms`, from a thread of its own: the test of a
// call that might block for good goes on, and fails.
class Watchdog {
public:
    Watchdog(int ms, std::function<void()> rescue)
    {
        worker = std::thread([this, ms, rescue] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return dismissed; })) {
                fired = true;
                lock.unlock();
                // Until the blocked call has gone on.
                while (!dismissedFlag()) {
                    rescue();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        });
    }
    ~Watchdog() { dismiss(); }
    void dismiss()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            dismissed = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }
    std::atomic<bool> fired {false};

private:
    bool dismissedFlag()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return dismissed;
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool dismissed = false;
    std::thread worker;
};

} // namespace

Q_DECLARE_METATYPE(Planted)

class FaultsAddonTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void badInputIsDroppedAndTheLinkRecovers_data();
    void badInputIsDroppedAndTheLinkRecovers();
    void closesInTheMiddleOfAFrame_data();
    void closesInTheMiddleOfAFrame();
    void floodKeepsEveryFrameAndBoundedMemory();
    void peerThatNeverAnswers_data();
    void peerThatNeverAnswers();
    void addonRestartsOnAnotherPort();
    void hostileAnnouncement_data();
    void hostileAnnouncement();
};

void FaultsAddonTest::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void FaultsAddonTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void FaultsAddonTest::badInputIsDroppedAndTheLinkRecovers_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // each written and read on its own
    QTest::addColumn<QList<int>>("packets");       // what the pieces themselves produce
    QTest::addColumn<int>("invalidJson");          // "not valid json" warnings they cause
    QTest::addColumn<int>("oversized");            // the length named by the one warning on an oversized frame (0: none)

    QByteArray garbage(4096, Qt::Uninitialized);
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131 + 7) & 0xFF);
    const QByteArray body = message(200, 1);

    QTest::newRow("garbage") << QList<QByteArray> {garbage} << QList<int> {} << 0 << 0;
    QTest::newRow("wrong magic") << QList<QByteArray> {header(0xAAAB, body.size() + 5) + body + '\0'} << QList<int> {} << 0 << 0;
    QTest::newRow("negative length -1") << QList<QByteArray> {header(0xAAAA, 0xFFFF) + body + '\0'} << QList<int> {} << 0 << 65535;
    QTest::newRow("32 KiB frame reads negative")
        << QList<QByteArray> {header(0xAAAA, 0x8000) + QByteArray(0x8000 - 4, 'x')} << QList<int> {} << 0 << 32768;
    for (int length : {0, 1, 2, 3})
        QTest::newRow(qPrintable(QStringLiteral("tiny length %1").arg(length)))
            << QList<QByteArray> {header(0xAAAA, quint16(length)) + body} << QList<int> {} << 0 << 0;
    QTest::newRow("length 4, header only") << QList<QByteArray> {header(0xAAAA, 4)} << QList<int> {} << 1 << 0;
    QTest::newRow("header cut over two reads")
        << QList<QByteArray> {PacketCodec::frame(message(300, 1)).left(2), PacketCodec::frame(message(300, 1)).mid(2)}
        << QList<int> {0x20} << 0 << 0;
    QTest::newRow("frame with a zero byte inside")
        << QList<QByteArray> {PacketCodec::frame(message(300, 1) + QByteArray("\0{\"msg\":999", 11))} << QList<int> {0x20} << 0 << 0;
    QTest::newRow("frame of zero bytes only") << QList<QByteArray> {PacketCodec::frame(QByteArray(40, '\0'))} << QList<int> {} << 1 << 0;
    QTest::newRow("largest legal frame, 32767 bytes") << QList<QByteArray> {boardFrameOfSize(0x7FFF, 1)} << QList<int> {0x11} << 0 << 0;
    QByteArray oneByOne = PacketCodec::frame(message(300, 1));
    QList<QByteArray> bytes;
    for (char c : oneByOne)
        bytes.append(QByteArray(1, c));
    QTest::newRow("valid frame one byte a read") << bytes << QList<int> {0x20} << 0 << 0;
    QTest::newRow("unterminated JSON") << QList<QByteArray> {PacketCodec::frame("{\"msg\":300,\"tms\":1,\"dat\":{\"a\":[")}
                                       << QList<int> {} << 1 << 0;
    // A flood of oversized frames, each its own read: the warning comes once for the link.
    QList<QByteArray> oversized;
    for (int i = 0; i < 3; ++i)
        oversized.append(header(0xAAAA, 40000) + QByteArray(200, 'x'));
    QTest::newRow("three 40000-byte frames") << oversized << QList<int> {} << 0 << 40000;
}

// Each bad input is dropped without a crash; a valid frame that starts a later read is delivered.
void FaultsAddonTest::badInputIsDroppedAndTheLinkRecovers()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, packets);
    QFETCH(int, invalidJson);
    QFETCH(int, oversized);

    LogCapture log;
    GameScene scene("addon faults");
    Link<CountingHandler> link;
    QVERIFY(link.open());
    QVERIFY(link.openGate());
    link.clearPackets();
    for (const QByteArray& piece : pieces)
        QVERIFY(link.writePiece(piece));
    QCOMPARE(link.types(), packets);
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("HearthstoneMsg is not valid json string")), invalidJson);
    // The limit as the add-on link's document states it: 32767 bytes a frame, 32762 of JSON.
    const QString warning = QStringLiteral("GameDataHandler::parseData frame of %1 bytes dropped with the rest of its read: "
                                           "a frame is at most 32767 bytes (32762 bytes of JSON); said once per link");
    QCOMPARE(log.countStartingWith(QStringLiteral("GameDataHandler::parseData frame of")), oversized ? 1 : 0);
    if (oversized)
        QCOMPARE(log.count(QtWarningMsg, warning.arg(oversized)), 1);

    QVERIFY(link.writePiece(PacketCodec::frame(message(200, 100))));
    QCOMPARE(link.types(), packets + QList<int> {0x10});
    QVERIFY(link.peer.connected());
}

void FaultsAddonTest::closesInTheMiddleOfAFrame_data()
{
    QTest::addColumn<int>("cut"); // bytes of the frame written before the close
    const int size = PacketCodec::frame(message(200, 1)).size();
    QTest::newRow("inside the header") << 2;
    QTest::newRow("after the header") << 4;
    QTest::newRow("before the terminator") << size - 1;
}

// The add-on goes away with a frame half sent: nothing is delivered, the link's end is reported
// once, and the handler can be destroyed cleanly.
void FaultsAddonTest::closesInTheMiddleOfAFrame()
{
    QFETCH(int, cut);
    GameScene scene("addon faults");
    Link<CountingHandler> link;
    QVERIFY(link.open());
    QVERIFY(link.openGate());
    QSignalSpy ended(link.handler.get(), &GameDataHandler::sglDataDisconnected);
    link.clearPackets();
    QVERIFY(link.writePiece(PacketCodec::frame(message(300, 1)) + PacketCodec::frame(message(200, 2)).left(cut)));
    link.peer.closeConnection();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Timeout);
    QCOMPARE(link.types(), QList<int> {0x20});
    QTest::qWait(100);
    QCOMPARE(ended.count(), 1);
    QPointer<QObject> guard(link.handler.get());
    link.handler.reset();
    QVERIFY(guard.isNull());
}

// 10,000 frames a second for four seconds (or as fast as the machine takes them): every frame
// comes out as a packet, the handler's thread keeps serving its timers, and memory does not grow
// with the stream.
void FaultsAddonTest::floodKeepsEveryFrameAndBoundedMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented code runs many times slower (the leak checker unwinds the stack at every
    // allocation): the same flood at a fortieth of the rate keeps the question (is every frame
    // kept, is the thread still serving?) meaningful there.
    constexpr int PerSecond = 250;
#else
    constexpr int PerSecond = 10000;
#endif
    constexpr int Frames = 4 * PerSecond;
    FloodPeer peer;
    QVERIFY(peer.listen());
    GameScene scene("addon faults");
    Link<CountingHandler> link;
    QVERIFY(link.open(peer.port));
    QVERIFY(link.openGate());
    link.clearPackets();

    // The other events of the handler's thread: a timer, counted only while frames are still
    // coming. However slow the machine, a reader that keeps the thread to itself until the flood
    // is over lets it fire not once.
    int ticksDuringFlood = 0;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (link.packetCount > 0 && link.packetCount < Frames)
            ++ticksDuringFlood;
    });

    const qint64 rssBefore = residentKiB();
    qint64 rssPeak = rssBefore;
    heartbeat.start();
    peer.start(Frames, PerSecond);
    QTRY_VERIFY_WITH_TIMEOUT((rssPeak = qMax(rssPeak, residentKiB()), link.packetCount >= Frames || peer.failed), 120000);
    heartbeat.stop();
    QVERIFY(!peer.failed);
    QCOMPARE(peer.written.load(), Frames);
    QCOMPARE(link.packetCount, Frames);
    QVERIFY(link.types().count(0x11) == link.types().size());
    QVERIFY2(ticksDuringFlood > 0, "the handler's thread served no timer while the flood lasted");

    // Nothing queues up with the stream: 40,000 frames of ~120 bytes would be ~5 MiB if kept, and
    // their packets more; allow for allocator noise well below a leak of that kind.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: resident memory says nothing here");
#endif
    QVERIFY2(rssBefore > 0, "no VmRSS in /proc/self/status");
    QVERIFY2(rssPeak - rssBefore < 32 * 1024,
             qPrintable(QStringLiteral("resident memory grew from %1 KiB to %2 KiB").arg(rssBefore).arg(rssPeak)));
}

void FaultsAddonTest::peerThatNeverAnswers_data()
{
    QTest::addColumn<bool>("accepts");
    QTest::newRow("accepted, silent") << true;
    QTest::newRow("left in the listen backlog") << false;
}

// An add-on that connects at TCP level but never says a word: the handshake goes out, the handler
// stays linked past its connection timeout and the module keeps it.
void FaultsAddonTest::peerThatNeverAnswers()
{
    QFETCH(bool, accepts);
    AnnouncementBlock block;
    SimulatedHost host;
    host.basic.room = 123456;

    AddonPeer peer;
    UnacceptedPort backlog;
    quint16 port = 0;
    if (accepts) {
        QVERIFY(peer.listen());
        port = peer.port();
    } else {
        QVERIFY(backlog.isValid());
        port = backlog.port();
    }
    QVERIFY(block.announcePort(port));

    LogCapture log;
    auto module = std::make_unique<GameHandlerModule>(&host);
    module->overrideAnnouncementName(1, block.name());
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    QVERIFY(module->start());
    QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().size(), 1, Timeout);
    QPointer<GameDataHandler> handler = module->gameHandlers().first();
    if (accepts)
        QTRY_COMPARE_WITH_TIMEOUT(peer.payloads().value(0), Handshake, Timeout);

    // Past the connection timeout, and then some.
    QTest::qWait(GameDataHandler::ConnectTimeoutMs + 1500);
    QVERIFY(handler);
    QCOMPARE(module->gameHandlers().size(), 1);
    QCOMPARE(log.count(QStringLiteral("PluginMgr::sltGameExited")), 0);
    if (accepts)
        QCOMPARE(peer.connectionCount(), 1);
    module.reset();
    QVERIFY(handler.isNull());
}

// The add-on closes and comes back on another port: once the old link has ended, discovery reads
// the new announcement and the new handler links there.
void FaultsAddonTest::addonRestartsOnAnotherPort()
{
    AnnouncementBlock block;
    SimulatedHost host;
    host.basic.room = 123456;
    AddonPeer first;
    AddonPeer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    QVERIFY(first.port() != second.port());
    QVERIFY(block.announcePort(first.port()));

    auto module = std::make_unique<GameHandlerModule>(&host);

    module->overrideAnnouncementName(1, block.name());
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    QVERIFY(module->start());
    QTRY_COMPARE_WITH_TIMEOUT(first.payloads().value(0), Handshake, Timeout);

    QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().value(0)->addonPort(), first.port(), Timeout);
    // The new process announces its port before the old link is gone, as a restart does.
    QVERIFY(block.announcePort(second.port()));
    first.closeConnection();
    first.stopListening();
    QTRY_COMPARE_WITH_TIMEOUT(second.payloads().value(0), Handshake, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().size(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(module->gameHandlers().value(0)->addonPort(), second.port(), Timeout);
    QCOMPARE(first.connectionCount(), 1);
    QCOMPARE(second.connectionCount(), 1);
    module.reset();
}

void FaultsAddonTest::hostileAnnouncement_data()
{
    // The one warning the row leaves (empty: none), and whether the module links to the port.
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("links");
    const QString notABlock = QStringLiteral("it is %1, not a shared-memory block");
    QTest::newRow("a FIFO: never waited on") << Planted::Fifo << notABlock.arg(QStringLiteral("a FIFO")) << false;
    QTest::newRow("a directory") << Planted::Directory << notABlock.arg(QStringLiteral("a directory")) << false;
    QTest::newRow("a link to a block") << Planted::Link << QStringLiteral("it is a symbolic link, not a shared-memory block") << false;
    QTest::newRow("a block that shrinks while it is read") << Planted::Shrinking << QString() << false;
    QTest::newRow("another user's block") << Planted::OtherUser
                                          << QStringLiteral("it belongs to user {nobody}, not to user {me} that this runs as") << false;
    QTest::newRow("a block the group can write")
        << Planted::GroupWritable << QStringLiteral("other users can write it (mode 0660; 0600 or 0644 expected)") << false;
    QTest::newRow("a block anyone can write")
        << Planted::WorldWritable << QStringLiteral("other users can write it (mode 0666; 0600 or 0644 expected)") << false;
    QTest::newRow("the user's own block, readable by all") << Planted::ReadableByAll << QString() << true;
}

// A local process plants something other than the add-on's block at the announcement's name. The
// reader, as both discovery and the OBS plug-in's dock call it, never blocks and never crashes;
// it takes nothing that is not the user's own regular block, and says so once; the module links
// to nothing and unloads at once.
void FaultsAddonTest::hostileAnnouncement()
{
    QFETCH(Planted, planted);
    QFETCH(QString, warning);
    QFETCH(bool, links);
    uid_t nobody = 65534;
    if (planted == Planted::OtherUser) {
        if (geteuid() != 0)
            QSKIP("making another user's block needs root");
        if (const passwd* entry = ::getpwnam("nobody"))
            nobody = entry->pw_uid;
        QVERIFY(nobody != geteuid());
    }
    warning.replace(QLatin1String("{nobody}"), QString::number(nobody)).replace(QLatin1String("{me}"), QString::number(geteuid()));

    AddonPeer peer;
    QVERIFY(peer.listen());
    PlantedBlock block(planted);
    const QByteArray content = "{\"Port\":" + QByteArray::number(peer.port()) + "}" + QByteArray(64, '\0');
    QVERIFY2(block.plant(content, nobody), std::strerror(errno));
    const QString warned = warning.isEmpty() ? QString()
                                             : QStringLiteral("PluginMgr::announcement %1 ignored: %2").arg(block.name(), warning);
    LogCapture log;

    // The reader alone, as the dock calls it on OBS's UI thread, over and over for a while.
    {
        std::atomic<bool> strangeText {false};
        std::atomic<int> reads {0};
        std::atomic<int> taken {0};
        std::thread reader([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            do {
                QByteArray text;
                if (SharedMemory::readText(block.name(), text) == SharedMemory::ReadResult::Read)
                    ++taken;
                // The text is the block's bytes as they were at some moment: the announcement
                // planted first, or the owner's fill, never anything from past the block's end.
                if (planted == Planted::Shrinking && text.count('x') != text.size() && !content.startsWith(text))
                    strangeText = true;
                ++reads;
            } while (std::chrono::steady_clock::now() < until);
        });
        Watchdog watchdog(8000, [&] { block.release(); });
        reader.join();
        watchdog.dismiss();
        QVERIFY2(!watchdog.fired, "the read blocked");
        QVERIFY(reads > 1);
        QVERIFY(!strangeText);
        QCOMPARE(taken > 0, links || planted == Planted::Shrinking);
        if (planted == Planted::Shrinking)
            QVERIFY2(block.cycles > 10, "the block did not change while it was read: the row proves nothing");
    }

    SimulatedHost host;
    host.basic.room = 123456;
    auto module = std::make_unique<GameHandlerModule>(&host);
    module->overrideAnnouncementName(1, block.name());
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    QVERIFY(module->start());
    const QString scanned = QStringLiteral("PluginMgr::FindMatchedGame ");
    if (links) {
        QTRY_COMPARE_WITH_TIMEOUT(peer.payloads().value(0), Handshake, Timeout);
    } else if (planted == Planted::Shrinking) {
        QTRY_VERIFY_WITH_TIMEOUT(log.countStartingWith(scanned) >= 2, Timeout);
    } else {
        // Two more discovery cycles after the reader's own reads: still the one warning.
        const int lookups = host.lookupCount(QStringLiteral("basic_bussiness"));
        QTRY_VERIFY_WITH_TIMEOUT(host.lookupCount(QStringLiteral("basic_bussiness")) >= lookups + 2, Timeout);
        QCOMPARE(log.countStartingWith(scanned), 0);
    }
    {
        Watchdog watchdog(8000, [&] { block.release(); });
        module.reset();
        watchdog.dismiss();
        QVERIFY2(!watchdog.fired, "the unload waited on the discovery thread's read");
    }
    block.stopShrinking();
    QCOMPARE(peer.connectionCount(), links ? 1 : 0);
    QCOMPARE(log.countStartingWith(QStringLiteral("PluginMgr::announcement ")), warned.isEmpty() ? 0 : 1);
    if (!warned.isEmpty())
        QCOMPARE(log.count(QtWarningMsg, warned), 1);
}

GHM_OBS_TEST_MAIN(FaultsAddonTest)
#include "tst_faults_addon.moc"
