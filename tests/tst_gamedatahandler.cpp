/*
 * Exercises GameDataHandler against a loopback peer and real OBS scenes, in three groups: the
 * framed socket link, the gate, and the outgoing stream packets with the small helpers around
 * them. The gate is open only while the living state is on and a capture source is tracked; it
 * decides whether incoming frames are delivered and when allow frames go out. Scene tests change a
 * scene, run a listener pass by hand and check the tracked source straight after. Link tests
 * connect first and then compare exact payloads or bytes. Handlers that need no link are built
 * with a dummy port and never connected.
 */
#include "AddonPeer.h"
#include "Link.h"
#include "LogCapture.h"
#include "LoopbackPorts.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "PacketCodec.h"
#include "TestHandler.h"
#include "TestScene.h"

#include "scene/ObsSourceListener.h"

#include <QSignalSpy>
#include <QTest>

#include <obs.hpp>


#include <memory>

namespace {

// Upper bound in milliseconds for the QTRY checks, not a fixed delay: they return as soon as the
// condition holds, so a larger value slows down only runs that fail.
constexpr int Timeout = 5000;
// Parks the listener's own polling after its first pass, so that each test drives the passes.
constexpr int ParkedPollInterval = 3600000;

// Key order and spacing count, as the tests compare raw bytes. The text is 51 bytes long, which
// with a 4-byte header and a closing zero gives the 56 bytes of the first frame.
const QByteArray HandshakePayload(R"({"debug":false,"name":"zorva_tool_client","type":0})");
const QByteArray AllowTrue(R"({"allow":true,"type":1})");
const QByteArray AllowFalse(R"({"allow":false,"type":1})");
// Title, class and executable, parted by colons. The third part is what makes a capture the game,
// and its case counts: a setting ending in hearthstone.exe is not adopted.
const QString GameWindow = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe");

// Builds what the peer sends. The cutting tests count on 5 bytes around the payload, 4 of header
// and a closing zero, so an 11-byte payload makes a 16-byte frame.
QByteArray frameBytes(const QByteArray& payload)
{
    return PacketCodec::frame(payload);
}

// The period is the prime 251, so bytes copied from an offset that is off by a power of two do not
// match the expected ones. A constant fill would hide such a shift.
QByteArray patternPayload(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot of the same name without the suffix. Both names must be kept in step, or the
// QFETCH calls find no data.
class GameDataHandlerTest : public QObject {
    Q_OBJECT

private slots:
    // The link.
    void handshakeGoesFirstThenListenerStarts();
    void allowFramesFollowGateOnlyWhileConnected();
    void refusedConnectionEndsHandlerOnce();
    void hangingConnectionTimesOut();
    void peerClosingEndsHandlerOnce();
    void peerClosingAtOnceEndsHandlerOnce();
    void framesArriveHoweverThePeerCutsThem_data();
    void framesArriveHoweverThePeerCutsThem();
    void overriddenHeaderCheckDecides();
    void gateChangingMidFrame_data();
    void gateChangingMidFrame();
    void sendFrameSizeLimit_data();
    void sendFrameSizeLimit();

    // The gate, driven by real scenes.
    void captureFirstThenLiving();
    void livingWithoutCaptureSendsNothing();
    void removalWhileLiving();
    void secondMatchingItemTakesOverInTheSamePass();
    void renameTakeoverFollowsWindowSetting();
    void renameTakeoverAfterTrackedSourceDestroyed();
    void itemsThatAreNotTheGame_data();
    void itemsThatAreNotTheGame();
    void slotsLookOnlyAtCaptureItems();

    // Outgoing packets and geometry.
    void streamPacketEnvelope_data();
    void streamPacketEnvelope();
    void successivePacketsKeepTheirOwnBytes();
    void packetSentDuringEmissionLeavesOuterIntact();
    void normalizedRect_data();
    void normalizedRect();
    void normalizedRectWithoutItem();
    void windowExecutable_data();
    void windowExecutable();
    void addonName();
};

void GameDataHandlerTest::handshakeGoesFirstThenListenerStarts()
{
    AddonPeer peer;
    QVERIFY(peer.listen());
    TestHandler handler(peer.port());
    // Set before connecting, because the listener starts polling once the link is up; set later,
    // its first wait might already run with another interval and add passes of its own.
    handler.sourceListener()->setPollInterval(ParkedPollInterval);
    QSignalSpy work(&handler, &GameDataHandler::work);
    QSignalSpy readyRead(&handler, &GameDataHandler::sglDataReadyRead);
    handler.connectToAddon();

    // The length field is stored low byte first and counts the whole frame: 0x38 is 56, that is 4
    // header bytes, 51 of payload and the final zero. Comparing all received bytes also shows that
    // nothing else was written.
    const QByteArray expected = QByteArray::fromHex("aaaa3800") + HandshakePayload + QByteArray(1, '\0');
    QCOMPARE(expected.size(), 56);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), expected, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(work.count(), 1, Timeout);
    // work() reached the listener in its thread: its polling loop ran a pass.
    QTRY_VERIFY_WITH_TIMEOUT(handler.sourceListener()->passCount() >= 1, Timeout);

    // The gate is closed here, with neither living state nor capture source. Waiting for
    // bytesParsed proves that the frame reached the parser, so a readyRead count of 0 means it was
    // dropped and not that it is still on its way.
    peer.writeFrame("{\"msg\":1}");
    QTRY_VERIFY_WITH_TIMEOUT(handler.bytesParsed > 0, Timeout);
    QCOMPARE(readyRead.count(), 0);
}

void GameDataHandlerTest::allowFramesFollowGateOnlyWhileConnected()
{
    // Declared before the link and so destroyed after it: the handler inside the link does not
    // outlive the source it tracks. The other tests that hand over a source directly keep the same
    // order.
    OBSSourceAutoRelease game = ObsFixture::createGameCapture("Game", GameWindow);
    Link<TestHandler> link;
    QVERIFY(link.peer.listen());
    TestHandler& handler = link.make(link.peer.port());

    // The gate opens while the link is still being made: nothing is written, and nothing is
    // kept for later (a socket that is connecting would buffer a write and send it once up).
    handler.connectToAddon();
    // No event loop has run since connectToAddon(), so the socket is still connecting and the two
    // gate calls below fall into exactly that window.
    QCOMPARE(handler.linkState(), QAbstractSocket::ConnectingState);
    handler.onLivingStateChanged(true);
    handler.setCaptureSource(game);
    QVERIFY(handler.isAllowed());

    QTRY_COMPARE_WITH_TIMEOUT(link.peer.payloads().size(), 1, Timeout);
    QCOMPARE(link.peer.payloads().first(), HandshakePayload);
    // traffic() leaves the handshake out, which is why it is empty although one payload has
    // arrived. The open gate alone did not cause an allow frame once the link came up.
    QCOMPARE(link.traffic(), QList<QByteArray>());

    // The second call repeats a state the gate already has and writes nothing, so three calls give
    // two frames.
    handler.onLivingStateChanged(false);
    handler.onLivingStateChanged(false);
    handler.onLivingStateChanged(true);
    QCOMPARE(link.traffic(), (QList<QByteArray> {AllowFalse, AllowTrue}));

    // Looked up in the raw bytes, since the payload lists do not show the header. AllowTrue has 23
    // bytes and with 5 more makes 28, or 0x1c; AllowFalse is one byte longer and makes 29, or
    // 0x1d.
    const QByteArray allowFrame = QByteArray::fromHex("aaaa1c00") + AllowTrue + QByteArray(1, '\0');
    QVERIFY(link.peer.received().contains(allowFrame));
    const QByteArray denyFrame = QByteArray::fromHex("aaaa1d00") + AllowFalse + QByteArray(1, '\0');
    QVERIFY(link.peer.received().contains(denyFrame));
}

void GameDataHandlerTest::refusedConnectionEndsHandlerOnce()
{
    RefusingPort refusing;
    QVERIFY(refusing.isValid());
    LogCapture log;
    TestHandler handler(refusing.port());
    QSignalSpy ended(&handler, &GameDataHandler::sglDataDisconnected);
    handler.connectToAddon();

    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Timeout);
    // 0 is QAbstractSocket::ConnectionRefusedError. The refusal has to end the handler by itself,
    // without waiting for the connect timer.
    QCOMPARE(log.count(QtInfoMsg, "sltDataError: 0"), 1);
    // Past the connect timeout: neither the timer nor a late notification ends it a second time.
    QTest::qWait(GameDataHandler::ConnectTimeoutMs + 500);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(log.countStartingWith("sltDataError"), 1);
}

void GameDataHandlerTest::hangingConnectionTimesOut()
{
    SilentListener silent;
    QVERIFY(silent.isValid());
    LogCapture log;
    TestHandler handler(silent.port());
    QSignalSpy ended(&handler, &GameDataHandler::sglDataDisconnected);
    handler.connectToAddon();

    // The end is not due before the handler's own connect timeout has run out, so the usual limit
    // is added on top of it.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, GameDataHandler::ConnectTimeoutMs + Timeout);
    // 5 is QAbstractSocket::SocketTimeoutError: the handler's timer reports through the same log
    // line as a real socket error.
    QCOMPARE(log.count(QtInfoMsg, "sltDataError: 5"), 1);
    QCOMPARE(log.countStartingWith("sltDataError"), 1);
    // Keeps the event loop running after the timeout, so that a notification caused by giving up
    // the connection would still be counted.
    QTest::qWait(500);
    QCOMPARE(ended.count(), 1);
}

void GameDataHandlerTest::peerClosingEndsHandlerOnce()
{
    Link<TestHandler> link;
    QVERIFY(link.open());
    LogCapture log;
    QSignalSpy ended(link.handler.get(), &GameDataHandler::sglDataDisconnected);

    link.peer.closeConnection();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Timeout);
    // 1 is QAbstractSocket::RemoteHostClosedError. When a peer closes, Qt reports an error as well
    // as a disconnect, and the two must lead to one sglDataDisconnected.
    QCOMPARE(log.count(QtInfoMsg, "sltDataError: 1"), 1);
    QTest::qWait(200);
    QCOMPARE(ended.count(), 1);

}

void GameDataHandlerTest::peerClosingAtOnceEndsHandlerOnce()
{
    // The add-on accepts and goes away before the handler has handled its own connection: the
    // error, the disconnect and the late connected notification all report the same end.
    AddonPeer peer;
    QVERIFY(peer.listen());
    connect(&peer, &AddonPeer::clientConnected, &peer, [&peer] { peer.closeConnection(); });
    TestHandler handler(peer.port());
    handler.sourceListener()->setPollInterval(ParkedPollInterval);
    QSignalSpy ended(&handler, &GameDataHandler::sglDataDisconnected);
    handler.connectToAddon();

    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Timeout);
    // Gives the notifications that are still queued time to arrive. If any of them were handled as
    // an end of its own, the count would go past 1.
    QTest::qWait(500);
    QCOMPARE(ended.count(), 1);
}

// The four frames of the cutting table, or `burstBytes` and more of 1000-byte frames.
QList<QByteArray> cuttingPayloads(int burstBytes)
{
    // The payloads have 11, 0, 218 and 11 bytes, so the frames have 16, 5, 223 and 16 and the
    // stream is 260 bytes long. The empty one checks that a frame of nothing but header and
    // closing zero is still a message.
    if (burstBytes == 0)
        return {"{\"msg\":200}", "", "{\"msg\":202,\"dat\":" + QByteArray(200, '1') + "}", "{\"msg\":201}"};
    QList<QByteArray> payloads;
    // The 5 added per payload is the framing, so total follows the bytes on the wire. For 180000
    // the loop stops after 180 frames of 1005 bytes, which is 180900 bytes.
    for (int total = 0, i = 0; total < burstBytes; ++i) {
        // The index at the end makes each payload different, so that a lost, doubled or swapped
        // frame shows up in the comparison.
        QByteArray payload = QByteArray::number(i).rightJustified(1000, 'p');
        total += payload.size() + 5;
        payloads.append(payload);
    }
    return payloads;
}

void GameDataHandlerTest::framesArriveHoweverThePeerCutsThem_data()
{
    QTest::addColumn<QVector<int>>("cuts");
    QTest::addColumn<int>("burstBytes");
    QTest::newRow("one write") << QVector<int> {} << 0;
    QTest::newRow("header cut after 1 byte") << QVector<int> {1} << 0;
    QTest::newRow("header cut after 3 bytes") << QVector<int> {3} << 0;
    QTest::newRow("payload cut") << QVector<int> {10} << 0;
    // The first frame has 16 bytes, so the cut falls at 18, in the middle of the second frame's
    // header.
    QTest::newRow("frame and 2 bytes of the next") << QVector<int> {frameBytes("{\"msg\":200}").size() + 2} << 0;
    // Cuts at 20, 22 and 40. The empty second frame covers bytes 16 to 20, so the first cut leaves
    // only its closing zero outstanding; the next piece brings that zero and one byte of the third
    // header, and the cut at 40 lies inside the third payload.
    QTest::newRow("frame and its header, then three pieces")
        << QVector<int> {frameBytes("{\"msg\":200}").size() + 4, frameBytes("{\"msg\":200}").size() + 6, 40} << 0;
    // The cuts run up to 399 although the stream has only 260 bytes; the test clamps those past
    // the end. The last piece is the single byte after the cut at 259.
    QVector<int> sevens;
    for (int at = 7; at < 400; at += 7)
        sevens.append(at);
    QTest::newRow("pieces of 7 bytes") << sevens << 0;
    // More than the handler reads in one go (64 KiB): every chunk of the burst must be read.
    QTest::newRow("one write of 180 KB of frames") << QVector<int> {} << 180000;
}

void GameDataHandlerTest::framesArriveHoweverThePeerCutsThem()
{
    QFETCH(QVector<int>, cuts);
    QFETCH(int, burstBytes);
    OBSSourceAutoRelease game = ObsFixture::createGameCapture("Game", GameWindow);
    Link<TestHandler> link;
    QVERIFY(link.open());
    link.handler->setCaptureSource(game);
    link.handler->onLivingStateChanged(true);

    const QList<QByteArray> payloads = cuttingPayloads(burstBytes);
    QByteArray stream;
    for (const QByteArray& payload : payloads)
        stream += frameBytes(payload);

    // Cuts are offsets into the stream, not piece lengths, and have to rise. The stream's end is
    // appended as a last cut so that the rest is sent as well, and a cut that adds nothing after
    // clamping is skipped, so no empty piece is written.
    int from = 0;
    QVector<int> ends = cuts;
    ends.append(stream.size());
    for (int end : qAsConst(ends)) {
        end = qMin(end, stream.size());
        if (end > from)
            QVERIFY(link.writePiece(stream.mid(from, end - from)));
        from = qMax(from, end);
    }
    // Compares order and content together, which also covers the empty payload as an entry of its
    // own.
    QCOMPARE(link.handler->messages, payloads);
}

// A handler whose frames begin with BB BB: the reassembler asks the handler's own check.
class OtherMagicHandler : public TestHandler {
public:
    using TestHandler::TestHandler;
    // Returns the length of the whole frame, or -1 when fewer than 4 bytes are given or the first
    // two are not BB BB. The casts to quint8 are needed because char may be signed, and a negative
    // value would never equal 0xBB. Length bytes 14 00 give 20, the frame of a 15-byte payload.
    int checkFrameHeader(const char* data, int length) override
    {
        ++checks;
        if (length < 4 || quint8(data[0]) != 0xBB || quint8(data[1]) != 0xBB)
            return -1;
        return int(quint8(data[2]) | (quint8(data[3]) << 8));
    }
    int checks = 0;
};

void GameDataHandlerTest::overriddenHeaderCheckDecides()
{
    OBSSourceAutoRelease game = ObsFixture::createGameCapture("Game", GameWindow);
    OtherMagicHandler handler(1); // never connected: the bytes are handed over directly
    handler.setCaptureSource(game);
    handler.onLivingStateChanged(true);

    // Only the two leading bytes are changed; length and closing zero stay as framed, so the check
    // itself is the one difference between the two frames.
    QByteArray other = frameBytes("{\"msg\":\"other\"}");
    other[0] = char(0xBB);
    other[1] = char(0xBB);
    const QByteArray designed = frameBytes("{\"msg\":\"designed\"}");
    handler.parseData(other.constData(), other.size());
    handler.parseData(designed.constData(), designed.size());
    QCOMPARE(handler.messages, QList<QByteArray> {"{\"msg\":\"other\"}"});
    // One check for each frame handed over whole. It shows that the rejected frame was also put to
    // the override and not to the base class's check.
    QCOMPARE(handler.checks, 2);
}

void GameDataHandlerTest::gateChangingMidFrame_data()
{
    QTest::addColumn<bool>("closeByLiving");
    QTest::newRow("living ends") << true;
    QTest::newRow("capture item goes") << false;
}

void GameDataHandlerTest::gateChangingMidFrame()
{
    QFETCH(bool, closeByLiving);
    OBSSourceAutoRelease game = ObsFixture::createGameCapture("Game", GameWindow);
    Link<TestHandler> link;
    QVERIFY(link.open());
    TestHandler& handler = *link.handler;
    handler.setCaptureSource(game);
    handler.onLivingStateChanged(true);
    // Moves one of the gate's two conditions while the other stays fulfilled, so each row closes
    // and opens the gate by a different route.
    auto setGate = [&](bool open) {
        if (closeByLiving)
            handler.onLivingStateChanged(open);
        else
            handler.setCaptureSource(open ? game.Get() : nullptr);
    };

    const QByteArray a = frameBytes("{\"msg\":\"a\"}");
    const QByteArray b = frameBytes("{\"msg\":\"b\"}");
    const QByteArray c = frameBytes("{\"msg\":\"c\"}");
    const QByteArray d = frameBytes("{\"msg\":\"d\"}");

    // A frame that completes while the gate is closed is dropped, and so is a whole one; the
    // stream stays in step, so the next frame after opening is read.
    QVERIFY(link.writePiece(a.left(6)));
    setGate(false);
    // Carries the last 10 bytes of a, all 16 of b and the first 2 of c. Frames must be measured
    // even while the gate is closed: if these bytes were thrown away unread, the remaining 14
    // bytes of c would be taken for the start of a frame.
    QVERIFY(link.writePiece(a.mid(6) + b + c.left(2)));
    setGate(true);
    QVERIFY(link.writePiece(c.mid(2)));
    QCOMPARE(handler.messages, QList<QByteArray> {"{\"msg\":\"c\"}"});

    // Begun while closed, completed while open: delivered.
    setGate(false);
    QVERIFY(link.writePiece(d.left(7)));
    setGate(true);
    QVERIFY(link.writePiece(d.mid(7)));
    QCOMPARE(handler.messages, (QList<QByteArray> {"{\"msg\":\"c\"}", "{\"msg\":\"d\"}"}));
}

void GameDataHandlerTest::sendFrameSizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("sent");
    QTest::newRow("empty") << 0 << true;
    // The length field has 16 bits and counts 5 bytes beyond the payload: 65530 gives 65535, the
    // largest value that fits, while 65531 would give 65536 and wrap to 0.
    QTest::newRow("largest that fits") << 65530 << true;
    QTest::newRow("one byte too many") << 65531 << false;
    QTest::newRow("far too many") << 200000 << false;
}

void GameDataHandlerTest::sendFrameSizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, sent);
    Link<TestHandler> link;
    QVERIFY(link.open());
    LogCapture log;
    const QByteArray payload(size, 'a');
    link.handler->sendFrame(payload);

    // For size 0 the expected list holds one empty payload, which is not the same as an empty
    // list: the frame is sent. An oversized payload is dropped whole, not shortened.
    QCOMPARE(link.traffic(), sent ? QList<QByteArray> {payload} : QList<QByteArray>());
    const QString warning = QStringLiteral("sendFrame: payload of %1 bytes does not fit a frame, not sent").arg(size);
    QCOMPARE(log.count(QtWarningMsg, warning), sent ? 0 : 1);
}

void GameDataHandlerTest::captureFirstThenLiving()
{
    Link<TestHandler> link;
    QVERIFY(link.open());
    TestHandler& handler = *link.handler;
    LogCapture log;
    TestScene scene("capture first");
    obs_source_t* game = scene.add(ObsFixture::createGameCapture("Game", GameWindow));
    ObsFixture::setCurrentScene(scene.scene);

    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), game);
    QCOMPARE(log.count(QtInfoMsg, "Hearthstone is added, name is Hearthstone.exe, name2 is Game"), 1);
    // Tracking a capture is only half of the condition, so nothing is sent before the living state
    // is on.
    QVERIFY(!handler.isAllowed());
    QCOMPARE(link.traffic(), QList<QByteArray>());

    handler.onLivingStateChanged(true);
    QVERIFY(handler.isAllowed());
    // Neither the repeated living state nor another pass over an unchanged scene changes the gate,
    // so a single AllowTrue has gone out by the comparison below.
    handler.onLivingStateChanged(true);
    handler.sourceListener()->runPass();
    QCOMPARE(link.traffic(), QList<QByteArray> {AllowTrue});

    handler.onLivingStateChanged(false);
    QCOMPARE(link.traffic(), (QList<QByteArray> {AllowTrue, AllowFalse}));
}

void GameDataHandlerTest::livingWithoutCaptureSendsNothing()
{
    Link<TestHandler> link;
    QVERIFY(link.open());
    TestHandler& handler = *link.handler;
    TestScene scene("no capture");
    scene.add(ObsFixture::createSource(ObsFixture::ImageId, "Picture"));
    ObsFixture::setCurrentScene(scene.scene);
    handler.sourceListener()->runPass();

    // Without a tracked source the gate stays shut through all three changes. AllowFalse is not
    // sent either, as it reports a gate that closes, not a living state that ends.
    handler.onLivingStateChanged(true);
    handler.onLivingStateChanged(false);
    handler.onLivingStateChanged(true);
    QVERIFY(!handler.isAllowed());
    QCOMPARE(handler.trackedCaptureSource(), nullptr);
    QCOMPARE(link.traffic(), QList<QByteArray>());
}

void GameDataHandlerTest::removalWhileLiving()
{
    Link<TestHandler> link;
    QVERIFY(link.open());
    TestHandler& handler = *link.handler;
    LogCapture log;
    TestScene scene("removal");
    obs_source_t* game = scene.add(ObsFixture::createGameCapture("Game", GameWindow));
    obs_source_t* other = scene.add(ObsFixture::createWindowCapture("Editor", "Editor:Cls:editor.exe"));
    ObsFixture::setCurrentScene(scene.scene);
    handler.sourceListener()->runPass();
    handler.onLivingStateChanged(true);
    QCOMPARE(handler.trackedCaptureSource(), game);

    // Another capture item going changes nothing.
    obs_sceneitem_remove(scene.itemOf(other));
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), game);
    QCOMPARE(log.count("hearthStone remove"), 0);

    obs_sceneitem_remove(scene.itemOf(game));
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), nullptr);
    QCOMPARE(log.count(QtInfoMsg, "hearthStone remove"), 1);
    QVERIFY(!handler.isAllowed());
    // The living state is still on, so the AllowFalse comes from the removal alone.
    QCOMPARE(link.traffic(), (QList<QByteArray> {AllowTrue, AllowFalse}));
}

void GameDataHandlerTest::secondMatchingItemTakesOverInTheSamePass()
{
    // This test never calls connectToAddon(), so the port does not matter; sources are tracked
    // without a link.
    TestHandler handler(0);
    LogCapture log;
    TestScene scene("two games");
    obs_source_t* first = scene.add(ObsFixture::createGameCapture("Game A", GameWindow));
    obs_source_t* second = scene.add(ObsFixture::createGameCapture("Game B", GameWindow));
    ObsFixture::setCurrentScene(scene.scene);

    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), first);
    // Both items match, but only the one adopted is logged; the second is remembered without a
    // message.
    QCOMPARE(log.countStartingWith("Hearthstone is added"), 1);

    // With the first gone, the second (known to the handler from its add) takes over in the pass
    // that reports the removal: the stream never goes without the game while a capture shows it.
    obs_sceneitem_remove(scene.itemOf(first));
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), second);
    QCOMPARE(log.count(QtInfoMsg, "hearthStone remove"), 1);
    QCOMPARE(log.count(QtInfoMsg, "Hearthstone is added, name is Hearthstone.exe, name2 is Game B"), 1);

    // A later notification of the tracked source changes nothing.
    obs_source_set_name(second, "Game B2");
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), second);
    // That message belongs to a takeover caused by a name change. The tracked source's own new
    // name does not bring it.
    QCOMPARE(log.countStartingWith("hearthStone name changed"), 0);
}

void GameDataHandlerTest::renameTakeoverFollowsWindowSetting()
{
    Link<TestHandler> link;
    QVERIFY(link.open());
    TestHandler& handler = *link.handler;
    LogCapture log;
    TestScene scene("takeover");
    obs_source_t* game = scene.add(ObsFixture::createGameCapture("Game", GameWindow));
    obs_source_t* window = scene.add(ObsFixture::createWindowCapture("Window", "Notes:Cls:notepad.exe"));
    ObsFixture::setCurrentScene(scene.scene);
    handler.sourceListener()->runPass();
    handler.onLivingStateChanged(true);
    QCOMPARE(handler.trackedCaptureSource(), game);

    // The window capture turns to the game while the tracked source still shows it: kept.
    ObsFixture::setWindow(window, GameWindow);
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), game);
    QCOMPARE(log.countStartingWith("hearthStone name changed"), 0);

    // The tracked source turns away from the game: the other capture, which shows it, takes over
    // in the same pass, as that pass reports it (renamed).
    ObsFixture::setWindow(game, "Other:Cls:other.exe");
    obs_source_set_name(window, "Window 2");
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), window);
    QCOMPARE(log.count(QtInfoMsg, "hearthStone no longer shown, name is other.exe, name2 is Game"), 1);
    QCOMPARE(log.count(QtInfoMsg, "hearthStone name changed, name is Hearthstone.exe, name2 is Window 2"), 1);
    QCOMPARE(log.countStartingWith("Hearthstone is added"), 1);
    // The gate stayed open through the takeover.
    QCOMPARE(link.traffic(), QList<QByteArray> {AllowTrue});
}

void GameDataHandlerTest::renameTakeoverAfterTrackedSourceDestroyed()
{
    // The tracked source is deleted and another matching one renamed before the next pass: the
    // name change is reported before the removal, while the tracked handle already dangles.
    TestHandler handler(0);
    LogCapture log;
    TestScene scene("deleted");
    obs_source_t* game = scene.add(ObsFixture::createGameCapture("Game", GameWindow));
    obs_source_t* spare = scene.add(ObsFixture::createWindowCapture("Spare", GameWindow));
    ObsFixture::setCurrentScene(scene.scene);
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), game);

    // From here on game is a stale handle. It may be compared as an address but must not be passed
    // to OBS.
    scene.destroy(game);
    obs_source_set_name(spare, "Spare 2");
    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), spare);
    QCOMPARE(log.count(QtInfoMsg, "hearthStone name changed, name is Hearthstone.exe, name2 is Spare 2"), 1);
    // The takeover is decided once the pass is in, so the removal is still the tracked one's.
    QCOMPARE(log.count("hearthStone remove"), 1);
}

void GameDataHandlerTest::itemsThatAreNotTheGame_data()
{
    QTest::addColumn<QByteArray>("typeId");
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("onOutput");
    QTest::addColumn<bool>("adopted");
    QTest::newRow("game capture of the game") << QByteArray(ObsFixture::GameCaptureId) << GameWindow << true << true;
    QTest::newRow("window capture of the game") << QByteArray(ObsFixture::WindowCaptureId) << GameWindow << true << true;
    // Everything matches except that the scene is not on the output, so a capture that fits by
    // type and window is still refused.
    QTest::newRow("not showing") << QByteArray(ObsFixture::GameCaptureId) << GameWindow << false << false;
    QTest::newRow("other executable") << QByteArray(ObsFixture::GameCaptureId) << "Notes:Cls:notepad.exe" << true << false;
    QTest::newRow("executable in other case")
        << QByteArray(ObsFixture::GameCaptureId) << "Hearthstone:UnityWndClass:hearthstone.exe" << true << false;
    // The executable is right, but it stands in second place; the setting is used only when it has
    // exactly three parts.
    QTest::newRow("window setting of two parts") << QByteArray(ObsFixture::GameCaptureId) << "Hearthstone:Hearthstone.exe"
                                                 << true << false;
    QTest::newRow("image source") << QByteArray(ObsFixture::ImageId) << GameWindow << true << false;
}

void GameDataHandlerTest::itemsThatAreNotTheGame()
{
    QFETCH(QByteArray, typeId);
    QFETCH(QString, window);
    QFETCH(bool, onOutput);
    QFETCH(bool, adopted);
    TestHandler handler(0);
    // Turned on first, so that isAllowed() depends on the adoption alone and can be compared with
    // the same flag.
    handler.onLivingStateChanged(true);
    LogCapture log;
    TestScene scene("candidates");
    obs_source_t* source = scene.add(ObsFixture::createSource(typeId.constData(), "Candidate", window));
    if (onOutput)
        ObsFixture::setCurrentScene(scene.scene);
    else
        ObsFixture::setFrontendScene(scene.scene);

    handler.sourceListener()->runPass();
    QCOMPARE(handler.trackedCaptureSource(), adopted ? source : nullptr);
    QCOMPARE(handler.isAllowed(), adopted);
    QCOMPARE(log.countStartingWith("Hearthstone is added"), adopted ? 1 : 0);
}

void GameDataHandlerTest::slotsLookOnlyAtCaptureItems()
{
    OBSSourceAutoRelease picture = ObsFixture::createSource(ObsFixture::ImageId, "Picture", GameWindow);
    TestHandler handler(0);
    LogCapture log;

    // Filled in by hand to name the game's executable and to be showing, which leaves the icon
    // type as the one reason for refusing it.
    SourceInfo info;
    info.source = picture;
    info.name = QStringLiteral("Picture");
    info.showing = true;
    info.id = QString::fromUtf8(ObsFixture::ImageId);
    info.iconType = obs_source_get_icon_type(ObsFixture::ImageId);
    info.executable = QStringLiteral("Hearthstone.exe");
    // Guards the test's premise: with either of these icon types the first step would not prove
    // that the record is passed over.
    QVERIFY(info.iconType != 7 && info.iconType != 8);

    // Each step is one pass: its notifications, then its end.
    handler.sltSceneItemAdd(info);
    handler.sltSceneItemNameChanged(info);
    handler.sltScenePassDone(0);
    QCOMPARE(handler.trackedCaptureSource(), nullptr);

    // The same source with a changed icon type is adopted, so the slots go by the record they are
    // given and do not ask the source for its type.
    SourceInfo capture = info;
    capture.iconType = 8;
    handler.sltSceneItemAdd(capture);
    handler.sltScenePassDone(0);
    QCOMPARE(handler.trackedCaptureSource(), picture.Get());

    // A removal of the same source reported with another icon type is not looked at.
    handler.sltSceneItemRemove(info);
    handler.sltScenePassDone(0);
    QCOMPARE(handler.trackedCaptureSource(), picture.Get());

    // A record without a source is never the tracked one, even when nothing is tracked.
    handler.sltSceneItemRemove(capture);
    handler.sltScenePassDone(0);
    QCOMPARE(handler.trackedCaptureSource(), nullptr);
    // Nothing is tracked at this point, so comparing handles alone would take null for the tracked
    // source. The log count staying at 1 rules that out.
    SourceInfo empty;
    empty.iconType = 8;
    handler.sltSceneItemRemove(empty);
    handler.sltScenePassDone(0);
    QCOMPARE(log.count("hearthStone remove"), 1);
}

void GameDataHandlerTest::streamPacketEnvelope_data()
{
    QTest::addColumn<int>("gameId");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<QByteArray>("header"); // empty: nothing is emitted
    QTest::newRow("empty payload") << 0x17 << 0x10 << 0 << QByteArray::fromHex("171000000000");
    // Game id, type, then the payload length in four bytes, low byte first: 300 is 0x012c and
    // becomes 2c 01 00 00.
    QTest::newRow("300 bytes") << 0x17 << 0x11 << 300 << QByteArray::fromHex("17112c010000");
    // 70000 is 0x11170, so the third length byte is in use. A length cut to 16 bits would come out
    // as 0x1170, or 4464.
    QTest::newRow("length over 16 bits") << 0x17 << 0x22 << 70000 << QByteArray::fromHex("172270110100");
    QTest::newRow("largest ids") << 0xFF << 0xFF << 1 << QByteArray::fromHex("ffff01000000");
    QTest::newRow("type 0 dropped") << 0x17 << 0 << 10 << QByteArray();
    QTest::newRow("game id 0 dropped") << 0 << 0x11 << 10 << QByteArray();
}

void GameDataHandlerTest::streamPacketEnvelope()
{
    QFETCH(int, gameId);
    QFETCH(int, type);
    QFETCH(int, payloadSize);
    QFETCH(QByteArray, header);
    TestHandler handler(0);
    handler.setGameId(quint8(gameId));
    QList<QByteArray> packets;
    // Copies the bytes while the signal is being emitted, since the pointer leads into a buffer
    // that the next packet overwrites.
    connect(&handler, &GameDataHandler::sglSendDataStream,
            [&](quint8* data, int len) { packets.append(QByteArray(reinterpret_cast<const char*>(data), len)); });

    const QByteArray payload = patternPayload(payloadSize);
    handler.sendStreamPacket(quint8(type), payload);
    if (header.isEmpty()) {
        QCOMPARE(packets.size(), 0);
        return;
    }
    QCOMPARE(packets.size(), 1);
    // Six bytes of header and nothing after the payload: unlike the link's frames, these packets
    // have no closing zero and their length counts the payload only.
    QCOMPARE(packets[0].size(), payloadSize + 6);
    QCOMPARE(packets[0].left(6).toHex(), header.toHex());
    QVERIFY(packets[0].mid(6) == payload);
    QVERIFY(PacketCodec::decodeStreamPacket(packets[0]).valid);
}

void GameDataHandlerTest::successivePacketsKeepTheirOwnBytes()
{
    // The packet buffer is reused: a smaller packet after a larger one must carry its own length
    // and nothing of the one before.
    TestHandler handler(0);
    handler.setGameId(23);
    QList<QByteArray> packets;
    connect(&handler, &GameDataHandler::sglSendDataStream,
            [&](quint8* data, int len) { packets.append(QByteArray(reinterpret_cast<const char*>(data), len)); });

    // The sizes go down from 300 to 7 and 0 and then up to 1000, so both leftovers of a longer
    // packet and a buffer that has to grow would be noticed.
    const QList<QByteArray> payloads {patternPayload(300), "{\"a\":1}", QByteArray(), patternPayload(1000)};
    for (const QByteArray& payload : payloads)
        handler.sendStreamPacket(0x22, payload);
    QCOMPARE(packets.size(), payloads.size());
    for (int i = 0; i < payloads.size(); ++i) {
        const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(packets[i]);
        QVERIFY2(packet.valid, qPrintable(QStringLiteral("packet %1").arg(i)));
        QCOMPARE(packet.gameId, quint8(23));
        QCOMPARE(packet.length, quint32(payloads[i].size()));
        QVERIFY2(packet.payload == payloads[i], qPrintable(QStringLiteral("payload of packet %1").arg(i)));
    }
}

void GameDataHandlerTest::packetSentDuringEmissionLeavesOuterIntact()
{
    TestHandler handler(0);
    handler.setGameId(23);
    bool nestedSent = false;
    QByteArray outerAfterNested;
    QList<QByteArray> seenByLater;
    // Runs before the second slot, as slots are called in the order of connection. The nested send
    // emits to both slots at once: this one returns early, the second records the inner packet,
    // and only then does the outer emission go on to the second slot. Hence inner comes before
    // outer in seenByLater.
    connect(&handler, &GameDataHandler::sglSendDataStream, [&](quint8* data, int len) {
        if (nestedSent)
            return;
        // Set before the nested send, which enters this same slot again; set after it, the slot
        // would call itself without end.
        nestedSent = true;
        handler.sendStreamPacket(0x30, "inner");
        // Reads through the outer pointer after the nested packet was built, so it fails if the
        // inner packet was written over the outer one's bytes.
        outerAfterNested = QByteArray(reinterpret_cast<const char*>(data), len);
    });
    connect(&handler, &GameDataHandler::sglSendDataStream,
            [&](quint8* data, int len) { seenByLater.append(QByteArray(reinterpret_cast<const char*>(data), len)); });

    const QByteArray outerPayload = "{\"outer\":true,\"padding\":\"" + QByteArray(100, 'x') + "\"}";
    handler.sendStreamPacket(0x21, outerPayload);

    // 0x17 is game id 23 and 0x7f is 127, the payload's size: 25 bytes before the padding, 100 of
    // padding and 2 after it.
    const QByteArray outer = QByteArray::fromHex("1721") + QByteArray::fromHex("7f000000") + outerPayload;
    QCOMPARE(outerPayload.size(), 0x7f);
    const QByteArray inner = QByteArray::fromHex("173005000000") + "inner";
    QCOMPARE(outerAfterNested, outer);
    QCOMPARE(seenByLater, (QList<QByteArray> {inner, outer}));
}

void GameDataHandlerTest::normalizedRect_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<QPointF>("scale");
    QTest::addColumn<QSizeF>("bounds"); // empty: no bounds
    QTest::addColumn<QRectF>("expected");
    // All values are fractions of a 1920 by 1080 canvas: 480/1920 and 270/1080 are 0.25, and half
    // the source's size gives 0.5.
    QTest::newRow("quarter size in the middle") << QPointF(480, 270) << QPointF(0.5, 0.5) << QSizeF()
                                                << QRectF(0.25, 0.25, 0.5, 0.5);
    // The bounds stand in for the source's own size: 960/1920 and 540/1080 give 0.5, where scale 1
    // without bounds would give 1.
    QTest::newRow("bounded box") << QPointF(0, 540) << QPointF(1, 1) << QSizeF(960, 540) << QRectF(0, 0.5, 0.5, 0.5);
    // -192/1920 is -0.1 and is kept as it is; the rectangle is not clipped to the canvas.
    QTest::newRow("partly off the canvas") << QPointF(-192, 108) << QPointF(1, 1) << QSizeF() << QRectF(-0.1, 0.1, 1, 1);
}

void GameDataHandlerTest::normalizedRect()
{
    QFETCH(QPointF, position);
    QFETCH(QPointF, scale);
    QFETCH(QSizeF, bounds);
    QFETCH(QRectF, expected);
    TestHandler handler(0);
    TestScene scene("geometry");
    obs_source_t* game = scene.add(ObsFixture::createGameCapture("Game", GameWindow, 1920, 1080), float(position.x()),
                                   float(position.y()), float(scale.x()), float(scale.y()));
    // A default QSizeF is -1 by -1 and counts as empty, so those rows leave the item without
    // bounds.
    if (!bounds.isEmpty())
        ObsFixture::setBounds(scene.itemOf(game), float(bounds.width()), float(bounds.height()));
    ObsFixture::setCurrentScene(scene.scene);

    handler.sourceListener()->runPass();
    QCOMPARE(handler.normalizedRect(game), expected);
}

void GameDataHandlerTest::normalizedRectWithoutItem()
{
    TestHandler handler(0);
    // No source at all yields the full canvas, while a source that is in no scene yields a
    // rectangle of zeros. Callers can tell the two apart.
    QCOMPARE(handler.normalizedRect(nullptr), QRectF(0, 0, 1, 1));
    OBSSourceAutoRelease stranger = ObsFixture::createGameCapture("Stranger", GameWindow);
    handler.sourceListener()->runPass();
    const QRectF rect = handler.normalizedRect(stranger);
    QCOMPARE(rect.x(), 0.0);
    QCOMPARE(rect.y(), 0.0);
    QCOMPARE(rect.width(), 0.0);
    QCOMPARE(rect.height(), 0.0);
}

void GameDataHandlerTest::windowExecutable_data()
{
    QTest::addColumn<QString>("window"); // null: no "window" setting at all
    QTest::addColumn<QString>("expected");
    QTest::newRow("three parts") << GameWindow << "Hearthstone.exe";
    QTest::newRow("empty title and class") << "::Hearthstone.exe" << "Hearthstone.exe";
    QTest::newRow("empty executable") << "Hearthstone:UnityWndClass:" << "";
    QTest::newRow("two parts") << "Hearthstone:Hearthstone.exe" << "";
    // A colon inside the title makes a fourth part. The setting is then ambiguous and gives an
    // empty result, even though its last part is the game.
    QTest::newRow("four parts") << "Hearth:stone:Cls:Hearthstone.exe" << "";
    QTest::newRow("empty setting") << "" << "";
    QTest::newRow("no setting") << QString() << "";
    QTest::newRow("non-ASCII title") << QString::fromUtf8("炉石传说:UnityWndClass:Hearthstone.exe") << "Hearthstone.exe";
}

void GameDataHandlerTest::windowExecutable()
{
    QFETCH(QString, window);
    QFETCH(QString, expected);
    TestHandler handler(0);
    OBSSourceAutoRelease source = ObsFixture::createGameCapture("Capture", window);
    // QString treats null and empty as equal here, so the rows do not fix which of the two comes
    // back.
    QCOMPARE(handler.windowExecutable(source), expected);
    QCOMPARE(handler.windowExecutable(nullptr), QString());
}

void GameDataHandlerTest::addonName()
{
    // Of the ids tried, 1 alone has a name; its neighbours 0 and 2 give an empty string and no
    // fallback.
    QCOMPARE(GameDataHandler::addonName(1), QStringLiteral("hsoa-zorva"));
    QCOMPARE(GameDataHandler::addonName(0), QString());
    QCOMPARE(GameDataHandler::addonName(2), QString());
}

GHM_OBS_TEST_MAIN(GameDataHandlerTest)
#include "tst_gamedatahandler.moc"
