/*
 * Plays the add-on and the OBS scene against a HearthstoneHandler and checks what comes out:
 * packets, status and allow events, log lines and the frames the add-on's side receives. Most
 * tests build a new HearthstoneLink, place captures, START it, clear the records and then SEND
 * messages or change the scene and call pass(). A _data function holds the cases, and the test of
 * the same name runs once per row with its own link. Time is a counter that the tests move by
 * hand. The tick of the last deck code is static in the handler, so it outlives each link and is
 * set anew before every row.
 */
#include "hearthstone/HearthstoneHandler.h"
#include "platform/TickClock.h"
#include "scene/GameCaptureMark.h"
#include "scene/ObsSourceListener.h"

#include "HearthstoneLink.h"
#include "LogCapture.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "PacketCodec.h"
#include "TestScene.h"

#include <obs.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QTest>

#include <climits>
#include <cmath>

namespace {

// Milliseconds that a QTRY macro keeps polling for a frame to reach the peer. It is an upper bound
// only: a test that passes goes on as soon as the value matches.
constexpr int Timeout = 5000;
// Canvas fractions come out of double arithmetic, so they are compared with an absolute tolerance.
// It is far below one pixel, which is about 5e-4 of a 1920-pixel canvas.
constexpr double Epsilon = 1e-9;

// Part of the expected log lines below, in exactly this letter case.
const QString AddonExe = QStringLiteral("HearthstoneOfficialAddon.exe");

// The tests count log lines by these texts, so a change of wording in the handler has to be made
// here too.
const QString StampWarning = QStringLiteral("HearthstoneMsg time stamp is less than before");
const QString DataWarning = QStringLiteral("HearthstoneMsg parse data failed");
const QString ModeWarning = QStringLiteral("HearthstoneHandler::handleCardId Unknown game mode");
const QString GeometryWarning =
    QStringLiteral("HearthstoneHandler::convertRect game window size unknown, card rect sent as 0");

// Milliseconds as an unsigned 32-bit number, so it wraps to 0 after 0xFFFFFFFF;
// deckCodeRateLimitWrap depends on that width.
uint32_t fakeTicks = 0;
// A plain function, because TickClock takes its address; the tests change what it returns through
// fakeTicks.
uint32_t fakeClock()
{
    return fakeTicks;
}

// Text that does not parse, or whose top level is not an object, gives an empty object without any
// error. A typo in a row's JSON therefore shows up as empty data and not as a parse failure.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Any JSON value from its text (a bare number or array included).
QJsonValue value(const QByteArray& json)
{
    // QJsonDocument::object() yields only objects, so the text is wrapped as the member "v" and
    // taken out again: [1,2] is parsed as {"v":[1,2]}.
    return object("{\"v\":" + json + "}").value(QStringLiteral("v"));
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever order they were
// filled in. messagePayloads compares raw payloads on that ground.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Builds a well-formed envelope. "tms" is written as an int every time, so tests of an absent or
// mistyped stamp have to write their text by hand.
QByteArray message(int msg, int tms, const QJsonObject& dat)
{
    return compact({{QStringLiteral("msg"), msg}, {QStringLiteral("tms"), tms}, {QStringLiteral("dat"), dat}});
}

// Leaves "fullScreen" out, which the handler reads as false; tests that need it true add the key
// themselves.
QJsonObject gameWindow(int clientWidth, int clientHeight, int screenWidth, int screenHeight)
{
    return {{QStringLiteral("clientWidth"), clientWidth},
            {QStringLiteral("clientHeight"), clientHeight},
            {QStringLiteral("screenWidth"), screenWidth},
            {QStringLiteral("screenHeight"), screenHeight}};
}

// The "stream" object expected in packets that carry one. Its 1920x1080 is also the canvas size
// that the expected card fractions are worked out with.
QJsonObject streamInfo()
{
    return {{QStringLiteral("width"), 1920}, {QStringLiteral("height"), 1080}, {QStringLiteral("version"), QStringLiteral("20210916")}};
}

// Any comparison with NaN is false, so a coordinate that was read as NAN can never count as near.
bool near(double a, double b)
{
    return std::fabs(a - b) < Epsilon;
}

// Returns the whole object, so a failure message also shows members that are absent or have the
// wrong type.
QString rectText(const QJsonObject& rect)
{
    return QString::fromUtf8(compact(rect));
}

// A macro and not a function, because QVERIFY2 leaves the function it stands in and must end the
// test itself. A coordinate that is absent or no number is read as NAN and fails, where a default
// of 0 would pass for an expected 0. The rect argument is evaluated once, so take() may be passed
// in; the expected values are evaluated again for the message.
#define COMPARE_RECT(rect, ex, ey, ew, eh)                                                                \
    do {                                                                                                  \
        const QJsonObject r_ = (rect);                                                                    \
        QVERIFY2(near(r_.value("x").toDouble(NAN), ex) && near(r_.value("y").toDouble(NAN), ey)          \
                     && near(r_.value("w").toDouble(NAN), ew) && near(r_.value("h").toDouble(NAN), eh),   \
                 qPrintable(QStringLiteral("rect %1, expected x %2 y %3 w %4 h %5")                       \
                                .arg(rectText(r_)).arg(ex).arg(ey).arg(ew).arg(eh)));                     \
    } while (0)


} // namespace

// What becomes of one message at intake.
enum Outcome { Accepted, Rejected };
using Outcomes = QList<Outcome>;
// What a message's packet carries beside the message's own data.
enum class Payload { None, Empty, WithStream, WithoutWindow, WithStreamAndDeck };
// What changes one input of the gate.
enum class GateAction { LivingOff, LivingOn, RemoveGame, AddGame };

// QTest::addColumn and QFETCH carry values as QVariant, which needs the type to be declared to Qt.
// The macro has to stand at global scope, which is why these types lie outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Outcomes)
Q_DECLARE_METATYPE(Payload)
Q_DECLARE_METATYPE(GateAction)

class HearthstoneTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and, for a test with data, before every row.
    void init()
    {
        // Far from the last tick of 0 set below, so the first deck code of a test is well past the
        // 100 ms limit and goes out at once.
        fakeTicks = 1000000;
        TickClock::setSource(&fakeClock);
        // The handler keeps this value in a static, so without the reset a deck code sent in one
        // row could hold back the first one of the next.
        HearthstoneHandler::setLastDeckCodeTick(0);
    }

    // Runs after each row, also after a failed one, so the fake clock is not left installed for
    // whatever follows.
    void cleanup() { TickClock::setSource(nullptr); }

    // ---- Intake ----

    void timeStamps_data()
    {
        QTest::addColumn<QStringList>("stamps"); // JSON text of each "tms"; empty: no "tms" at all
        QTest::addColumn<Outcomes>("outcome");   // per message
        QTest::addColumn<int>("lastAccepted");

        // Only a smaller stamp is refused; an equal one passes, so several messages may share one
        // millisecond.
        QTest::newRow("equal stamp accepted") << QStringList {"5", "5"} << Outcomes {Accepted, Accepted} << 5;
        // The last accepted stamp stays 5: a rejected message does not replace it.
        QTest::newRow("smaller stamp rejected") << QStringList {"5", "4"} << Outcomes {Accepted, Rejected} << 5;
        // The third message shows what was kept. Had the rejected 4 been stored, lastAccepted
        // would still end at 5, but the count of warnings and packets ties each outcome to its
        // message.
        QTest::newRow("rejection keeps the last stamp")
            << QStringList {"5", "4", "5"} << Outcomes {Accepted, Rejected, Accepted} << 5;
        QTest::newRow("increasing") << QStringList {"1", "2", "100"} << Outcomes {Accepted, Accepted, Accepted} << 100;
        // The last accepted stamp starts at 0, so -1 is already smaller than it and the very first
        // message is refused.
        QTest::newRow("negative first stamp") << QStringList {"-1"} << Outcomes {Rejected} << 0;
        QTest::newRow("negative then zero") << QStringList {"-1", "0"} << Outcomes {Rejected, Accepted} << 0;
        // An absent stamp counts as 0, which is not less than the starting 0, so the message
        // passes.
        QTest::newRow("missing stamp first") << QStringList {""} << Outcomes {Accepted} << 0;
        QTest::newRow("missing stamp after zero") << QStringList {"0", ""} << Outcomes {Accepted, Accepted} << 0;
        // The same absent stamp is refused here, since its 0 is less than the 3 accepted before.
        QTest::newRow("missing stamp after positive") << QStringList {"3", ""} << Outcomes {Accepted, Rejected} << 3;
        // If the text "7" were converted to a number it would pass after 2; the rejection shows
        // that it is read as 0.
        QTest::newRow("string stamp counts as zero") << QStringList {"2", "\"7\""} << Outcomes {Accepted, Rejected} << 2;
        // "tms" is a signed 32-bit number: its largest value is taken, one past it is no number
        // the module can hold and counts as 0, as a missing one does.
        QTest::newRow("largest 32-bit stamp") << QStringList {"1001201", "2147483647"} << Outcomes {Accepted, Accepted} << 2147483647;
        QTest::newRow("2147483648 counts as zero")
            << QStringList {"1001201", "2147483648"} << Outcomes {Accepted, Rejected} << 1001201;
        // Rounded or cut, 1001202.5 would still be larger than 1001201. The rejection shows that a
        // fraction is not shortened to an integer but read as 0.
        QTest::newRow("fraction counts as zero") << QStringList {"1001201", "1001202.5"} << Outcomes {Accepted, Rejected} << 1001201;
    }

    // Sends one message per stamp and builds the expected event list as it goes: a packet for each
    // accepted message, and the status once, ahead of the first packet.
    void timeStamps()
    {
        QFETCH(QStringList, stamps);
        QFETCH(Outcomes, outcome);
        QFETCH(int, lastAccepted);
        // Both lists are read with the same index below, so a row with unequal lengths stops here
        // and does not run past the end of one.
        QCOMPARE(outcome.size(), stamps.size());

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);
        // START opens the gate and leaves events of its own; they are dropped so that the lists
        // below hold only what the messages cause.
        rig.clearRecords();

        QStringList expectedEvents;
        bool first = true;
        for (int i = 0; i < stamps.size(); ++i) {
            // Message 200 is used because each accepted one gives a 0x10 packet, which makes
            // acceptance visible per message. The text is put together by hand so that a stamp can
            // be any JSON text or be left out.
            QByteArray text = "{\"msg\":200,\"dat\":{}";
            if (!stamps.at(i).isEmpty())
                text += ",\"tms\":" + stamps.at(i).toUtf8();
            text += "}";
            SEND(rig, text);
            if (outcome.at(i) == Accepted) {
                // The platform is told that the add-on is there at its first accepted message, and
                // before that message's packet. A rejected message leaves the flag as it is.
                if (first)
                    expectedEvents << "status:true";
                first = false;
                expectedEvents << "packet:0x10";
            }
        }

        QCOMPARE(rig.events, expectedEvents);
        // One warning per rejected message, neither fewer nor one for the whole run.
        QCOMPARE(rig.log.count(QtWarningMsg, StampWarning), int(outcome.count(Rejected)));
        QCOMPARE(rig.handler->lastAcceptedTimestamp(), lastAccepted);
        // When every message was rejected there must be no status, which the event list has
        // already shown. Otherwise there is exactly one, however many messages were accepted.
        if (!first)
            QCOMPARE(rig.statuses, (QList<QPair<bool, QString>> {qMakePair(true, QStringLiteral("hearthstone"))}));
    }

    void envelope_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("invalid");
        // Counts the warning about "dat" only; text that is not JSON at all is expected to give
        // none of these.
        QTest::addColumn<int>("dataWarnings");
        QTest::addColumn<int>("packetType"); // 0: none
        QTest::addColumn<bool>("accepted");

        QTest::newRow("malformed json") << QByteArray("{\"msg\":200,\"tms\":1,") << true << 0 << 0 << false;
        QTest::newRow("empty payload") << QByteArray() << true << 0 << 0 << false;
        QTest::newRow("plain text") << QByteArray("hello") << true << 0 << 0 << false;
        // Valid JSON without an object on top is accepted and reports the add-on's status, yet it
        // logs the data warning and leads to no packet.
        QTest::newRow("top-level array") << QByteArray("[{\"msg\":200,\"tms\":1,\"dat\":{}}]") << false << 1 << 0 << true;
        // The message id alone decides the dispatch: the warning is logged and the start packet
        // still goes out. The next two rows show the same for a "dat" of the wrong type.
        QTest::newRow("missing dat still dispatched") << QByteArray("{\"msg\":200,\"tms\":1}") << false << 1 << 0x10 << true;
        QTest::newRow("dat is an array") << QByteArray("{\"msg\":200,\"tms\":1,\"dat\":[1]}") << false << 1 << 0x10 << true;
        QTest::newRow("dat is null") << QByteArray("{\"msg\":200,\"tms\":1,\"dat\":null}") << false << 1 << 0x10 << true;
        // An unknown id is no error: no warning and no packet, but it counts as the add-on's first
        // message.
        QTest::newRow("unknown message id") << QByteArray("{\"msg\":999,\"tms\":1,\"dat\":{}}") << false << 0 << 0 << true;
        // A game's end needs no data, yet a message without "dat" logs the designed warning, the
        // ends as every other; the packet goes out all the same. With an empty "dat", no warning.
        QTest::newRow("201 without dat logs the data warning") << QByteArray("{\"msg\":201,\"tms\":1}") << false << 1 << 0x1F << true;
        QTest::newRow("301 without dat logs the data warning") << QByteArray("{\"msg\":301,\"tms\":1}") << false << 1 << 0x2F << true;
        QTest::newRow("201 with empty dat, no warning") << QByteArray("{\"msg\":201,\"tms\":1,\"dat\":{}}") << false << 0 << 0x1F << true;
        // A card name with a malformed UTF-8 sequence is read with U+FFFD in its place; the board
        // update is kept.
        for (const QByteArray& bad : {QByteArray("caf\xE9"), QByteArray("\xED\xA0\x80"), QByteArray("\xC0\xAF"),
                                      QByteArray("\xE2\x82"), QByteArray("\xF5\x80\x80\x80")}) {
            // The row's name shows the bytes in hex, since they are not valid text: caf\xE9
            // becomes "63 61 66 e9". The card has no rect, so the packet goes out without any
            // geometry being needed.
            QTest::newRow(qPrintable(QStringLiteral("card name with invalid UTF-8 %1").arg(QString::fromLatin1(bad.toHex(' ')))))
                << QByteArray("{\"msg\":202,\"tms\":1,\"dat\":{\"friendlyHand\":[{\"cardId\":7,\"name\":\"" + bad + "\"}]}}")
                << false << 0 << 0x11 << true;
        }
    }

    // Sends one payload as it stands and checks the three separate results: the data warning, the
    // packet and whether the message was accepted.
    void envelope()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, invalid);
        QFETCH(int, dataWarnings);
        QFETCH(int, packetType);
        QFETCH(bool, accepted);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);
        rig.clearRecords();

        // The row's flag goes along with the payload, so SEND is told which payloads are not valid
        // JSON.
        SEND(rig, payload, invalid);

        QCOMPARE(rig.log.count(QtWarningMsg, DataWarning), dataWarnings);
        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), packetType ? 1 : 0);
        if (packetType)
            QCOMPARE(int(packets.first().type), packetType);
        // Acceptance is seen from outside: the first accepted message after the start makes one
        // status report.
        QCOMPARE(rig.statuses.size(), accepted ? 1 : 0);

        // A rejected message must not count as the first one: the next valid message reports.
        if (!accepted) {
            // Id 999 sends no packet and stamp 0 is accepted only while the last stamp is still 0.
            // The status therefore also shows that the refused text left no stamp behind.
            SEND(rig, message(999, 0, {}));
            QCOMPARE(rig.statuses, (QList<QPair<bool, QString>> {qMakePair(true, QStringLiteral("hearthstone"))}));
        }
    }

    void gameMode_data()
    {
        QTest::addColumn<QByteArray>("prelude"); // sent first, or empty
        QTest::addColumn<QByteArray>("payload");
        // The mode as a number: 0 is none, 1 is family 200 and 2 is family 300.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("packetType"); // 0: none

        // A default QByteArray is empty, which tells gameMode() to send nothing beforehand.
        const QByteArray none;
        // Ids 250 and 350 select a family but send no packet. All stamps in these rows are 0, so
        // no message is refused for its time.
        const QByteArray family200 = message(250, 0, {});
        const QByteArray family300 = message(350, 0, {});
        QTest::newRow("250 selects family 200") << none << message(250, 0, {}) << 1 << 0;
        // Ids in the hundreds from 100 leave the mode alone, which takes three rows to show: with
        // 1, with 2 and with 0 set before.
        QTest::newRow("150 keeps family 200") << family200 << message(150, 0, {}) << 1 << 0;
        QTest::newRow("150 keeps family 300") << family300 << message(150, 0, {}) << 2 << 0;
        QTest::newRow("150 keeps none") << none << message(150, 0, {}) << 0 << 0;
        QTest::newRow("399 selects family 300") << family200 << message(399, 0, {}) << 2 << 0;
        // Together with 99 and 450 this fixes the edges: an id below 100 or beyond the 300 family
        // sets the mode back to none.
        QTest::newRow("0 clears") << family200 << message(0, 0, {}) << 0 << 0;
        QTest::newRow("99 clears") << family200 << message(99, 0, {}) << 0 << 0;
        QTest::newRow("450 clears") << family300 << message(450, 0, {}) << 0 << 0;
        // The sign counts. Without it -250 would select family 200 and -150 in the next row would
        // keep it, and both would end at 1 instead of 0.
        QTest::newRow("-250 clears") << family200 << message(-250, 0, {}) << 0 << 0;
        QTest::newRow("-150 clears") << family200 << message(-150, 0, {}) << 0 << 0;
        // An array has no "msg", and the mode is cleared just as it is by id 0.
        QTest::newRow("top-level array clears") << family200 << QByteArray("[]") << 0 << 0;
        // A message of the other family switches the mode straight away; no end message is needed
        // in between.
        QTest::newRow("202 selects family 200") << family300 << message(202, 0, {}) << 1 << 0x11;
        QTest::newRow("303 selects family 300") << family200 << message(303, 0, {}) << 2 << 0x22;
        // The end messages belong to a family by their number, yet the mode after them is none.
        // Their packet still goes out.
        QTest::newRow("201 ends the game") << family200 << message(201, 0, {}) << 0 << 0x1F;
        QTest::newRow("301 ends the game") << family300 << message(301, 0, {}) << 0 << 0x2F;
    }

    // The prelude puts the handler into a known mode so that "keeps" and "clears" can be told
    // apart; a mode that was 0 all along would prove neither.
    void gameMode()
    {
        QFETCH(QByteArray, prelude);
        QFETCH(QByteArray, payload);
        QFETCH(int, mode);
        QFETCH(int, packetType);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);
        if (!prelude.isEmpty())
            SEND(rig, prelude);
        // Drops the status and any packets of the prelude, so only the payload's own packet is
        // counted.
        rig.clearRecords();

        SEND(rig, payload);

        QCOMPARE(int(rig.handler->currentGameMode()), mode);
        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), packetType ? 1 : 0);
        if (packetType)
            QCOMPARE(int(packets.first().type), packetType);
    }

    // Walks the gate through open, closed and open again, and checks the order in which the
    // platform (status) and the add-on (allow) are told.
    void pluginStatusAndAllowOrder()
    {
        HearthstoneLink rig;
        rig.addCapture(true, "game");
        // With living off the gate stays shut although the game capture is there, so starting
        // gives no event at all.
        START(rig, false);
        QCOMPARE(rig.events, QStringList());

        // Open before the add-on has spoken: the add-on hears it, the platform not yet.
        rig.handler->onLivingStateChanged(true);
        QCOMPARE(rig.events, QStringList {"allow:true"});
        // The frame travels through a socket, so it arrives some time after the event was recorded
        // and has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer.payloads().last(), QByteArray("{\"allow\":true,\"type\":1}"), Timeout);

        rig.clearRecords();
        // Two messages, to show that the status comes with the first one only.
        SEND(rig, message(200, 1, {}));
        SEND(rig, message(200, 2, {}));
        QCOMPARE(rig.events, (QStringList {"status:true", "packet:0x10", "packet:0x10"}));

        rig.clearRecords();
        rig.handler->onLivingStateChanged(false);
        // On closing, the platform is told before the add-on.
        QCOMPARE(rig.events, (QStringList {"status:false", "allow:false"}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer.payloads().last(), QByteArray("{\"allow\":false,\"type\":1}"), Timeout);

        rig.clearRecords();
        // The add-on has already spoken on this connection, so opening again reports the status at
        // once, without waiting for a new message.
        rig.handler->onLivingStateChanged(true);
        QCOMPARE(rig.events, (QStringList {"status:true", "allow:true"}));
        QCOMPARE(rig.statuses, (QList<QPair<bool, QString>> {qMakePair(true, QStringLiteral("hearthstone"))}));
    }

    // ---- Geometry ----

    void windowOffsets_data()
    {
        // The offset is half of client minus screen, cut towards zero and worked out for each axis
        // alone.
        QTest::addColumn<QByteArray>("window");
        QTest::addColumn<int>("offsetX");
        QTest::addColumn<int>("offsetY");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<int>("screenWidth");

        // (1921 - 1920) / 2 is 0 in integers, so one spare pixel moves nothing.
        QTest::newRow("client one pixel wider")
            << QByteArray("{\"clientWidth\":1921,\"clientHeight\":1080,\"screenWidth\":1920,\"screenHeight\":1080}")
            << 0 << 0 << false << 1921 << 1920;
        // -3 / 2 gives -1 and -5 / 2 gives -2. Rounding down would give -2 and -3, so this row
        // fixes the cut towards zero for negative differences.
        QTest::newRow("client narrower by odd amounts")
            << QByteArray("{\"clientWidth\":1917,\"clientHeight\":1075,\"screenWidth\":1920,\"screenHeight\":1080}")
            << -1 << -2 << false << 1917 << 1920;
        // An absent size reads as 0, so the offset becomes half of the client width: 1367 / 2 =
        // 683.
        QTest::newRow("no screenWidth")
            << QByteArray("{\"clientWidth\":1367,\"clientHeight\":768,\"screenHeight\":768}") << 683 << 0 << false
            << 1367 << 0;
        // (2560 - 1920) / 2 = 320 and (1440 - 1080) / 2 = 180.
        QTest::newRow("letterboxed full screen")
            << QByteArray("{\"fullScreen\":true,\"clientWidth\":2560,\"clientHeight\":1440,\"screenWidth\":1920,"
                          "\"screenHeight\":1080}")
            << 320 << 180 << true << 2560 << 1920;
        // The number 1 is not true, the text "1920" is no number and 1080.5 is no integer, so they
        // read as false, 0 and 0. That leaves (0 - 100) / 2 = -50 across and 0 down.
        QTest::newRow("mistyped fields use defaults")
            << QByteArray("{\"fullScreen\":1,\"clientWidth\":\"1920\",\"clientHeight\":1080.5,\"screenWidth\":100}")
            << -50 << 0 << false << 0 << 100;
        // The difference needs more than 32 bits: 2147483647 + 2147483648 = 4294967295, and half
        // of it is INT_MAX. The other axis gives -4294967295 / 2, which is -INT_MAX.
        QTest::newRow("extreme values do not overflow")
            << QByteArray("{\"clientWidth\":2147483647,\"screenWidth\":-2147483648,\"clientHeight\":-2147483648,"
                          "\"screenHeight\":2147483647}")
            << INT_MAX << -INT_MAX << false << INT_MAX << INT_MIN;
    }

    void windowOffsets()
    {
        QFETCH(QByteArray, window);
        QFETCH(int, offsetX);
        QFETCH(int, offsetY);
        QFETCH(bool, fullScreen);
        QFETCH(int, clientWidth);
        QFETCH(int, screenWidth);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);
        // The pointer is null until a window has been reported, so callers can tell "unknown" from
        // a window of size 0.
        QVERIFY(!rig.handler->hearthstoneWindowState());

        // Message 100 carries the window alone; the check at the end shows that it sends no
        // packet.
        SEND(rig, message(100, 1, {{QStringLiteral("gameWindow"), object(window)}}));

        const HearthstoneHandler::HearthstoneWindowState* state = rig.handler->hearthstoneWindowState();
        QVERIFY(state);
        QCOMPARE(rig.handler->currentOffsetX(), offsetX);
        QCOMPARE(rig.handler->currentOffsetY(), offsetY);
        QCOMPARE(state->fullScreen, fullScreen);
        QCOMPARE(state->clientWidth, clientWidth);
        QCOMPARE(state->screenWidth, screenWidth);
        QVERIFY(rig.packets().isEmpty());
    }

    void gameWindowReplacedWhole_data()
    {
        QTest::addColumn<QByteArray>("second"); // the second message's data
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<QList<int>>("sizes"); // clientWidth, clientHeight, screenWidth, screenHeight
        QTest::addColumn<int>("offsetX");
        QTest::addColumn<int>("offsetY");

        // Fields that are not in the new object do not keep their old values: all but clientWidth
        // fall to 0, fullScreen to false, and the offset becomes 1280 / 2 = 640.
        QTest::newRow("missing keys reset their fields")
            << QByteArray("{\"gameWindow\":{\"clientWidth\":1280}}") << false << QList<int> {1280, 0, 0, 0} << 640 << 0;
        // An empty object is still an object, so it replaces the state with defaults.
        QTest::newRow("empty gameWindow resets everything")
            << QByteArray("{\"gameWindow\":{}}") << false << QList<int> {0, 0, 0, 0} << 0 << 0;
        // A "gameWindow" of another type is ignored as a whole: the first window stays, with its
        // offsets (1920 - 1600) / 2 = 160 and (1080 - 900) / 2 = 90.
        QTest::newRow("gameWindow not an object keeps the state")
            << QByteArray("{\"gameWindow\":[1280]}") << true << QList<int> {1920, 1080, 1600, 900} << 160 << 90;
        QTest::newRow("no gameWindow keeps the state")
            << QByteArray("{}") << true << QList<int> {1920, 1080, 1600, 900} << 160 << 90;
    }

    void gameWindowReplacedWhole()
    {
        QFETCH(QByteArray, second);
        QFETCH(bool, fullScreen);
        QFETCH(QList<int>, sizes);
        QFETCH(int, offsetX);
        QFETCH(int, offsetY);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);
        // The first window has every field different from its default, so a field that was wrongly
        // kept and one that was wrongly reset both show.
        QJsonObject first = gameWindow(1920, 1080, 1600, 900);
        first[QStringLiteral("fullScreen")] = true;
        SEND(rig, message(100, 1, {{QStringLiteral("gameWindow"), first}}));
        SEND(rig, message(100, 2, object(second)));

        const HearthstoneHandler::HearthstoneWindowState* state = rig.handler->hearthstoneWindowState();
        QVERIFY(state);
        QCOMPARE(state->fullScreen, fullScreen);
        QCOMPARE((QList<int> {state->clientWidth, state->clientHeight, state->screenWidth, state->screenHeight}), sizes);
        QCOMPARE(rig.handler->currentOffsetX(), offsetX);
        QCOMPARE(rig.handler->currentOffsetY(), offsetY);
    }

    void cardGeometryFromScene_data()
    {
        // For each axis the result is item position / canvas + (card position + offset) / client
        // size * the item's share of the canvas. Widths and heights leave out the position and the
        // offset.
        QTest::addColumn<QList<double>>("item"); // x, y, scale x, scale y, bounds width, bounds height (0: none)
        QTest::addColumn<QList<int>>("window");  // client width, client height, screen width, screen height
        QTest::addColumn<int>("msg");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("rect");       // card rect in game pixels
        QTest::addColumn<QList<double>>("expected"); // canvas fractions

        // Across: 960/1920 + 960/1920 * 0.5 = 0.75, and the width is 192/1920 * 0.5 = 0.05. Down,
        // the capture fills the canvas: 540/1080 = 0.5 and 108/1080 = 0.1.
        QTest::newRow("minion, capture on the right half")
            << QList<double> {960, 0, 0.5, 1, 0, 0} << QList<int> {1920, 1080, 1920, 1080} << 202 << "friendlyMinion"
            << QList<int> {960, 540, 192, 108} << QList<double> {0.75, 0.5, 0.05, 0.1};
        QTest::newRow("power, capture on the right half")
            << QList<double> {960, 0, 0.5, 1, 0, 0} << QList<int> {1920, 1080, 1920, 1080} << 304 << "opponentPower"
            << QList<int> {960, 540, 192, 108} << QList<double> {0.75, 0.5, 0.05, 0.1};
        // The offset across is (1280 - 1200) / 2 = 40, so x = 192/1920 + (600 + 40)/1280 * 0.25 =
        // 0.1 + 0.125 = 0.225. The height is 72/720 * 0.25 = 0.025.
        QTest::newRow("hand card, quarter-scale capture with offsets")
            << QList<double> {192, 108, 0.25, 0.25, 0, 0} << QList<int> {1280, 720, 1200, 720} << 306 << "friendlyHand"
            << QList<int> {600, 360, 128, 72} << QList<double> {0.225, 0.225, 0.025, 0.025};
        // Bounds of 960x540 are half the canvas each way, whatever the scale. The offset down is
        // (800 - 600) / 2 = 100, so y = 200/1080 + (100 + 100)/800 * 0.5, which is the 0.125 added
        // here.
        QTest::newRow("minion, bounded capture with vertical offset")
            << QList<double> {100, 200, 1, 1, 960, 540} << QList<int> {1000, 800, 1000, 600} << 303 << "opponentMinion"
            << QList<int> {250, 100, 100, 80}
            << QList<double> {100.0 / 1920 + 0.125, 200.0 / 1080 + 0.125, 0.05, 0.05};
        // Cards may lie outside the client area; their fractions are not clamped: -100/1000 =
        // -0.1.
        QTest::newRow("weapon, whole canvas, negative coordinates")
            << QList<double> {0, 0, 1, 1, 0, 0} << QList<int> {1000, 500, 1000, 500} << 305 << "friendlyWeapon"
            << QList<int> {-100, -50, 100, 50} << QList<double> {-0.1, -0.1, 0.1, 0.1};
        // The offset is itself 2147483647, so adding it to the card's x goes past a 32-bit
        // integer. Summed as doubles it gives 4294967294 / 2147483647 = 2.
        QTest::newRow("extreme coordinates stay finite")
            << QList<double> {0, 0, 1, 1, 0, 0} << QList<int> {2147483647, 1000, -2147483647, 1000} << 202
            << "friendlyMinion" << QList<int> {2147483647, 0, 0, 0}
            << QList<double> {(2147483647.0 + 2147483647.0) / 2147483647.0, 0, 0, 0};
    }

    // Places the capture as the row says, sends one card in the container its key calls for, and
    // reads the converted rect back from the packet.
    void cardGeometryFromScene()
    {
        QFETCH(QList<double>, item);
        QFETCH(QList<int>, window);
        QFETCH(int, msg);
        QFETCH(QString, key);
        QFETCH(QList<int>, rect);
        QFETCH(QList<double>, expected);

        HearthstoneLink rig;
        const Capture game = rig.addCapture(true, "game", float(item[0]), float(item[1]), float(item[2]), float(item[3]));
        // A width of 0 means no bounds, in which case the item's scale alone decides its size.
        if (item[4] > 0)
            ObsFixture::setBounds(game.item, float(item[4]), float(item[5]));
        START(rig);

        // The card has both "card" and "cardId", so the same object serves messages of either
        // family.
        const QJsonObject card {{QStringLiteral("card"), QStringLiteral("CS2_231")},
                                {QStringLiteral("cardId"), 179},
                                {QStringLiteral("rect"),
                                 QJsonObject {{"x", rect[0]}, {"y", rect[1]}, {"w", rect[2]}, {"h", rect[3]}}}};
        // Minions and hand cards come as arrays, powers and weapons as one object; the wrong
        // container would be passed through unconverted.
        const bool list = key.endsWith(QLatin1String("Minion")) || key == QLatin1String("friendlyHand");
        QJsonObject data {{QStringLiteral("gameWindow"), gameWindow(window[0], window[1], window[2], window[3])}};
        data[key] = list ? QJsonValue(QJsonArray {card}) : QJsonValue(card);
        SEND(rig, message(msg, 1, data));

        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), 1);
        const PacketCodec::StreamPacket& packet = packets.first();
        QVERIFY(packet.valid);
        QCOMPARE(int(packet.gameId), 0x17);
        QVERIFY(packet.isJson);
        const QJsonObject converted = list ? packet.json.value(key).toArray().at(0).toObject() : packet.json.value(key).toObject();
        COMPARE_RECT(converted.value("rect").toObject(), expected[0], expected[1], expected[2], expected[3]);
        // The window came in the same message as the card, so it has to be taken in before the
        // card is converted; otherwise the size would count as unknown.
        QCOMPARE(rig.log.count(QtWarningMsg, GeometryWarning), 0);
    }

    void cardIdentifiers_data()
    {
        QTest::addColumn<int>("msg");
        QTest::addColumn<QByteArray>("card");     // without "rect"
        QTest::addColumn<QByteArray>("expected"); // without "rect"

        // In family 200 the id is the number as text, with "_gold" added only when "golden" is the
        // boolean true.
        QTest::newRow("family 200 golden") << 202 << QByteArray("{\"cardId\":1234,\"golden\":true}")
                                           << QByteArray("{\"cardId\":1234,\"golden\":true,\"id\":\"1234_gold\"}");
        QTest::newRow("family 200 not golden") << 202 << QByteArray("{\"cardId\":1234,\"golden\":false}")
                                               << QByteArray("{\"cardId\":1234,\"golden\":false,\"id\":\"1234\"}");
        // Besides the id, the converted card gains "golden" as null when it was absent. This row
        // fixes that visible side effect of the conversion.
        QTest::newRow("family 200 golden absent becomes null")
            << 202 << QByteArray("{\"cardId\":1234}") << QByteArray("{\"cardId\":1234,\"golden\":null,\"id\":\"1234\"}");
        // The text "true" is not the boolean, so no suffix is added; the member itself goes
        // through unchanged.
        QTest::newRow("family 200 golden not a boolean") << 202 << QByteArray("{\"cardId\":1234,\"golden\":\"true\"}")
                                                         << QByteArray("{\"cardId\":1234,\"golden\":\"true\",\"id\":\"1234\"}");
        QTest::newRow("family 200 cardId absent becomes null")
            << 202 << QByteArray("{\"golden\":false}") << QByteArray("{\"cardId\":null,\"golden\":false,\"id\":\"0\"}");
        // The text "55" is not converted: the number reads as 0, while the suffix still follows
        // "golden", giving "0_gold".
        QTest::newRow("family 200 cardId not a number") << 202 << QByteArray("{\"cardId\":\"55\",\"golden\":true}")
                                                        << QByteArray("{\"cardId\":\"55\",\"golden\":true,\"id\":\"0_gold\"}");
        QTest::newRow("family 200 ignores the card name")
            << 202 << QByteArray("{\"card\":\"EX1_116\",\"cardId\":7,\"golden\":false}")
            << QByteArray("{\"card\":\"EX1_116\",\"cardId\":7,\"golden\":false,\"id\":\"7\"}");
        // Family 300 takes the id from the text in "card" and leaves "cardId" out of it.
        QTest::newRow("family 300 card name") << 303 << QByteArray("{\"card\":\"EX1_116\",\"cardId\":7}")
                                              << QByteArray("{\"card\":\"EX1_116\",\"cardId\":7,\"id\":\"EX1_116\"}");
        // A "card" that is no string gives an empty id, not the number as text.
        QTest::newRow("family 300 card not a string")
            << 303 << QByteArray("{\"card\":42}") << QByteArray("{\"card\":42,\"id\":\"\"}");
        // Here too the member that was looked for appears as null in the result.
        QTest::newRow("family 300 card absent becomes null")
            << 303 << QByteArray("{\"cardId\":5}") << QByteArray("{\"card\":null,\"cardId\":5,\"id\":\"\"}");
        QTest::newRow("unknown members pass through")
            << 303 << QByteArray("{\"card\":\"A\",\"attack\":3,\"zone\":{\"n\":[1,2]}}")
            << QByteArray("{\"attack\":3,\"card\":\"A\",\"id\":\"A\",\"zone\":{\"n\":[1,2]}}");
        // The handler's own id wins over one that the message brought along.
        QTest::newRow("existing id replaced")
            << 303 << QByteArray("{\"card\":\"A\",\"id\":\"old\"}") << QByteArray("{\"card\":\"A\",\"id\":\"A\"}");
    }

    void cardIdentifiers()
    {
        QFETCH(int, msg);
        QFETCH(QByteArray, card);
        QFETCH(QByteArray, expected);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);

        QJsonObject input = object(card);
        // Client and screen are both 1000x500 below, so there is no offset: 100/1000 and 50/500
        // are 0.1, 200/1000 and 100/500 are 0.2.
        input[QStringLiteral("rect")] = QJsonObject {{"x", 100}, {"y", 50}, {"w", 200}, {"h", 100}};
        SEND(rig, message(msg, 1,
                          {{QStringLiteral("gameWindow"), gameWindow(1000, 500, 1000, 500)},
                           {QStringLiteral("friendlyMinion"), QJsonArray {input}}}));

        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), 1);
        QJsonObject converted = packets.first().json.value("friendlyMinion").toArray().at(0).toObject();
        // take() removes the rect from the card, so that the fractions are compared with a
        // tolerance and all that remains can be compared exactly.
        COMPARE_RECT(converted.take("rect").toObject(), 0.1, 0.1, 0.2, 0.2);
        QCOMPARE(converted, object(expected));
        QCOMPARE(rig.log.count(QtWarningMsg, ModeWarning), 0);
    }

    // No message converts cards without a mode (each family sets its own first); the operation
    // itself still refuses to invent an identifier.
    void cardIdentifierWithoutGameMode()
    {
        // The capture has to exist before the call, or the warning would not be counted.
        LogCapture log;
        HearthstoneHandler handler(1);
        QJsonObject card {{QStringLiteral("cardId"), 5}, {QStringLiteral("card"), QStringLiteral("A")}};
        const QJsonObject before = card;
        // Called directly on a handler that has received nothing, so its mode is still none.
        handler.handleCardId(card);
        // The card has all that either family would need, so its staying as it was is due to the
        // mode alone.
        QCOMPARE(card, before);
        QCOMPARE(log.count(QtWarningMsg, ModeWarning), 1);
    }

    void cardContainers_data()
    {
        QTest::addColumn<int>("msg");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");

        // Game pixels and the fractions they give with a 1000x1000 client on the whole canvas.
        const QByteArray r = "{\"x\":500,\"y\":250,\"w\":125,\"h\":0}";
        // 500/1000, 250/1000 and 125/1000 are 0.5, 0.25 and 0.125, which a double holds exactly.
        // That lets cardContainers() compare with == and no tolerance.
        const QByteArray c = "{\"h\":0,\"w\":0.125,\"x\":0.5,\"y\":0.25}";

        // Four elements, four outcomes: a number stays, a card with "showing" is removed, a card
        // without a rect stays but gets no id, and the last one is converted.
        QTest::newRow("array walk")
            << 202 << "friendlyMinion"
            << "[7,{\"showing\":false,\"cardId\":1,\"rect\":" + r + "},{\"cardId\":2},{\"cardId\":3,\"rect\":" + r + "}]"
            << "[7,{\"cardId\":2},{\"cardId\":3,\"golden\":null,\"id\":\"3\",\"rect\":" + c + "}]";
        // Two cards to remove stand next to each other: a walk that moved on by one after a
        // removal would skip the second. The value of "showing" does not matter, null included.
        QTest::newRow("showing of any value removes, also in a row")
            << 202 << "opponentMinion"
            << "[{\"showing\":null,\"rect\":" + r + "},{\"showing\":true},{\"cardId\":4,\"rect\":" + r + "}]"
            << "[{\"cardId\":4,\"golden\":null,\"id\":\"4\",\"rect\":" + c + "}]";
        // A rect of another type leaves the card as it was, without an id.
        QTest::newRow("rect not an object") << 202 << "friendlyMinion" << QByteArray("[{\"cardId\":5,\"rect\":[1,2,3,4]}]")
                                            << QByteArray("[{\"cardId\":5,\"rect\":[1,2,3,4]}]");
        // "500" and 250.5 both read as 0, as mistyped window sizes do. The extra member "z" stays
        // beside the converted coordinates.
        QTest::newRow("rect members kept, mistyped coordinates read as 0")
            << 202 << "friendlyMinion"
            << QByteArray("[{\"cardId\":1,\"golden\":true,\"rect\":{\"x\":\"500\",\"y\":250.5,\"w\":125,\"h\":0,\"z\":9}}]")
            << QByteArray("[{\"cardId\":1,\"golden\":true,\"id\":\"1_gold\",\"rect\":{\"h\":0,\"w\":0.125,\"x\":0,\"y\":0,"
                          "\"z\":9}}]");
        QTest::newRow("opponent minions") << 303 << "opponentMinion" << "[{\"card\":\"B\",\"rect\":" + r + "}]"
                                          << "[{\"card\":\"B\",\"id\":\"B\",\"rect\":" + c + "}]";
        QTest::newRow("hand") << 306 << "friendlyHand" << "[{\"card\":\"H\",\"rect\":" + r + "},{\"showing\":1}]"
                              << "[{\"card\":\"H\",\"id\":\"H\",\"rect\":" + c + "}]";
        QTest::newRow("empty hand") << 306 << "friendlyHand" << QByteArray("[]") << QByteArray("[]");
        // A list key that holds one object is not treated as a single card; it goes out unchanged,
        // still in game pixels.
        QTest::newRow("minion list is an object") << 202 << "friendlyMinion" << "{\"cardId\":1,\"rect\":" + r + "}"
                                                  << "{\"cardId\":1,\"rect\":" + r + "}";
        QTest::newRow("power") << 304 << "friendlyPower" << "{\"card\":\"P\",\"rect\":" + r + "}"
                               << "{\"card\":\"P\",\"id\":\"P\",\"rect\":" + c + "}";
        QTest::newRow("opponent weapon") << 305 << "opponentWeapon" << "{\"card\":\"W\",\"rect\":" + r + "}"
                                         << "{\"card\":\"W\",\"id\":\"W\",\"rect\":" + c + "}";
        // "showing" removes a card from an array only. A single power or weapon is converted and
        // keeps the member.
        QTest::newRow("single card keeps showing") << 304 << "opponentPower" << "{\"card\":\"P\",\"showing\":true,\"rect\":" + r + "}"
                                                   << "{\"card\":\"P\",\"id\":\"P\",\"rect\":" + c + ",\"showing\":true}";
        // The reverse of the list that is an object: an array under a key for one card is passed
        // through untouched.
        QTest::newRow("power is an array") << 304 << "friendlyPower" << "[{\"card\":\"P\",\"rect\":" + r + "}]"
                                           << "[{\"card\":\"P\",\"rect\":" + r + "}]";
        // Without a rect nothing is converted, so no id is added either.
        QTest::newRow("weapon without rect") << 305 << "friendlyWeapon" << QByteArray("{\"card\":\"W\"}")
                                             << QByteArray("{\"card\":\"W\"}");
        QTest::newRow("weapon is a string") << 305 << "friendlyWeapon" << QByteArray("\"W\"") << QByteArray("\"W\"");
    }

    void cardContainers()
    {
        QFETCH(int, msg);
        QFETCH(QString, key);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);

        SEND(rig, message(msg, 1, {{QStringLiteral("gameWindow"), gameWindow(1000, 1000, 1000, 1000)}, {key, value(input)}}));

        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), 1);
        QVERIFY(packets.first().isJson);
        // Compares the whole value, so anything added, lost or moved in an array fails as well as
        // a wrong coordinate.
        QCOMPARE(packets.first().json.value(key), value(expected));
    }

    void unknownGeometry_data()
    {
        QTest::addColumn<int>("msg");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("ids");

        const QByteArray r = "{\"x\":500,\"y\":250,\"w\":125,\"h\":60}";
        // Nothing in this data tells the window size, and the link is new, so there is no earlier
        // one to fall back on.
        QTest::newRow("no window reported yet")
            << 202 << "{\"friendlyMinion\":[{\"cardId\":1,\"rect\":" + r + "},{\"cardId\":2,\"rect\":" + r + "}]}"
            << "friendlyMinion" << QStringList {"1", "2"};
        // A width of 0 cannot be divided by, so it counts as unknown even though the height is
        // good.
        QTest::newRow("client width zero")
            << 303
            << "{\"gameWindow\":{\"clientWidth\":0,\"clientHeight\":1080},\"opponentMinion\":[{\"card\":\"A\",\"rect\":" + r
                   + "},{\"card\":\"B\",\"rect\":" + r + "}]}"
            << "opponentMinion" << QStringList {"A", "B"};
        // One bad side is enough, and a negative size is as unknown as 0.
        QTest::newRow("client height negative")
            << 306
            << "{\"gameWindow\":{\"clientWidth\":1920,\"clientHeight\":-4},\"friendlyHand\":[{\"card\":\"H\",\"rect\":" + r
                   + "}]}"
            << "friendlyHand" << QStringList {"H"};
        // Only the first power's rect is checked below, but the count of one warning covers both
        // cards.
        QTest::newRow("two powers, one warning")
            << 304
            << "{\"gameWindow\":{},\"friendlyPower\":{\"card\":\"P\",\"rect\":" + r + "},\"opponentPower\":{\"card\":\"Q\","
                   "\"rect\":" + r + "}}"
            << "friendlyPower" << QStringList {"P"};
    }

    // Sends the same data twice: the count rises from 1 to 2, so the warning is given once per
    // message and not per card, nor just once in the handler's life.
    void unknownGeometry()
    {
        QFETCH(int, msg);
        QFETCH(QByteArray, data);
        QFETCH(QString, key);
        QFETCH(QStringList, ids);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);

        SEND(rig, message(msg, 1, object(data)));
        QCOMPARE(rig.log.count(QtWarningMsg, GeometryWarning), 1);
        SEND(rig, message(msg, 2, object(data)));
        QCOMPARE(rig.log.count(QtWarningMsg, GeometryWarning), 2);

        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), 2);
        for (const PacketCodec::StreamPacket& packet : packets) {
            QVERIFY2(packet.isJson, packet.payload.constData());
            // Only the rects suffer from the unknown size; the packet still goes out with its
            // "stream" and the cards' ids.
            QVERIFY(packet.json.contains(QStringLiteral("stream")));
            const QJsonValue cards = packet.json.value(key);
            // Puts a single power into an array, so that lists and single cards go through the
            // same loop.
            const QJsonArray list = cards.isArray() ? cards.toArray() : QJsonArray {cards};
            QCOMPARE(list.size(), ids.size());
            for (int i = 0; i < list.size(); ++i) {
                const QJsonObject card = list.at(i).toObject();
                QCOMPARE(card.value("id").toString(), ids.at(i));
                // All four coordinates are 0. Passing the pixels on would give values like 500
                // where fractions are expected.
                QCOMPARE(card.value("rect").toObject(), (QJsonObject {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}));
            }
        }
    }

    // ---- Payloads ----

    void messagePayloads_data()
    {
        QTest::addColumn<int>("msg");
        QTest::addColumn<int>("type"); // 0: no packet
        QTest::addColumn<Payload>("payload");

        // The window is taken in but nothing is sent for it.
        QTest::newRow("100 window only") << 100 << 0 << Payload::None;
        // The start of a 2xx game drops its data, while 300 below sends its own on, only without
        // the window.
        QTest::newRow("200 start") << 200 << 0x10 << Payload::Empty;
        QTest::newRow("201 end") << 201 << 0x1F << Payload::Empty;
        QTest::newRow("202 board") << 202 << 0x11 << Payload::WithStream;
        QTest::newRow("300 start") << 300 << 0x20 << Payload::WithoutWindow;
        QTest::newRow("301 end") << 301 << 0x2F << Payload::Empty;
        // The 3xx card messages have "deckCode" beside "stream"; the 2xx board has "stream" alone.
        QTest::newRow("303 board") << 303 << 0x22 << Payload::WithStreamAndDeck;
        QTest::newRow("304 powers") << 304 << 0x23 << Payload::WithStreamAndDeck;
        QTest::newRow("305 weapons") << 305 << 0x24 << Payload::WithStreamAndDeck;
        QTest::newRow("306 hand") << 306 << 0x25 << Payload::WithStreamAndDeck;
    }

    // Sends the same data under each id and checks both the window state left behind and the exact
    // bytes sent.
    void messagePayloads()
    {
        QFETCH(int, msg);
        QFETCH(int, type);
        QFETCH(Payload, payload);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        START(rig);
        rig.clearRecords();

        QJsonObject window = gameWindow(1600, 900, 1600, 900);
        window[QStringLiteral("fullScreen")] = true;
        // The members besides the window have no meaning for the handler here; they show that data
        // is passed on whole and not picked by name.
        const QJsonObject data {{QStringLiteral("gameWindow"), window},
                                {QStringLiteral("turn"), 4},
                                {QStringLiteral("gameType"), QStringLiteral("ranked")},
                                {QStringLiteral("position"), 2},
                                {QStringLiteral("shopping"), QJsonArray {1, "x"}}};
        SEND(rig, message(msg, 1, data));

        // Read after the message: an end message drops the window although this one carries a new
        // one, and every other id keeps it.
        const HearthstoneHandler::HearthstoneWindowState* state = rig.handler->hearthstoneWindowState();
        if (msg == 201 || msg == 301)
            QVERIFY(!state);
        else
            QVERIFY(state && state->clientWidth == 1600 && state->fullScreen);

        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), type ? 1 : 0);
        // Checks the table itself: a row has no payload exactly when it has no packet type.
        QCOMPARE(payload == Payload::None, type == 0);
        if (!type)
            return;
        const PacketCodec::StreamPacket& packet = packets.first();
        QCOMPARE(int(packet.gameId), 0x17);
        QCOMPARE(int(packet.type), type);
        QVERIFY(packet.valid);

        if (payload == Payload::Empty) {
            // A packet without data is six bytes: the game id 0x17, the type put in at index 1 and
            // a length of four zero bytes. For 201 that is 17 1F 00 00 00 00.
            QCOMPARE(rig.raw.first(), QByteArray::fromHex("1700000000").insert(1, char(type)));
            return;
        }
        QJsonObject expected = data;
        if (payload == Payload::WithoutWindow)
            expected.remove(QStringLiteral("gameWindow"));
        else
            expected[QStringLiteral("stream")] = streamInfo();
        // No deck code was sent, so the member is there with an empty object; it is not left out.
        if (payload == Payload::WithStreamAndDeck)
            expected[QStringLiteral("deckCode")] = QJsonObject();
        // A comparison of bytes works because both sides write their keys in sorted order.
        QCOMPARE(packet.payload, compact(expected));
        QCOMPARE(packet.length, quint32(packet.payload.size()));
    }

    void deckCodeMessage_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("deck"); // expected friendlyDeck; a 0x21 packet only when not empty

        QTest::newRow("deck code") << QByteArray("{\"friendlyDeck\":\"AAECAR8GxwPJBLsF\"}") << "AAECAR8GxwPJBLsF";
        QTest::newRow("no friendlyDeck") << QByteArray("{}") << "";
        // An empty code and an absent one end alike: the code "OLD" that the test sends first is
        // gone and no packet tells of it.
        QTest::newRow("empty friendlyDeck forgets the code") << QByteArray("{\"friendlyDeck\":\"\"}") << "";
        QTest::newRow("friendlyDeck not a string") << QByteArray("{\"friendlyDeck\":12}") << "";
        // A null QByteArray stands for a message without "dat", as opposed to the "{}" above,
        // which is an empty one.
        QTest::newRow("no data") << QByteArray() << "";
    }

    void deckCodeMessage()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, deck);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        // 1536/1920 and 864/1080 are both 0.8 and the scale is 0.2, which gives the rect 0.8, 0.8,
        // 0.2, 0.2 expected below.
        rig.addCapture(false, "addon", 1536, 864, 0.2f, 0.2f);
        START(rig);
        QVERIFY(rig.handler->trackedAddonSource());

        // A previous code, sent long ago, that this message replaces.
        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("OLD")}}));
        // Moves past the 100 ms limit that the packet for "OLD" started; without this the new code
        // would be stored but not sent.
        fakeTicks += 1000;
        rig.clearRecords();

        SEND(rig, data.isNull() ? QByteArray("{\"msg\":302,\"tms\":2}") : message(302, 2, object(data)));

        QCOMPARE(rig.handler->currentFriendlyDeck(), deck);
        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        if (deck.isEmpty()) {
            QCOMPARE(packets.size(), 0);
            return;
        }
        QCOMPARE(packets.size(), 1);
        QCOMPARE(int(packets.first().type), 0x21);
        QCOMPARE(int(packets.first().gameId), 0x17);
        QJsonObject json = packets.first().json;
        QCOMPARE(json.value("stream").toObject(), streamInfo());
        QJsonObject deckCode = json.value("deckCode").toObject();
        // The rect of a deck code is where the add-on's capture lies on the canvas, not that of
        // any card.
        COMPARE_RECT(deckCode.take("rect").toObject(), 0.8, 0.8, 0.2, 0.2);
        QCOMPARE(deckCode, (QJsonObject {{QStringLiteral("friendlyDeck"), deck}}));
        QCOMPARE(json.keys(), (QStringList {"deckCode", "stream"}));
        // The limit is counted from the tick at which a packet really went out.
        QCOMPARE(HearthstoneHandler::lastDeckCodeTick(), fakeTicks);
    }

    void deckCodeInCardPackets_data()
    {
        QTest::addColumn<bool>("addon");
        QTest::addColumn<bool>("deck");

        QTest::newRow("no deck code") << true << false;
        // With a code but no place to show it, the packet carries the same empty object as without
        // a code.
        QTest::newRow("deck code without add-on capture") << false << true;
        QTest::newRow("deck code and add-on capture") << true << true;
    }

    // Sends a board message with nothing but the window, so "deckCode" is the only part of the
    // packet that depends on the row.
    void deckCodeInCardPackets()
    {
        QFETCH(bool, addon);
        QFETCH(bool, deck);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        if (addon)
            rig.addCapture(false, "addon", 1536, 864, 0.2f, 0.2f);
        START(rig);
        if (deck)
            SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));
        rig.clearRecords();

        SEND(rig, message(303, 2, {{QStringLiteral("gameWindow"), gameWindow(1920, 1080, 1920, 1080)}}));

        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), 1);
        QCOMPARE(int(packets.first().type), 0x22);
        QJsonObject deckCode = packets.first().json.value("deckCode").toObject();
        // An absent member would also read as an empty object, so its presence is checked on its
        // own.
        QVERIFY(packets.first().json.value("deckCode").isObject());
        if (addon && deck) {
            COMPARE_RECT(deckCode.take("rect").toObject(), 0.8, 0.8, 0.2, 0.2);
            QCOMPARE(deckCode, (QJsonObject {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));
        } else {
            QCOMPARE(deckCode, QJsonObject());
        }
    }

    // At most one 0x21 packet per 100 ms. A code that comes too soon is stored, not lost, and goes
    // out with the next occasion after the interval.
    void deckCodeRateLimit()
    {
        HearthstoneLink rig;
        rig.addCapture(true, "game");
        const Capture addon = rig.addCapture(false, "addon", 1536, 864, 0.2f, 0.2f);
        START(rig);
        rig.clearRecords();

        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("FIRST")}}));
        const uint32_t firstTick = fakeTicks;
        fakeTicks += 50;
        // 50 ms after the first, so no packet is sent. The last tick stays at the first one: a
        // held-back code does not make the wait longer.
        SEND(rig, message(302, 2, {{QStringLiteral("friendlyDeck"), QStringLiteral("SECOND")}}));
        QCOMPARE(rig.handler->currentFriendlyDeck(), QStringLiteral("SECOND"));
        QCOMPARE(HearthstoneHandler::lastDeckCodeTick(), firstTick);
        // The second code has no 0x21 of its own yet; the next card packet carries it all the same.
        SEND(rig, message(303, 3, {{QStringLiteral("gameWindow"), gameWindow(1920, 1080, 1920, 1080)}}));
        QCOMPARE(rig.packets(0x22).size(), 1);
        QCOMPARE(rig.packets(0x22).first().json.value("deckCode").toObject().value("friendlyDeck").toString(), QStringLiteral("SECOND"));

        vec2 position {};
        // 99 ms is one short of the interval, so this move is logged but sends nothing. The next
        // one, at exactly 100 ms, sends the stored "SECOND".
        fakeTicks = firstTick + 99;
        vec2_set(&position, 1500, 864);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();
        fakeTicks = firstTick + 100;
        // Back to the first place: the position has to change once more, or the pass would have no
        // move to report.
        vec2_set(&position, 1536, 864);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();

        const QList<PacketCodec::StreamPacket> packets = rig.packets(0x21);
        // One 0x21 for the first code, one 0x22 for the board and one 0x21 for the second move.
        QCOMPARE(rig.packets().size(), 3);
        QCOMPARE(packets.size(), 2);
        QCOMPARE(packets.at(0).json.value("deckCode").toObject().value("friendlyDeck").toString(), QStringLiteral("FIRST"));
        QCOMPARE(packets.at(1).json.value("deckCode").toObject().value("friendlyDeck").toString(), QStringLiteral("SECOND"));
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon pos changed")), 2);
        QCOMPARE(HearthstoneHandler::lastDeckCodeTick(), firstTick + 100);
    }

    void deckCodeRateLimitWrap_data()
    {
        QTest::addColumn<uint>("last");
        QTest::addColumn<uint>("now");
        QTest::addColumn<bool>("sent");

        // 0xFFFFFFF6 is 10 ticks before the wrap, so a time of 200 is 210 ms later. Unsigned
        // subtraction gives that without a special case; the rows below come to 60, 100 and 99 ms.
        QTest::newRow("210 ms across the wrap") << uint(0xFFFFFFF6u) << 200u << true;
        QTest::newRow("60 ms across the wrap") << uint(0xFFFFFFF6u) << 50u << false;
        QTest::newRow("exactly the interval across the wrap") << uint(0xFFFFFFF6u) << 90u << true;
        QTest::newRow("one short of the interval across the wrap") << uint(0xFFFFFFF6u) << 89u << false;
    }

    void deckCodeRateLimitWrap()
    {
        QFETCH(uint, last);
        QFETCH(uint, now);
        QFETCH(bool, sent);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        rig.addCapture(false, "addon", 1536, 864, 0.2f, 0.2f);
        START(rig);
        // Has to come before the message, since the time passed is measured from this value.
        HearthstoneHandler::setLastDeckCodeTick(last);
        fakeTicks = now;

        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));

        QCOMPARE(rig.packets(0x21).size(), sent ? 1 : 0);
        // When nothing is sent the old tick remains, so the interval is not started afresh by the
        // attempt.
        QCOMPARE(HearthstoneHandler::lastDeckCodeTick(), sent ? now : last);
    }

    void deckCodeClearedByGameEnd_data()
    {
        QTest::addColumn<int>("msg");
        QTest::addColumn<int>("type");

        QTest::newRow("201") << 201 << 0x1F;
        QTest::newRow("301") << 301 << 0x2F;
    }

    void deckCodeClearedByGameEnd()
    {
        QFETCH(int, msg);
        QFETCH(int, type);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        const Capture addon = rig.addCapture(false, "addon", 1536, 864, 0.2f, 0.2f);
        START(rig);
        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));
        // Makes sure that the code was known and could be sent, or its absence later would prove
        // nothing.
        QCOMPARE(rig.packets(0x21).size(), 1);
        rig.clearRecords();

        // Well past the limit, here and before the move, so that silence can only come from the
        // cleared code.
        fakeTicks += 1000;
        SEND(rig, message(msg, 2, {}));
        QCOMPARE(rig.handler->currentFriendlyDeck(), QString());
        fakeTicks += 1000;
        vec2 position {};
        vec2_set(&position, 100, 100);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();

        // The end packet is the only event. The move of the add-on capture would have added a 0x21
        // if a code were still held.
        QCOMPARE(rig.events, QStringList {QStringLiteral("packet:0x%1").arg(type, 2, 16, QLatin1Char('0'))});
        // The move itself was noticed, which shows that the pass ran and that the code was what
        // was lacking.
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon pos changed")), 1);

        // Card packets carry an empty "deckCode" until the next 302 brings a code again.
        rig.clearRecords();
        const QJsonObject window {{QStringLiteral("gameWindow"), gameWindow(1920, 1080, 1920, 1080)}};
        SEND(rig, message(303, 3, window));
        QCOMPARE(rig.packets(0x22).value(0).json.value("deckCode").toObject(), QJsonObject());
        SEND(rig, message(302, 4, {{QStringLiteral("friendlyDeck"), QStringLiteral("NEW")}}));
        SEND(rig, message(303, 5, window));
        QCOMPARE(rig.packets(0x22).value(1).json.value("deckCode").toObject().value("friendlyDeck").toString(), QStringLiteral("NEW"));
    }

    // ---- Capture tracking and gate ----

    void addonCaptureAdoptedOnlyWhileShowing()
    {
        HearthstoneLink rig;
        rig.addCapture(true, "game");
        // The last argument makes the item hidden from the start, so START finds no add-on capture
        // to track.
        const Capture addon = rig.addCapture(false, "addon", 1536, 864, 0.2f, 0.2f, false);
        START(rig);
        QVERIFY(!rig.handler->trackedAddonSource());
        // The code is stored, but without a tracked capture no 0x21 is sent and the limit does not
        // start. The packet further down goes out although the clock never moves.
        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));
        rig.clearRecords();

        // A move and then a rename, each with its own pass, so that neither can adopt the hidden
        // capture unnoticed behind the other.
        vec2 position {};
        vec2_set(&position, 1500, 800);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();
        obs_source_set_name(addon.source, "addon hidden rename");
        rig.pass();
        QVERIFY2(!rig.handler->trackedAddonSource(), "a hidden item must not be adopted by a rename");
        QVERIFY2(rig.events.isEmpty(), "a move of a hidden item must not adopt it");

        // Shown again (and moved in the same pass): the listener reports what the capture shows
        // as changed, and that notification adopts it and sends the deck code at its new place.
        obs_sceneitem_set_visible(addon.item, true);
        vec2_set(&position, 1536, 864);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();
        // Adoption needs both at once: a source whose window is the add-on's, and an item that
        // shows.
        QCOMPARE(rig.handler->trackedAddonSource(), addon.source);
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon name changed, name is %1, name2 is %2")
                                              .arg(AddonExe, QStringLiteral("addon hidden rename"))),
                 1);
        const QList<PacketCodec::StreamPacket> packets = rig.packets();
        QCOMPARE(packets.size(), 1);
        QCOMPARE(int(packets.first().type), 0x21);
        QJsonObject deckCode = packets.first().json.value("deckCode").toObject();
        COMPARE_RECT(deckCode.take("rect").toObject(), 0.8, 0.8, 0.2, 0.2);
        QCOMPARE(deckCode, (QJsonObject {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));

        // A rename of the adopted capture changes nothing.
        obs_source_set_name(addon.source, "addon renamed");
        // The count stays at 1 because a rename is only a reason to look for a capture while none
        // that fits is tracked.
        rig.pass();
        QCOMPARE(rig.handler->trackedAddonSource(), addon.source);
        QCOMPARE(rig.packets().size(), 1);
    }

    void addonCaptureAddedAndMoved()
    {
        HearthstoneLink rig;
        const Capture game = rig.addCapture(true, "game");
        START(rig);
        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));
        rig.clearRecords();
        // Leaves the limit behind, so that the lack of a packet on adding the capture is not due
        // to it.
        fakeTicks += 1000;

        // The name contains %1 and %2 on purpose: a log line built by chained arg() calls would
        // replace them. The expected text below is joined with + for the same reason.
        const Capture addon = rig.addCapture(false, "addon %1 %2", 0, 0, 0.5f, 0.5f);
        rig.pass();
        QCOMPARE(rig.handler->trackedAddonSource(), addon.source);
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon is added, name is ") + AddonExe
                                              + QStringLiteral(", name2 is addon %1 %2")),
                 1);
        QVERIFY2(rig.events.isEmpty(), "finding the add-on capture sends nothing by itself");

        vec2 position {};
        vec2_set(&position, 960, 540);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();
        QCOMPARE(rig.packets().size(), 1);
        QJsonObject deckCode = rig.packets().first().json.value("deckCode").toObject();
        // 960/1920 and 540/1080 are 0.5, and the scale gives a width and height of 0.5.
        COMPARE_RECT(deckCode.take("rect").toObject(), 0.5, 0.5, 0.5, 0.5);

        // Hidden, a move says nothing.
        fakeTicks += 1000;
        // Hidden and moved before the same pass, so the listener sees both together; the packet
        // count stays at 1.
        obs_sceneitem_set_visible(addon.item, false);
        vec2_set(&position, 0, 0);
        obs_sceneitem_set_pos(addon.item, &position);
        rig.pass();
        QCOMPARE(rig.packets().size(), 1);

        // Showing the tracked add-on capture again sends nothing; a move of the game capture
        // re-sends the deck code with the rest of the game's latest packets.
        fakeTicks += 1000;
        obs_sceneitem_set_visible(addon.item, true);
        rig.pass();
        QCOMPARE(rig.packets().size(), 1);
        // The deck code's rect does not depend on the game capture, yet its packet is sent again
        // too. Only a 302 was received, so no other packet goes with it.
        vec2_set(&position, 100, 100);
        obs_sceneitem_set_pos(game.item, &position);
        rig.pass();
        QCOMPARE(rig.packets().size(), 2);
        QCOMPARE(int(rig.packets().last().type), 0x21);
        // Neither the move while hidden nor that of the game capture counts as a move of the
        // add-on.
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon pos changed")), 1);
    }

    void addonCaptureRemoved()
    {
        HearthstoneLink rig;
        const Capture game = rig.addCapture(true, "game");
        const Capture addon = rig.addCapture(false, "addon");
        // A source that is neither capture, to show that removing just anything does not raise the
        // notice.
        obs_source_t* image = rig.scene.image("image");
        obs_sceneitem_t* imageItem = rig.scene.place(image);
        START(rig);
        QCOMPARE(rig.handler->trackedAddonSource(), addon.source);
        rig.clearRecords();

        obs_sceneitem_remove(imageItem);
        rig.pass();
        QCOMPARE(rig.events, QStringList());

        obs_sceneitem_remove(addon.item);
        // The second pass shows that the removal is reported once and not again while the capture
        // stays away.
        rig.pass();
        rig.pass();
        QCOMPARE(rig.events, QStringList {"packet:0x31"});
        // Type 0x31 with a length of 0: the notice carries no data.
        QCOMPARE(rig.raw.first(), QByteArray::fromHex("173100000000"));
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneOfficialAddon removed")), 1);
        QVERIFY(!rig.handler->trackedAddonSource());
        // The game's capture and with it the gate are not touched, which is why no status or allow
        // event appears above.
        QCOMPARE(rig.handler->trackedCaptureSource(), game.source);
    }

    void addonCaptureTakenOverByRename()
    {
        HearthstoneLink rig;
        rig.addCapture(true, "game");
        const Capture first = rig.addCapture(false, "first addon");
        const Capture second = rig.addCapture(false, "second addon", 0, 0, 0.5f, 0.5f);
        START(rig);
        // Two captures fit; the one placed first is tracked.
        QCOMPARE(rig.handler->trackedAddonSource(), first.source);
        SEND(rig, message(302, 1, {{QStringLiteral("friendlyDeck"), QStringLiteral("AAE")}}));
        rig.clearRecords();

        // Puts the limit behind, so a packet sent by mistake would show here, and the one expected
        // further down is free to go out.
        fakeTicks += 1000;
        obs_source_set_name(second.source, "second addon renamed");
        rig.pass();
        QCOMPARE(rig.handler->trackedAddonSource(), first.source);
        QCOMPARE(rig.events, QStringList());

        // The tracked one no longer shows the add-on: the next rename of the other takes over.
        ObsFixture::setWindow(first.source, QStringLiteral("Notes:Notepad:notepad.exe"));
        // Changing what the tracked source captures does not drop it: the handler keeps pointing
        // at it until something makes it look at another.
        rig.pass();
        QCOMPARE(rig.handler->trackedAddonSource(), first.source);
        obs_source_set_name(second.source, "second addon again");
        rig.pass();
        QCOMPARE(rig.handler->trackedAddonSource(), second.source);
        QCOMPARE(rig.events, QStringList {"packet:0x21"});
        // The rect is that of the second capture, at 0,0 with half the canvas, so the place was
        // taken from the new source.
        COMPARE_RECT(rig.packets().first().json.value("deckCode").toObject().value("rect").toObject(), 0, 0, 0.5, 0.5);
    }

    // Which sources the handler takes for the game's and the add-on's captures: the Windows
    // captures' "window", OBS's Linux window capture by its window class (a Wine program's
    // executable), executables in any case, and the private mark on any video source, which wins.
    void capturesOfTheGame_data()
    {
        QTest::addColumn<QByteArray>("typeId");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("mark"); // the private "window"; null: none
        QTest::addColumn<bool>("game");    // taken for the game's capture: the gate opens
        QTest::addColumn<bool>("addon");   // taken for the add-on's capture

        // The rows need QByteArray values for their column, so the fixture's type ids are wrapped
        // once here.
        const QByteArray xcomposite(ObsFixture::XcompositeId);
        const QByteArray gameCapture(ObsFixture::GameCaptureId);
        const QByteArray image(ObsFixture::ImageId);
        // The setting has three parts separated by \r\n: a number, the window's title and its
        // class. Only the class is compared.
        QTest::newRow("Linux window capture of the game under Wine")
            << xcomposite << QByteArray("capture_window") << "4194316\r\nHearthstone\r\nhearthstone.exe" << QString() << true
            << false;
        QTest::newRow("Linux window capture, class in upper case")
            << xcomposite << QByteArray("capture_window") << "4194316\r\nHearthstone\r\nHEARTHSTONE.EXE" << QString() << true
            << false;
        // The title says Hearthstone but the class does not, so the capture is not taken.
        QTest::newRow("Linux window capture of another program")
            << xcomposite << QByteArray("capture_window") << "4194316\r\nHearthstone\r\nfirefox" << QString() << false << false;
        // The class has to match in full; beginning with the right name is not enough.
        QTest::newRow("Linux window capture, class is only a prefix")
            << xcomposite << QByteArray("capture_window") << "4194316\r\nHearthstone\r\nhearthstone.exe.bak" << QString()
            << false << false;
        // Two parts instead of three: the text is not taken apart in another way, even though it
        // ends in the right class.
        QTest::newRow("Linux window capture, malformed")
            << xcomposite << QByteArray("capture_window") << "Hearthstone\r\nhearthstone.exe" << QString() << false << false;
        QTest::newRow("Linux window capture of the add-on under Wine")
            << xcomposite << QByteArray("capture_window") << "77\r\nHearthstone Companion\r\nhearthstoneofficialaddon.exe"
            << QString() << false << true;
        // Here the parts are separated by colons and the executable is the last one.
        QTest::newRow("Windows capture, executable in lower case")
            << gameCapture << QByteArray("window") << "Hearthstone:UnityWndClass:hearthstone.exe" << QString() << true << false;
        // An image has no window setting of its own, so only the mark can make it the game's
        // capture. A null setting means that none is written.
        QTest::newRow("marked image") << image << QByteArray("window") << QString() << GameWindow << true << false;
        QTest::newRow("marked screen capture") << QByteArray(ObsFixture::ScreenCaptureId) << QByteArray("window") << QString()
                                               << GameWindow << true << false;
        // The source's own setting names the add-on and the mark names the game; it counts as the
        // game's and no longer as the add-on's.
        QTest::newRow("mark over a capture of the add-on")
            << QByteArray(ObsFixture::WindowCaptureId) << QByteArray("window") << AddonWindow << GameWindow << true << false;
        QTest::newRow("mark over a game capture of another program")
            << gameCapture << QByteArray("window") << "Notes:Notepad:notepad.exe" << GameWindow << true << false;
        // The mark counts on video sources only, so this one is ignored although its text is
        // right.
        QTest::newRow("marked audio source") << QByteArray(ObsFixture::AudioId) << QByteArray("window") << QString() << GameWindow
                                             << false << false;
        // The mark goes through the same splitting as a window setting: an executable alone,
        // without the colons, names nothing.
        QTest::newRow("image with a mark that does not split")
            << image << QByteArray("window") << QString() << "Hearthstone.exe" << false << false;
    }

    void capturesOfTheGame()
    {
        QFETCH(QByteArray, typeId);
        QFETCH(QByteArray, key);
        QFETCH(QString, setting);
        QFETCH(QString, mark);
        QFETCH(bool, game);
        QFETCH(bool, addon);

        HearthstoneLink rig;
        obs_source_t* source = rig.scene.own(ObsFixture::createSource(typeId.constData(), "Candidate"));
        // Setting and mark are written before START, so the handler meets the source in its final
        // form. isNull() is asked and not isEmpty(), since null is what stands for "none".
        if (!setting.isNull())
            ObsFixture::setString(source, key.constData(), setting);
        if (!mark.isNull())
            ObsFixture::setMark(source, mark);
        rig.scene.place(source);
        START(rig);

        QCOMPARE(rig.handler->trackedCaptureSource(), game ? source : nullptr);
        QCOMPARE(rig.handler->trackedAddonSource(), addon ? source : nullptr);
        // Living is on after START, so the gate depends on nothing but whether a game capture was
        // recognised.
        QCOMPARE(rig.handler->isAllowed(), game);
        if (game)
            QTRY_COMPARE_WITH_TIMEOUT(rig.peer.payloads().last(), QByteArray("{\"allow\":true,\"type\":1}"), Timeout);
    }

    // A screen capture marked and unmarked while live: each change takes effect in the next
    // pass, and while marked the cards lie where the screen capture's picture is drawn.
    void markOnAndOffWhileLive()
    {
        HearthstoneLink rig;
        // Shown at half size in the lower right quarter, so that a card placed by this item
        // differs from one placed on the whole canvas.
        obs_source_t* screen = rig.scene.own(ObsFixture::createSource(ObsFixture::ScreenCaptureId, "Screen", QString(), 1920, 1080));
        rig.scene.place(screen, 960, 540, 0.5f, 0.5f);
        START(rig);
        // Living is on but the screen capture is unmarked, so there is no game capture and the
        // gate is shut.
        QVERIFY(!rig.handler->isAllowed());
        rig.clearRecords();

        GameCaptureMark::setMarked(screen, true);
        rig.pass();
        QCOMPARE(rig.handler->trackedCaptureSource(), screen);
        // No status yet, as the add-on has sent nothing; it is only told that it may.
        QCOMPARE(rig.events, QStringList {"allow:true"});
        const QJsonObject card {{QStringLiteral("card"), QStringLiteral("CS2_231")},
                                {QStringLiteral("cardId"), 179},
                                {QStringLiteral("rect"), QJsonObject {{"x", 960}, {"y", 540}, {"w", 192}, {"h", 108}}}};
        SEND(rig, message(202, 1, {{QStringLiteral("gameWindow"), gameWindow(1920, 1080, 1920, 1080)},
                                   {QStringLiteral("friendlyMinion"), QJsonArray {card}}}));
        const QList<PacketCodec::StreamPacket> cards = rig.packets(0x11);
        QCOMPARE(cards.size(), 1);
        // 960/1920 + 960/1920 * 0.5 = 0.75 and 192/1920 * 0.5 = 0.05, and the same down with 540
        // and 108 of 1080.
        COMPARE_RECT(cards.first().json.value("friendlyMinion").toArray().at(0).toObject().value("rect").toObject(), 0.75, 0.75,
                     0.05, 0.05);

        rig.clearRecords();
        GameCaptureMark::setMarked(screen, false);
        rig.pass();
        QCOMPARE(rig.handler->trackedCaptureSource(), nullptr);
        // Unmarking counts as losing the capture: the 0x30 notice goes out first, while the gate
        // is still open, and then the gate closes.
        QCOMPARE(rig.events, (QStringList {"packet:0x30", "status:false", "allow:false"}));
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("hearthStone no longer shown, name is , name2 is Screen")), 1);

        rig.clearRecords();
        GameCaptureMark::setMarked(screen, true);
        rig.pass();
        QCOMPARE(rig.handler->trackedCaptureSource(), screen);
        // The message sent in between counts as the add-on's first, so this time the status comes
        // at once and before the allow.
        QCOMPARE(rig.events, (QStringList {"status:true", "allow:true"}));
    }

    void gateChanges_data()
    {
        QTest::addColumn<bool>("game");
        QTest::addColumn<bool>("living");
        QTest::addColumn<GateAction>("action");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("allowFrame"); // the add-on's last received frame afterwards

        // No message has been sent, yet closing reports status:false. Only the report of true
        // waits for the add-on to speak.
        QTest::newRow("living ends, game capture stays")
            << true << true << GateAction::LivingOff << QStringList {"status:false", "allow:false"}
            << QByteArray("{\"allow\":false,\"type\":1}");
        // The notice of the lost capture goes ahead of the two closing events.
        QTest::newRow("game capture removed while living")
            << true << true << GateAction::RemoveGame << QStringList {"packet:0x30", "status:false", "allow:false"}
            << QByteArray("{\"allow\":false,\"type\":1}");
        // The add-on has not spoken, so opening gives the allow alone.
        QTest::newRow("game capture arrives while living")
            << false << true << GateAction::AddGame << QStringList {"allow:true"} << QByteArray("{\"allow\":true,\"type\":1}");
        // One input of two changes and the gate stays shut, so there are no events. The empty
        // frame tells the test to skip the check of the peer.
        QTest::newRow("living starts without game capture") << false << false << GateAction::LivingOn << QStringList() << QByteArray();
        QTest::newRow("living ends without game capture") << false << true << GateAction::LivingOff << QStringList() << QByteArray();
    }

    void gateChanges()
    {
        QFETCH(bool, game);
        QFETCH(bool, living);
        QFETCH(GateAction, action);
        QFETCH(QStringList, events);
        QFETCH(QByteArray, allowFrame);

        HearthstoneLink rig;
        // Stays without a source or item unless the row has a game capture; only RemoveGame uses
        // it before it is filled.
        Capture capture;
        if (game)
            capture = rig.addCapture(true, "game");
        START(rig, living);
        rig.clearRecords();

        switch (action) {
        case GateAction::LivingOff:
            rig.handler->onLivingStateChanged(false);
            break;
        case GateAction::LivingOn:
            rig.handler->onLivingStateChanged(true);
            break;
        case GateAction::RemoveGame:
            // A change of the scene reaches the handler with the next pass, while
            // onLivingStateChanged() above acts at once.
            obs_sceneitem_remove(capture.item);
            rig.pass();
            break;
        case GateAction::AddGame:
            capture = rig.addCapture(true, "game");
            rig.pass();
            QCOMPARE(rig.handler->trackedCaptureSource(), capture.source);
            break;
        }

        QCOMPARE(rig.events, events);
        // The one packet a row may cause is the notice 0x30 with a length of 0.
        for (const QByteArray& packet : qAsConst(rig.raw))
            QCOMPARE(packet, QByteArray::fromHex("173000000000"));
        if (!allowFrame.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(rig.peer.payloads().last(), allowFrame, Timeout);
    }

    void destructorPackets_data()
    {
        QTest::addColumn<bool>("living");
        QTest::addColumn<bool>("addon");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("lastFrame"); // what the add-on received last

        // 0x30 comes twice: once as the open gate closes, and once more together with 0x31 as the
        // handler goes.
        const QStringList open {"packet:0x30", "status:false", "packet:0x30", "packet:0x31"};
        const QByteArray allowFalse("{\"allow\":false,\"type\":1}");
        // With the gate never opened no allow was ever sent, so the greeting is still the last
        // thing the add-on got.
        const QByteArray handshake("{\"debug\":false,\"name\":\"zorva_tool_client\",\"type\":0}");
        QTest::newRow("open gate") << true << false << open << allowFalse;
        // 0x31 is sent whether or not an add-on capture was tracked, so both open rows expect the
        // same events.
        QTest::newRow("open gate, add-on capture tracked") << true << true << open << allowFalse;
        QTest::newRow("closed gate") << false << false << QStringList {"packet:0x30", "packet:0x31"} << handshake;
    }

    void destructorPackets()
    {
        QFETCH(bool, living);
        QFETCH(bool, addon);
        QFETCH(QStringList, events);
        QFETCH(QByteArray, lastFrame);

        HearthstoneLink rig;
        rig.addCapture(true, "game");
        if (addon)
            rig.addCapture(false, "addon");
        START(rig, living);
        // Gives the handler a board to hold, which shows that no card packet is sent again on the
        // way out.
        if (living)
            SEND(rig, message(303, 1, {{QStringLiteral("gameWindow"), gameWindow(1920, 1080, 1920, 1080)}}));
        QCOMPARE(rig.handler->isAllowed(), living);
        rig.clearRecords();

        // Destroys the handler alone; the log, the records and the peer belong to the link and are
        // still there to be read.
        rig.handler.reset();

        QCOMPARE(rig.events, events);
        // Six bytes are the header without data: game id, type and a four-byte length.
        for (const QByteArray& packet : qAsConst(rig.raw))
            QCOMPARE(packet.size(), 6);
        QCOMPARE(rig.raw.last(), QByteArray::fromHex("173100000000"));
        QCOMPARE(rig.log.count(QtInfoMsg, QStringLiteral("HearthstoneHandler::~HearthstoneHandler")), 1);
        // The closing allow message reaches the add-on although the socket goes with the handler.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.peer.connected(), Timeout);
        // Read after the connection has ended, so no later frame can follow the one compared here.
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer.payloads().last(), lastFrame, Timeout);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included after
// it; without that its meta-object would be undefined at link time.
GHM_OBS_TEST_MAIN(HearthstoneTest)
#include "tst_hearthstone.moc"
