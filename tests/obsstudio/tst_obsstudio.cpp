// Stock OBS Studio, headless, hosting the module through the shipped plug-in: the simulated
// add-on, a stand-in game capture, streaming to a local udp:// target.
#include "ExpectedCards.h"
#include "FrameCards.h"
#include "ObsStudioRun.h"
#include "PlanSteps.h"
#include "SceneCollection.h"
#include "SessionPacketFile.h"
#include "WineGame.h"

#include "GamePicture.h"

#include "LoopbackPorts.h"
#include "PacketCodec.h"
#include "WebServiceStub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

namespace {

using namespace PlanSteps;
using namespace SceneCollection;

const QString AllowTrue = QStringLiteral("allow: {\"allow\":true");
const QString AllowFalse = QStringLiteral("allow: {\"allow\":false");

// The module's own log lines, by their designed texts' openings.
const QStringList ModuleLinePrefixes {
    QStringLiteral("PluginMgr::"), QStringLiteral("[GameHandlerModule]"), QStringLiteral("Hearthstone"),
    QStringLiteral("hearthStone"), QStringLiteral("sltDataError"), QStringLiteral("NetworkError"),
    QStringLiteral("error URL"),
};

QList<PacketCodec::StreamPacket> gamePackets(const QList<QByteArray>& packets)
{
    QList<PacketCodec::StreamPacket> found;
    for (const QByteArray& bytes : packets) {
        const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(bytes);
        if (packet.valid && packet.type >= 0x10 && packet.type <= 0x2F)
            found.append(packet);
    }
    return found;
}

int freePort()
{
    return LoopbackSockets::portForAnotherProcess();
}

int fileMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

const QString SettingsDialogName = QStringLiteral("GameHandlerSettingsDialog");
const QString DockName = QStringLiteral("GameHandlerStatusDock");

QJsonObject dockLabel(const QString& child, const QString& text, int timeoutMs = 60000)
{
    return PlanSteps::waitLabel(DockName, child, text, timeoutMs);
}

// The module's own word on the capture it follows, as it writes it into the log ("none": it
// follows none), for runs without the add-on, where no handler is there to say it.
QJsonObject followedLine(const QString& name)
{
    return PlanSteps::act(QStringLiteral("moduleLine"),
                          {{QStringLiteral("text"), name == QLatin1String("none") ? QStringLiteral("GameDataHandler::capture followed: none")
                                                                                 : QStringLiteral("GameDataHandler::capture followed: \"%1\"").arg(name)}});
}

// Where a run may leave pictures of the dock and the dialog (for the documentation), when set.
QString shotsFolder()
{
    return qEnvironmentVariable("GHM_OBS_SHOTS");
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x(), 0, 'f', 5).arg(r.y(), 0, 'f', 5).arg(r.width(), 0, 'f', 5).arg(r.height(), 0, 'f', 5);
}

} // namespace

class ObsStudioTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void layouts_data();
    void layouts();
    void scenesAndStudioMode();
    void transitionStorm();
    void sceneCollectionSwitch();
    void liveFromTheStart();
    void closeWhileLinked();
    void withoutAddonOrRoom_data();
    void withoutAddonOrRoom();
    void installedPackage_data();
    void installedPackage();
    void settingsDialog();
    void statusDockLinked();
    void statusDockWarnings();
    void statusDockHiddenTickedCapture();
    void statusDockProblemsClear();
    void statusDockAfterRestart_data();
    void statusDockAfterRestart();
    void winePrefix();
    void linuxWindowCapture();
    void markedScreenCapture();

private:
    void expectCleanExit(const ObsStudioRun& run);
    void expectNoModuleLines(const ObsStudioRun& run);
    void expectSampleInOrder(const QList<PacketCodec::StreamPacket>& packets);
    int compareCards(const QJsonObject& message, const QJsonObject& sent, const ExpectedCards::Placement& placement);
    void expectCardsWhereShown(const QList<PacketCodec::StreamPacket>& packets, const QJsonObject& placementRecord);
    void expectLastCardsWhereShown(const QList<PacketCodec::StreamPacket>& packets, const QJsonObject& placementRecord);

    QList<QJsonObject> sample;
};

void ObsStudioTest::init()
{
    sample = ExpectedCards::sampleMessages(QStringLiteral(GHM_SAMPLE_FILE));
}

void ObsStudioTest::initTestCase()
{
    sample = ExpectedCards::sampleMessages(QStringLiteral(GHM_SAMPLE_FILE));
    QVERIFY2(sample.size() > 10, "the recorded sample game could not be read");
}

void ObsStudioTest::expectCleanExit(const ObsStudioRun& run)
{
    QVERIFY2(!run.timedOut && !run.crashed, qPrintable(run.describe()));
    QVERIFY2(run.result.value(QStringLiteral("allHeld")).toBool(), qPrintable(run.describe()));
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    const QStringList outside = run.outsideNetworkLines();
    QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("OBS reached for a name or an address off this machine:\n%1").arg(outside.join(QLatin1Char('\n')))));
}

void ObsStudioTest::expectNoModuleLines(const ObsStudioRun& run)
{
    for (const QString& prefix : ModuleLinePrefixes) {
        // Bar the one line the module writes when it is loaded: where its reports go (the run's own
        // service, or nowhere).
        const QStringList lines = run.outputLines(prefix).filter(
            QRegularExpression(QStringLiteral("^(?!.*\\[GameHandlerModule\\] status reports (go to |are off: the host names no status service$))")));
        QVERIFY2(lines.isEmpty(), qPrintable(QStringLiteral("unexpected log lines: %1").arg(lines.join(QLatin1Char('\n')))));
    }
}

void ObsStudioTest::expectSampleInOrder(const QList<PacketCodec::StreamPacket>& packets)
{
    // The deck code packet is rate-limited and also follows the add-on's capture: it is not
    // one-to-one with a message, so the sequence is compared without it.
    QList<int> expected;
    for (const QJsonObject& message : sample) {
        const int type = PacketCodec::packetTypeForMessage(message.value(QStringLiteral("msg")).toInt());
        if (type != 0 && type != 0x21)
            expected.append(type);
    }
    QList<int> seen;
    for (const PacketCodec::StreamPacket& packet : packets) {
        if (packet.type != 0x21)
            seen.append(packet.type);
    }
    QCOMPARE(seen, expected);
}

// Every card of `message` against the same card in the packet the viewers got: where libobs
// shows it, within a canvas pixel and a half (the designed integer truncation stays inside it).
int ObsStudioTest::compareCards(const QJsonObject& message, const QJsonObject& sent, const ExpectedCards::Placement& placement)
{
    // The add-on measures the unfiltered picture, the captured window's client area.
    const double pictureWidth = placement.pictureWidth;
    const double pictureHeight = placement.pictureHeight;
    const double toleranceX = 1.5 / placement.canvasWidth;
    const double toleranceY = 1.5 / placement.canvasHeight;
    const QJsonObject data = message.value(QStringLiteral("dat")).toObject();
    const QJsonObject window = data.value(QStringLiteral("gameWindow")).toObject();
    int checked = 0;
    for (auto it = data.begin(); it != data.end(); ++it) {
        QList<QPair<QJsonObject, QJsonObject>> cards; // (as the add-on sent it, as the viewers got it)
        if (it.value().isArray()) {
            QJsonArray kept;
            for (const QJsonValue& card : it.value().toArray()) {
                if (!card.toObject().contains(QStringLiteral("showing")))
                    kept.append(card);
            }
            const QJsonArray got = sent.value(it.key()).toArray();
            if (got.size() != kept.size()) {
                QTest::qFail(qPrintable(QStringLiteral("message %1, %2: %3 cards sent, %4 expected")
                                            .arg(message.value(QStringLiteral("msg")).toInt()).arg(it.key()).arg(got.size()).arg(kept.size())),
                             __FILE__, __LINE__);
                return -1;
            }
            for (int i = 0; i < kept.size(); ++i)
                cards.append({kept.at(i).toObject(), got.at(i).toObject()});
        } else if (it.value().toObject().contains(QStringLiteral("rect")) && it.key() != QLatin1String("gameWindow")) {
            cards.append({it.value().toObject(), sent.value(it.key()).toObject()});
        }
        for (const auto& card : cards) {
            if (!card.first.value(QStringLiteral("rect")).isObject())
                continue;
            const QRectF want = placement.canvasFraction(
                ExpectedCards::pictureRect(card.first.value(QStringLiteral("rect")).toObject(), window, pictureWidth, pictureHeight));
            const QJsonObject r = card.second.value(QStringLiteral("rect")).toObject();
            const QRectF got(r.value(QStringLiteral("x")).toDouble(), r.value(QStringLiteral("y")).toDouble(),
                             r.value(QStringLiteral("w")).toDouble(), r.value(QStringLiteral("h")).toDouble());
            const bool close = qAbs(got.x() - want.x()) <= toleranceX && qAbs(got.y() - want.y()) <= toleranceY
                && qAbs(got.width() - want.width()) <= toleranceX && qAbs(got.height() - want.height()) <= toleranceY;
            if (!close) {
                QTest::qFail(qPrintable(QStringLiteral("message %1 (tms %2), %3: card %4 at %5, libobs shows it at %6")
                                            .arg(message.value(QStringLiteral("msg")).toInt())
                                            .arg(message.value(QStringLiteral("tms")).toInt())
                                            .arg(it.key(), card.second.value(QStringLiteral("id")).toString(), rectText(got), rectText(want))),
                             __FILE__, __LINE__);
                return -1;
            }
            ++checked;
        }
    }
    return checked;
}

void ObsStudioTest::expectCardsWhereShown(const QList<PacketCodec::StreamPacket>& packets, const QJsonObject& placementRecord)
{
    const ExpectedCards::Placement placement = ExpectedCards::Placement::fromRecord(placementRecord);
    QVERIFY2(!placement.levels.isEmpty(), "the test plug-in recorded no placement of the capture");
    QVERIFY2(placement.filterMismatch.isEmpty(), qPrintable(placement.filterMismatch));
    QList<PacketCodec::StreamPacket> cardPackets;
    for (const PacketCodec::StreamPacket& packet : packets) {
        if (packet.type != 0x21)
            cardPackets.append(packet);
    }
    int checked = 0;
    int index = 0;
    for (const QJsonObject& message : sample) {
        const int type = PacketCodec::packetTypeForMessage(message.value(QStringLiteral("msg")).toInt());
        if (type == 0 || type == 0x21)
            continue;
        QVERIFY(index < cardPackets.size());
        const int compared = compareCards(message, cardPackets.at(index++).json, placement);
        if (compared < 0)
            return;
        checked += compared;
    }
    QVERIFY2(checked > 50, qPrintable(QStringLiteral("only %1 cards compared").arg(checked)));
}

// The last packet of every card family against the family's last message of the game.
void ObsStudioTest::expectLastCardsWhereShown(const QList<PacketCodec::StreamPacket>& packets, const QJsonObject& placementRecord)
{
    const ExpectedCards::Placement placement = ExpectedCards::Placement::fromRecord(placementRecord);
    QVERIFY2(!placement.levels.isEmpty(), "the test plug-in recorded no placement of the capture");
    int checked = 0;
    for (int type : {0x22, 0x23, 0x24, 0x25}) {
        QJsonObject lastMessage;
        for (const QJsonObject& message : sample) {
            if (PacketCodec::packetTypeForMessage(message.value(QStringLiteral("msg")).toInt()) == type)
                lastMessage = message;
        }
        QJsonObject lastPacket;
        for (const PacketCodec::StreamPacket& packet : packets) {
            if (packet.type == type)
                lastPacket = packet.json;
        }
        QVERIFY2(!lastPacket.isEmpty(), qPrintable(QStringLiteral("no packet of type 0x%1").arg(type, 0, 16)));
        const int compared = compareCards(lastMessage, lastPacket, placement);
        if (compared < 0)
            return;
        checked += compared;
    }
    QVERIFY2(checked > 5, qPrintable(QStringLiteral("only %1 cards compared").arg(checked)));
}

void ObsStudioTest::layouts_data()
{
    QTest::addColumn<QJsonArray>("sources");
    QTest::addColumn<QString>("liveScene");
    QTest::addColumn<QSize>("window");
    const QSize wide(1920, 1080);

    const QJsonObject addonItem = item(QStringLiteral("Deck tracker"), 2, 1600, 180, 0.5);
    QTest::newRow("plain") << QJsonArray {gameSource(), addonSource(),
                                          scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75), addonItem})}
                           << QStringLiteral("Live") << wide;
    QTest::newRow("crop") << QJsonArray {gameSource(), addonSource(),
                                         scene(QStringLiteral("Live"),
                                               {item(QStringLiteral("Game"), 1, 100, 80, 0.5,
                                                     {{QStringLiteral("crop_left"), 100}, {QStringLiteral("crop_top"), 60},
                                                      {QStringLiteral("crop_right"), 40}, {QStringLiteral("crop_bottom"), 20}}),
                                                addonItem})}
                          << QStringLiteral("Live") << wide;
    // "Fit to screen" of a 4:3 game window: bounds of the whole canvas, scaled inside, centred.
    QTest::newRow("fit-to-screen 4:3") << QJsonArray {gameSource(), addonSource(),
                                                      scene(QStringLiteral("Live"),
                                                            {item(QStringLiteral("Game"), 1, 0, 0, 1,
                                                                  {{QStringLiteral("bounds_type"), 2}, {QStringLiteral("bounds"), xy(1920, 1080)}}),
                                                             addonItem})}
                                       << QStringLiteral("Live") << QSize(1440, 1080);
    // A group as OBS saves one: sized to its items, which sit inside it.
    QJsonObject group = scene(QStringLiteral("group"), QStringLiteral("Game group"), {item(QStringLiteral("Game"), 1, 0, 0, 0.5)});
    QJsonObject groupSettings = group.value(QStringLiteral("settings")).toObject();
    groupSettings[QStringLiteral("custom_size")] = true;
    groupSettings[QStringLiteral("cx")] = 960;
    groupSettings[QStringLiteral("cy")] = 540;
    group[QStringLiteral("settings")] = groupSettings;
    QTest::newRow("group") << QJsonArray {gameSource(), addonSource(), group,
                                          scene(QStringLiteral("Live"), {item(QStringLiteral("Game group"), 1, 400, 200, 1.0), addonItem})}
                           << QStringLiteral("Live") << wide;
    // A group loaded without a stored size (a collection written by hand or by another tool):
    // libobs reports it 0 by 0 and draws its items all the same.
    QTest::newRow("group without a size") << QJsonArray {gameSource(), addonSource(),
                                                         scene(QStringLiteral("group"), QStringLiteral("Game group"),
                                                               {item(QStringLiteral("Game"), 1, 0, 0, 0.5)}),
                                                         scene(QStringLiteral("Live"), {item(QStringLiteral("Game group"), 1, 400, 200, 1.0), addonItem})}
                                          << QStringLiteral("Live") << wide;
    // The game reaches past the nested scene's right edge, where the nested scene cuts it off.
    QTest::newRow("nested scene, cut at its edge") << QJsonArray {gameSource(), addonSource(),
                                                                  scene(QStringLiteral("Gameplay"), {item(QStringLiteral("Game"), 1, 1385, 0, 0.5)}),
                                                                  scene(QStringLiteral("Live"), {item(QStringLiteral("Gameplay"), 1, 0, 200, 0.5), addonItem})}
                                                   << QStringLiteral("Live") << wide;
    // The capture's own filters, OBS's Crop/Pad as a streamer sets it: relative, beside an item
    // crop; absolute with fit to screen; padding.
    const auto filtered = [](QJsonObject source, const QJsonObject& settings) {
        source[QStringLiteral("filters")] = QJsonArray {QJsonObject {
            {QStringLiteral("id"), QStringLiteral("crop_filter")}, {QStringLiteral("versioned_id"), QStringLiteral("crop_filter")},
            {QStringLiteral("name"), QStringLiteral("Crop/Pad")}, {QStringLiteral("enabled"), true}, {QStringLiteral("settings"), settings}}};
        return source;
    };
    QTest::newRow("crop filter") << QJsonArray {filtered(gameSource(), {{QStringLiteral("relative"), true}, {QStringLiteral("left"), 240},
                                                                         {QStringLiteral("top"), 90}, {QStringLiteral("right"), 120},
                                                                         {QStringLiteral("bottom"), 0}}),
                                                addonSource(),
                                                scene(QStringLiteral("Live"),
                                                      {item(QStringLiteral("Game"), 1, 100, 80, 0.75,
                                                            {{QStringLiteral("crop_left"), 60}, {QStringLiteral("crop_bottom"), 40}}),
                                                       addonItem})}
                                 << QStringLiteral("Live") << wide;
    QTest::newRow("crop filter, absolute, fit to screen")
        << QJsonArray {filtered(gameSource(), {{QStringLiteral("relative"), false}, {QStringLiteral("left"), 180}, {QStringLiteral("top"), 0},
                                               {QStringLiteral("cx"), 1080}, {QStringLiteral("cy"), 1080}}),
                       addonSource(),
                       scene(QStringLiteral("Live"),
                             {item(QStringLiteral("Game"), 1, 0, 0, 1, {{QStringLiteral("bounds_type"), 2}, {QStringLiteral("bounds"), xy(1920, 1080)}}),
                              addonItem})}
        << QStringLiteral("Live") << QSize(1440, 1080);
    QTest::newRow("pad filter") << QJsonArray {filtered(gameSource(), {{QStringLiteral("relative"), true}, {QStringLiteral("left"), -200},
                                                                        {QStringLiteral("top"), -100}, {QStringLiteral("right"), -200},
                                                                        {QStringLiteral("bottom"), -100}}),
                                               addonSource(),
                                               scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 200, 100, 0.6), addonItem})}
                                << QStringLiteral("Live") << wide;
    QTest::newRow("nested scene") << QJsonArray {gameSource(), addonSource(),
                                                 scene(QStringLiteral("Gameplay"), {item(QStringLiteral("Game"), 1, 200, 100, 0.5)}),
                                                 scene(QStringLiteral("Live"), {item(QStringLiteral("Gameplay"), 1, 300, 150, 0.75), addonItem})}
                                  << QStringLiteral("Live") << wide;
}

// Going live opens the gate and the whole sample arrives in order, every card where libobs draws
// it; stopping closes the gate again.
void ObsStudioTest::layouts()
{
    QFETCH(QJsonArray, sources);
    QFETCH(QString, liveScene);
    QFETCH(QSize, window);

    ObsStudioRun run(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(':')));
    ObsStudioRun::Options options;
    if (window != QSize(1920, 1080)) {
        options.samplePath = run.path(QStringLiteral("sample.jsonl"));
        QVERIFY(writeFittedSample(QStringLiteral(GHM_SAMPLE_FILE), options.samplePath, window));
        sample = ExpectedCards::sampleMessages(options.samplePath);
    }
    options.collections = {ObsStudioRun::collection(QStringLiteral("Layout"), liveScene, sources)};
    // A viewer follows the plain run live; the stream starts once it is connected.
    options.viewer = QTest::currentDataTag() == QLatin1String("plain");
    if (options.viewer)
        options.plan.append(waitText(run.viewerFile(), QStringLiteral("connected")));
    // A filter has no size until OBS's video thread first ticks it, and the item is drawn from
    // that size: the listener's pass that comes first after loading may find the picture empty.
    // Live from the first moment, the cards would go out empty until the next pass re-sends
    // them; the rows wait for that pass instead.
    if (QString::fromLatin1(QTest::currentDataTag()).contains(QLatin1String("filter")))
        options.plan.append(pause(2500));
    const QJsonArray steps {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    waitPackets(run.packetFolder(), 0x2F), act(QStringLiteral("placement"), {{QStringLiteral("source"), QStringLiteral("Game")}, {QStringLiteral("label"), QStringLiteral("live")}}),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    waitText(run.addonLogFile(), AllowFalse), act(QStringLiteral("quit"))};
    for (const QJsonValue& step : steps)
        options.plan.append(step);
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    // The viewer got every packet, the closing ones too, byte for byte as the file has them.
    if (options.viewer)
        QCOMPARE(run.viewerPackets, run.packets);

    QCOMPARE(run.addonCount(AllowTrue), 1);
    QCOMPARE(run.addonCount(AllowFalse), 1);
    const QList<PacketCodec::StreamPacket> packets = gamePackets(run.packets);
    expectSampleInOrder(packets);
    expectCardsWhereShown(packets, run.result.value(QStringLiteral("placements")).toObject().value(QStringLiteral("live")).toObject());
    // The gate's opening and closing each reported the plug-in's state to the status service the
    // settings name (the run's own): the requests the module had signed say open, then closed,
    // and so do the ones that reached the service.
    const QStringList reports = run.outputLines(QStringLiteral("[gamehandler-obs] signing /japi/universe/identification/pluginIsOpen"));
    QVERIFY2(reports.size() == 2, qPrintable(reports.join(QLatin1Char('\n'))));
    QVERIFY2(reports.at(0).contains(QLatin1String("{isOpen=true, roomId=123456, type=")), qPrintable(reports.at(0)));
    QVERIFY2(reports.at(1).contains(QLatin1String("{isOpen=false, roomId=123456, type=")), qPrintable(reports.at(1)));
    QCOMPARE(run.statusReports.size(), 2);
    QVERIFY2(run.statusReports.at(0).endsWith("isOpen=true&roomId=123456&type=hearthstone"), run.statusReports.at(0).constData());
    QVERIFY2(run.statusReports.at(1).endsWith("isOpen=false&roomId=123456&type=hearthstone"), run.statusReports.at(1).constData());
    // The module's lines in OBS's log carry the plug-in's prefix, as the plug-in's own lines do.
    for (const QString& opening : {QStringLiteral("PluginMgr::sltGameFinded"), QStringLiteral("Hearthstone is added")}) {
        const QStringList lines = run.outputLines(opening);
        QVERIFY2(!lines.isEmpty(), qPrintable(opening));
        for (const QString& line : lines)
            QVERIFY2(line.contains(QStringLiteral("[gamehandler-obs] ") + opening), qPrintable(line));
    }
}

// Only the program scene counts: a capture in another scene, or only in studio mode's preview,
// keeps the gate shut; taking it to program opens it.
void ObsStudioTest::scenesAndStudioMode()
{
    ObsStudioRun run(QStringLiteral("scenes"));
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Scenes"), QStringLiteral("Chat"),
        {gameSource(), scene(QStringLiteral("Chat"), {}), scene(QStringLiteral("Gameplay"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75)})})};
    const QString addon = run.addonLogFile();
    options.plan = {
        act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), pause(2500),
        checkText(addon, AllowTrue, 0),
        act(QStringLiteral("scene"), {{QStringLiteral("name"), QStringLiteral("Gameplay")}}), waitText(addon, AllowTrue, 1),
        waitPackets(run.packetFolder(), 0x11),
        act(QStringLiteral("scene"), {{QStringLiteral("name"), QStringLiteral("Chat")}}), waitText(addon, AllowFalse, 1),
        act(QStringLiteral("studioMode"), {{QStringLiteral("on"), true}}), waitEvent(QStringLiteral("studioModeEnabled")),
        act(QStringLiteral("previewScene"), {{QStringLiteral("name"), QStringLiteral("Gameplay")}}), pause(2500),
        checkText(addon, AllowTrue, 1),
        act(QStringLiteral("transition")), waitText(addon, AllowTrue, 2),
        act(QStringLiteral("previewScene"), {{QStringLiteral("name"), QStringLiteral("Chat")}}), pause(2500),
        checkText(addon, AllowFalse, 1),
        act(QStringLiteral("transition")), waitText(addon, AllowFalse, 2),
        act(QStringLiteral("studioMode"), {{QStringLiteral("on"), false}}), waitEvent(QStringLiteral("studioModeDisabled")),
        act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    QCOMPARE(run.addonCount(AllowTrue), 2);
    QCOMPARE(run.addonCount(AllowFalse), 2);
}

// Studio-mode transitions as fast as OBS makes them, to scenes that are given up at once, while
// the module polls: the module reads the current scene on OBS's UI thread, so it never meets the
// front end's unlocked reassignment. Freed memory is filled (glibc's MALLOC_PERTURB_), so that a
// read of a released reference would show. For a measurement, GHM_STORM_TRANSITIONS sets the
// count and GHM_STORM_PROBE=1 adds the test plug-in's probe thread, which asks the front end for
// the current scene without pause from off the UI thread (what the module's listener thread did
// before); what it saw is logged, not judged: it measures OBS, not the module.
void ObsStudioTest::transitionStorm()
{
    const int transitions = qEnvironmentVariableIsSet("GHM_STORM_TRANSITIONS") ? qEnvironmentVariableIntValue("GHM_STORM_TRANSITIONS") : 300;
    const bool probe = qEnvironmentVariableIntValue("GHM_STORM_PROBE") == 1;
    ObsStudioRun run(QStringLiteral("storm"));
    ObsStudioRun::Options options;
    options.environment.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Storm"), QStringLiteral("Gameplay"),
        {gameSource(), scene(QStringLiteral("Chat"), {}), scene(QStringLiteral("Gameplay"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75)})})};
    const QString addon = run.addonLogFile();
    options.plan = {act(QStringLiteral("studioMode"), {{QStringLiteral("on"), true}}), waitEvent(QStringLiteral("studioModeEnabled")),
                    act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), waitText(addon, AllowTrue, 1),
                    act(QStringLiteral("transitionStorm"), {{QStringLiteral("count"), transitions}, {QStringLiteral("name"), QStringLiteral("Gameplay")},
                                                                            {QStringLiteral("probe"), probe}}),
                    pause(2500), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    act(QStringLiteral("studioMode"), {{QStringLiteral("on"), false}}), waitEvent(QStringLiteral("studioModeDisabled")),
                    act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const QJsonObject storm = run.result.value(QStringLiteral("storms")).toArray().first().toObject();
    qInfo().noquote() << QStringLiteral("transition storm: %1").arg(QString::fromUtf8(QJsonDocument(storm).toJson(QJsonDocument::Compact)));
    QCOMPARE(storm.value(QStringLiteral("transitions")).toInt(), transitions);
    QCOMPARE(storm.value(QStringLiteral("programAtEnd")).toString(), QStringLiteral("Gameplay"));
    // The gate followed what was on air and is shut once the stream stopped.
    QVERIFY(run.addonCount(AllowTrue) >= 1);
    QCOMPARE(run.addonCount(AllowFalse), run.addonCount(AllowTrue));
}

// Switching the scene collection while linked: the current scene is briefly none and every
// source is made anew. Whether the listener's pass falls into that moment (the gate closes and
// opens again) or not (the new capture takes over in the same pass), the game goes on with the
// cards where the new collection shows them, and stopping closes the gate.
void ObsStudioTest::sceneCollectionSwitch()
{
    ObsStudioRun run(QStringLiteral("collections"));
    ObsStudioRun::Options options;
    options.collections = {
        ObsStudioRun::collection(QStringLiteral("First"), QStringLiteral("Live"),
                                 {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75)})}),
        ObsStudioRun::collection(QStringLiteral("Second"), QStringLiteral("Other live"),
                                 {gameSource(QStringLiteral("Game again")),
                                  scene(QStringLiteral("Other live"), {item(QStringLiteral("Game again"), 1, 960, 0, 0.5)})})};
    const QString addon = run.addonLogFile();
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), waitText(addon, AllowTrue, 1),
                    waitPackets(run.packetFolder(), 0x11, 2), act(QStringLiteral("collection"), {{QStringLiteral("name"), QStringLiteral("Second")}}),
                    waitEvent(QStringLiteral("sceneCollectionChanged")), waitPackets(run.packetFolder(), 0x2F),
                    act(QStringLiteral("placement"), {{QStringLiteral("source"), QStringLiteral("Game again")}, {QStringLiteral("label"), QStringLiteral("second")}}),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    waitText(addon, AllowFalse, 1), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const int opened = run.addonCount(AllowTrue);
    QVERIFY2(opened == 1 || opened == 2, qPrintable(QString::fromUtf8(run.addonOutput)));
    QCOMPARE(run.addonCount(AllowFalse), opened);
    QVERIFY(run.addonOutput.lastIndexOf(AllowFalse.toUtf8()) > run.addonOutput.lastIndexOf(AllowTrue.toUtf8()));
    expectLastCardsWhereShown(gamePackets(run.packets),
                              run.result.value(QStringLiteral("placements")).toObject().value(QStringLiteral("second")).toObject());
}

// OBS told to go live as it starts (a streamer's "start streaming on launch"): the broadcast
// comes with no plan step, and the whole game flows. (OBS 29 starts that stream just after
// "finished loading"; were it earlier, the host would read OBS's streaming state as it loads
// the module.)
void ObsStudioTest::liveFromTheStart()
{
    ObsStudioRun run(QStringLiteral("startstreaming"));
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(QStringLiteral("Early"), QStringLiteral("Live"),
                                                    {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75)})})};
    options.obsArguments = QStringList {QStringLiteral("--startstreaming")};
    // No status service in the settings, the plug-in's default: stock OBS Studio has no platform
    // behind it, and the module sends nothing (the run's own service, which OBS's environment
    // names too, hears nothing); the dock says the reports are off.
    options.reportToRunsService = false;
    options.plan = {waitPackets(run.packetFolder(), 0x2F), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    waitText(run.addonLogFile(), AllowFalse), readTexts(DockName, QStringLiteral("dock")), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    QCOMPARE(run.addonCount(AllowTrue), 1);
    QCOMPARE(run.addonCount(AllowFalse), 1);
    expectSampleInOrder(gamePackets(run.packets));
    QCOMPARE(run.statusReports, QList<QByteArray>());
    QCOMPARE(run.outputLines(QStringLiteral("[gamehandler-obs] [GameHandlerModule] status reports are off: the host names no status service")).size(), 1);
    const QStringList unsent = run.outputLines(QStringLiteral("[gamehandler-obs] pluginStatusRequest: status reports are off, not sent: isOpen="));
    QVERIFY2(unsent.size() == 2 && unsent.at(0).endsWith(QLatin1String("isOpen=true&roomId=123456&type=hearthstone")), qPrintable(run.describe()));
    for (const QString& sent : {QStringLiteral("hearthStone response data"), QStringLiteral("NetworkError"), QStringLiteral("error URL")})
        QVERIFY2(run.outputLines(sent).isEmpty(), qPrintable(run.outputLines(sent).join(QLatin1Char('\n'))));
    QCOMPARE(run.result.value(QStringLiteral("texts")).toObject().value(QStringLiteral("dock")).toObject().value(QStringLiteral("reportValue")).toString(),
             QStringLiteral("off: no status service address (Tools, Game Handler Settings)"));
}

// OBS closing while the module is linked and live: a clean exit, the module's threads joined and
// its closing packets pushed before libobs goes, and no libobs allocation left beyond what OBS
// leaves without the plug-in.
void ObsStudioTest::closeWhileLinked()
{
    const QJsonArray sources {gameSource(), addonSource(),
                              scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75),
                                                             item(QStringLiteral("Deck tracker"), 2, 1600, 180, 0.5)})};
    ObsStudioRun baseline(QStringLiteral("baseline"));
    ObsStudioRun::Options quiet;
    quiet.collections = {ObsStudioRun::collection(QStringLiteral("Closing"), QStringLiteral("Live"), sources)};
    quiet.withHost = false;
    quiet.withAddon = false;
    quiet.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), pause(1000), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(baseline.run(quiet, &error), qPrintable(error));
    expectCleanExit(baseline);
    const int baselineLeaks = baseline.leakCount();
    QVERIFY2(baselineLeaks >= 0, qPrintable(baseline.describe()));

    ObsStudioRun run(QStringLiteral("closing"));
    ObsStudioRun::Options options = quiet;
    options.withHost = true;
    options.withAddon = true;
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    waitPackets(run.packetFolder(), 0x11, 3), act(QStringLiteral("quit"))};
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    QVERIFY(run.result.value(QStringLiteral("streamingAtExit")).toBool());
    QVERIFY2(!run.outputLines(QStringLiteral("[gamehandler-obs] unloaded the module")).isEmpty(), qPrintable(run.describe()));
    // The broadcast ended with OBS: the add-on heard the gate close, then the link ended with the
    // module, not before it.
    QCOMPARE(run.addonCount(AllowFalse), 1);
    QCOMPARE(run.addonCount(QStringLiteral("connection closed")), 1);
    QVERIFY(run.addonOutput.indexOf(AllowFalse.toUtf8()) < run.addonOutput.indexOf("connection closed"));
    QVERIFY(run.packets.size() >= 2);
    QCOMPARE(PacketCodec::decodeStreamPacket(run.packets.at(run.packets.size() - 2)).type, quint8(0x30));
    QCOMPARE(PacketCodec::decodeStreamPacket(run.packets.last()).type, quint8(0x31));
    QVERIFY2(run.leakCount() >= 0 && run.leakCount() <= baselineLeaks,
             qPrintable(QStringLiteral("memory leaks: %1 with the module, %2 without").arg(run.leakCount()).arg(baselineLeaks)));
    qInfo().noquote() << QStringLiteral("OBS's memory leaks at exit: %1 with the module linked, %2 without the plug-in")
                             .arg(run.leakCount()).arg(baselineLeaks);
}

void ObsStudioTest::withoutAddonOrRoom_data()
{
    using Settings = ObsStudioRun::Options::Settings;
    QTest::addColumn<bool>("withAddon");
    QTest::addColumn<int>("settings");
    QTest::addColumn<int>("roomId");
    QTest::addColumn<QString>("pluginWarning"); // at the start, in the log and on the dock
    QTest::addColumn<QString>("liveWarning");   // once live for a few seconds
    const QString noAddon = QStringLiteral("[gamehandler-obs] live, but the add-on was not found: no announcement \"ghm-obs-");
    const QString noRoom = QStringLiteral("[gamehandler-obs] live without a room: the add-on is not looked for");
    QTest::newRow("no add-on") << false << int(Settings::Written) << 123456 << QString() << noAddon;
    QTest::newRow("room 0") << true << int(Settings::Written) << 0 << QString() << noRoom;
    QTest::newRow("no settings file") << true << int(Settings::Missing) << 0
                                      << QStringLiteral("[gamehandler-obs] settings: no settings file at @settings@") << noRoom;
    QTest::newRow("unreadable settings") << true << int(Settings::Unreadable) << 0
                                         << QStringLiteral("[gamehandler-obs] settings: @settings@ is not a JSON object") << noRoom;
    QTest::newRow("unknown key") << true << int(Settings::UnknownKey) << 0
                                 << QStringLiteral("[gamehandler-obs] settings: @settings@: unknown key \"roomID\"") << noRoom;
    QTest::newRow("relative packet folder") << true << int(Settings::RelativeFolder) << 0
                                            << QStringLiteral("[gamehandler-obs] settings: @settings@: \"packetFolder\" \"packets\" is not a "
                                                              "full folder path; the default folder is used")
                                            << noRoom;
}

// Nothing to link to, or no room to look for one in: nothing is sent, the add-on is never
// reached, and the log holds the plug-in's own lines only: what is wrong with the settings at the
// start, and, once live, that there is no room or no add-on. The dock says the same.
void ObsStudioTest::withoutAddonOrRoom()
{
    QFETCH(bool, withAddon);
    QFETCH(int, settings);
    QFETCH(int, roomId);
    QFETCH(QString, pluginWarning);
    QFETCH(QString, liveWarning);
    ObsStudioRun run(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    pluginWarning.replace(QStringLiteral("@settings@"), run.settingsFile());
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Idle"), QStringLiteral("Live"), {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1)})})};
    options.withAddon = withAddon;
    options.settings = ObsStudioRun::Options::Settings(settings);
    options.roomId = roomId;
    const QString liveText = liveWarning.mid(liveWarning.indexOf(QLatin1String("] ")) + 2);
    options.plan = {readTexts(DockName, QStringLiteral("start")),
                    act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    dockLabel(QStringLiteral("problemValue"), liveText), pause(1500),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    // A session without packets leaves no packet file, in the folder named or the default one
    // (the relative folder would be the first: OBS runs in the run's folder).
    QVERIFY2(run.packetFile().isEmpty(), qPrintable(QStringLiteral("session packet file \"%1\"").arg(run.packetFile())));
    for (const QString& folder : {run.packetFolder(), run.defaultPacketFolder()})
        QVERIFY2(SessionPacketFile::newestIn(folder).isEmpty(), qPrintable(folder));
    QVERIFY2(run.packets.isEmpty(), qPrintable(QStringLiteral("%1 packets sent").arg(run.packets.size())));
    QCOMPARE(run.addonCount(QStringLiteral("connected from")), 0);
    expectNoModuleLines(run);
    QCOMPARE(run.outputLines(QStringLiteral("[gamehandler-obs] loaded gameHandlerModule")).size(), 1);
    QCOMPARE(run.outputLines(QStringLiteral("[gamehandler-obs] signing")), QStringList());
    QStringList warnings = run.outputLines(QStringLiteral("warning: [gamehandler-obs]"));
    // Without settings the packet server takes the default port, which a run beside this one may
    // hold already; the plug-in then says so and goes on without it.
    const QStringList portTaken = warnings.filter(QStringLiteral("push: no WebSocket on port 4479: "));
    if (options.settings != ObsStudioRun::Options::Settings::Written)
        warnings = warnings.filter(QRegularExpression(QStringLiteral("^(?!.*push: no WebSocket on port 4479: )")));
    QStringList expected;
    if (!pluginWarning.isEmpty())
        expected.append(pluginWarning);
    expected.append(liveWarning);
    QVERIFY2(warnings.size() == expected.size(), qPrintable(warnings.join(QLatin1Char('\n'))));
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(warnings.at(i).contains(expected.at(i)), qPrintable(warnings.join(QLatin1Char('\n'))));
    // The dock showed the settings' problem from the start (unless the taken port came after it).
    const QJsonObject start = run.result.value(QStringLiteral("texts")).toObject().value(QStringLiteral("start")).toObject();
    const QString shown = start.value(QStringLiteral("problemValue")).toString();
    if (pluginWarning.isEmpty())
        QCOMPARE(shown, QStringLiteral("none"));
    else if (portTaken.isEmpty())
        QVERIFY2(shown.contains(QStringLiteral(": ") + pluginWarning.mid(QStringLiteral("[gamehandler-obs] ").size())), qPrintable(shown));
}

void ObsStudioTest::installedPackage_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<bool>("both");
    QTest::newRow("deb, system-wide") << true << false;
    QTest::newRow("tarball, per user") << false << false;
    // Both installed: OBS loads both copies into one process; the first it finds (the folder
    // named in OBS_PLUGINS_PATH comes before the user's) runs, and the other stays out.
    QTest::newRow("both") << true << true;
}

// The built packages as a streamer installs them, with nothing of the build tree: the .deb
// unpacked into a root of its own and named to OBS as its plug-in folder; the tarball unpacked
// into the user's OBS plug-in folder. OBS finds the plug-in and its locale, the plug-in finds the
// module library in the package's layout, and the module links to the add-on and goes live.
void ObsStudioTest::installedPackage()
{
    QFETCH(bool, systemWide);
    QFETCH(bool, both);
    const QString packageDir = qEnvironmentVariable("GHM_PACKAGE_DIR");
    if (packageDir.isEmpty())
        QSKIP("no package folder given (GHM_PACKAGE_DIR; the CTest entry builds the packages first)");
    const QString pattern = systemWide ? QStringLiteral("gamehandler-obs_*.deb") : QStringLiteral("gamehandler-obs-*-per-user.tar.gz");
    const QFileInfoList packages = QDir(packageDir).entryInfoList({pattern}, QDir::Files, QDir::Time);
    QVERIFY2(!packages.isEmpty(), qPrintable(QStringLiteral("no %1 in %2").arg(pattern, packageDir)));

    ObsStudioRun run(QStringLiteral("package"));
    ObsStudioRun::Options options;
    options.withHost = false; // not the build tree's copy
    QString root = run.path(QStringLiteral("root"));
    QString pluginFolder = root + QStringLiteral("/usr/lib/x86_64-linux-gnu/obs-plugins");
    QString moduleLibrary = pluginFolder + QStringLiteral("/gamehandler-obs/libGameHandlerModule.so");
    QString locale = root + QStringLiteral("/usr/share/obs/obs-plugins/gamehandler-obs/locale/en-US.ini");
    if (!systemWide) {
        root = run.path(QStringLiteral("config/obs-studio/plugins")); // $XDG_CONFIG_HOME of the run
        pluginFolder = root + QStringLiteral("/gamehandler-obs/bin/64bit");
        moduleLibrary = pluginFolder + QStringLiteral("/libGameHandlerModule.so");
        locale = root + QStringLiteral("/gamehandler-obs/data/locale/en-US.ini");
    }
    QDir().mkpath(root);
    QProcess unpack;
    if (systemWide)
        unpack.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), packages.first().absoluteFilePath(), root});
    else
        unpack.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), packages.first().absoluteFilePath(), QStringLiteral("-C"), root});
    QVERIFY2(unpack.waitForFinished(60000) && unpack.exitCode() == 0, unpack.readAllStandardError().constData());
    for (const QString& file : {pluginFolder + QStringLiteral("/gamehandler-obs.so"), moduleLibrary, locale})
        QVERIFY2(QFile::exists(file), qPrintable(QStringLiteral("%1 is not in the package").arg(file)));
    const QString systemPlugin = pluginFolder + QStringLiteral("/gamehandler-obs.so");
    QString userPlugin;
    if (both) {
        const QFileInfoList tarballs =
            QDir(packageDir).entryInfoList({QStringLiteral("gamehandler-obs-*-per-user.tar.gz")}, QDir::Files, QDir::Time);
        QVERIFY2(!tarballs.isEmpty(), qPrintable(QStringLiteral("no per-user tarball in %1").arg(packageDir)));
        const QString userRoot = run.path(QStringLiteral("config/obs-studio/plugins"));
        QDir().mkpath(userRoot);
        QProcess untar;
        untar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), tarballs.first().absoluteFilePath(), QStringLiteral("-C"), userRoot});
        QVERIFY2(untar.waitForFinished(60000) && untar.exitCode() == 0, untar.readAllStandardError().constData());
        userPlugin = userRoot + QStringLiteral("/gamehandler-obs/bin/64bit/gamehandler-obs.so");
        QVERIFY2(QFile::exists(userPlugin), qPrintable(QStringLiteral("%1 is not in the package").arg(userPlugin)));
    }

    if (systemWide)
        options.environment = {{QStringLiteral("OBS_PLUGINS_PATH"), pluginFolder},
                               {QStringLiteral("OBS_PLUGINS_DATA_PATH"), root + QStringLiteral("/usr/share/obs/obs-plugins")}};
    options.collections = {ObsStudioRun::collection(QStringLiteral("Installed"), QStringLiteral("Live"),
                                                    {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75)})})};
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    waitText(run.addonLogFile(), AllowTrue), waitPackets(run.packetFolder(), 0x11),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const QStringList loaded = run.outputLines(QStringLiteral("[gamehandler-obs] loaded gameHandlerModule"));
    QVERIFY2(loaded.size() == 1 && loaded.first().contains(moduleLibrary), qPrintable(run.describe()));
    const QStringList stayedOut = run.outputLines(QStringLiteral("[gamehandler-obs] another copy of the plug-in is loaded already"));
    if (both)
        QVERIFY2(stayedOut.size() == 1 && stayedOut.first().endsWith(QStringLiteral("from %1; this copy, %2, stays out (remove one of them)")
                                                                          .arg(systemPlugin, userPlugin)),
                 qPrintable(run.describe()));
    else
        QVERIFY2(stayedOut.isEmpty(), qPrintable(run.describe()));
    // The locale came from the package's data folder.
    QVERIFY2(run.outputLines(QStringLiteral("text for module: 'gamehandler-obs'")).isEmpty(), qPrintable(run.describe()));
    QVERIFY2(run.addonCount(QStringLiteral("connected from")) >= 1, run.addonOutput.constData());
    QCOMPARE(run.addonCount(AllowTrue), 1);
    QVERIFY(!gamePackets(run.packets).isEmpty());
}

// The settings dialog as a streamer opens it from the Tools menu and fills it, from a start
// without room and a WebSocket on one port: wrong values are named, field by field, and nothing
// is saved; a port that another program holds fails the Apply, which names it, saves nothing and
// leaves the served port serving; right values are saved owner-only and in use at once: the new
// room finds the add-on at the next discovery pass, the new port serves the viewer, the allowed
// origins are written, the status reports go to the service named (a local stand-in, whose
// answer the dock shows), and the token stays out of OBS's log. Every field says what it is for.
void ObsStudioTest::settingsDialog()
{
    ObsStudioRun run(QStringLiteral("dialog"));
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(QStringLiteral("Dialog"), QStringLiteral("Live"),
                                                    {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75)})})};
    options.roomId = 0;
    options.reportToRunsService = false; // the dialog names a service of the test's own
    QTcpServer holder; // another program on the port the streamer tries first
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const int busy = holder.serverPort();
    options.webSocketPort = freePort();
    const int port = freePort();
    QVERIFY(options.webSocketPort > 0 && port > 0 && port != options.webSocketPort);
    options.viewer = true;
    WebServiceStub service;
    service.reason = "OK";
    service.body = "{\"code\":0}";
    QVERIFY(service.listenLocal());
    const QString token = QStringLiteral("dialog-token-5f1e");
    const QString origins = QStringLiteral("https://player.example.com\nnull");
    options.plan = {
        waitText(run.viewerFile(), QStringLiteral("connected")),
        act(QStringLiteral("menu"), {{QStringLiteral("name"), QStringLiteral("Game Handler Settings")}}), waitShown(SettingsDialogName),
        readTexts(SettingsDialogName, QStringLiteral("shown")),
        fillForm(SettingsDialogName,
                 {{QStringLiteral("roomIdLineEdit"), QStringLiteral("12a")}, {QStringLiteral("webSocketPortLineEdit"), QStringLiteral("70000")},
                  {QStringLiteral("packetFolderLineEdit"), QStringLiteral("packets")},
                  {QStringLiteral("allowedOriginsTextEdit"), QStringLiteral("https://player.example.com/watch")},
                  {QStringLiteral("statusServiceLineEdit"), QStringLiteral("http://platform.example/status")}},
                 QStringLiteral("apply"), QStringLiteral("wrong")),
        fillForm(SettingsDialogName,
                 {{QStringLiteral("roomIdLineEdit"), QStringLiteral("654321")}, {QStringLiteral("webSocketPortLineEdit"), QString::number(busy)},
                  {QStringLiteral("packetFolderLineEdit"), run.packetFolder()}, {QStringLiteral("allowedOriginsTextEdit"), QString()},
                  {QStringLiteral("statusServiceLineEdit"), QString()}},
                 QStringLiteral("apply"), QStringLiteral("busy")),
        checkText(run.settingsFile(), QStringLiteral("\"roomId\": 0"), 1),
        pause(2500), // two discovery passes, still without a room
        checkText(run.addonLogFile(), QStringLiteral("connected from"), 0),
        checkText(run.viewerFile(), QStringLiteral("connected"), 1),
        fillForm(SettingsDialogName,
                 {{QStringLiteral("roomIdLineEdit"), QStringLiteral("654321")}, {QStringLiteral("tokenLineEdit"), token},
                  {QStringLiteral("webSocketPortLineEdit"), QString::number(port)}, {QStringLiteral("packetFolderLineEdit"), run.packetFolder()},
                  {QStringLiteral("allowedOriginsTextEdit"), origins}, {QStringLiteral("statusServiceLineEdit"), service.url()}},
                 QStringLiteral("ok"), QStringLiteral("saved")),
        waitShown(SettingsDialogName, false), // OK closes it
        waitText(run.addonLogFile(), QStringLiteral("connected from"), 1),
        waitText(run.viewerFile(), QStringLiteral("connected"), 2),
        act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), waitPackets(run.packetFolder(), 0x2F),
        dockLabel(QStringLiteral("reportValue"), QStringLiteral("answered at ")),
        act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);

    const QJsonObject texts = run.result.value(QStringLiteral("texts")).toObject();
    // Each field, with its label, says what it is for, from the locale (a missing text would
    // show its key).
    const QJsonObject shown = texts.value(QStringLiteral("shown")).toObject();
    for (const QString& field : {QStringLiteral("roomId"), QStringLiteral("token"), QStringLiteral("signature"), QStringLiteral("requestTime"),
                                 QStringLiteral("status"), QStringLiteral("statusService"), QStringLiteral("packetFolder"),
                                 QStringLiteral("webSocketPort"), QStringLiteral("allowedOrigins")}) {
        const QString label = shown.value(field + QStringLiteral("Label.toolTip")).toString();
        QVERIFY2(label.size() > 40 && !label.startsWith(QLatin1String("GameHandler.")), qPrintable(field + QStringLiteral(": ") + label));
        const QString edit = field == QLatin1String("allowedOrigins") ? QStringLiteral("TextEdit") : QStringLiteral("LineEdit");
        QCOMPARE(shown.value(field + edit + QStringLiteral(".toolTip")).toString(), label);
    }
    QVERIFY(!shown.value(QStringLiteral("packetFolderBrowseButton.toolTip")).toString().isEmpty());

    const QString wrong = texts.value(QStringLiteral("wrong")).toObject().value(QStringLiteral("problemsLabel")).toString();
    for (const QString& named : {QStringLiteral("Room id: \u201c12a\u201d is not a whole number."),
                                 QStringLiteral("WebSocket port: 70000 is outside 0 to 65535."),
                                 QStringLiteral("Packet folder: \u201cpackets\u201d is not a full folder path"),
                                 QStringLiteral("Allowed origins: \u201chttps://player.example.com/watch\u201d is not a web origin"),
                                 QStringLiteral("Status service: \u201chttp://platform.example/status\u201d is not an https address")})
        QVERIFY2(wrong.contains(named), qPrintable(wrong));
    // The busy port: named with the reason, nothing saved (the room stayed 0 above), and the
    // served port went on serving its viewer.
    const QJsonObject busyTexts = texts.value(QStringLiteral("busy")).toObject();
    const QString busyMessage = busyTexts.value(QStringLiteral("problemsLabel")).toString();
    QVERIFY2(busyMessage.startsWith(QStringLiteral("WebSocket port %1 cannot be served: ").arg(busy)) && busyMessage.contains(QLatin1String("in use"))
                 && busyMessage.endsWith(QLatin1String("Nothing was saved; the WebSocket stays as it was.")),
             qPrintable(busyMessage));
    QVERIFY2(busyTexts.value(QStringLiteral("webSocketNowValue")).toString().startsWith(QStringLiteral("ws://127.0.0.1:%1, 1 viewer").arg(options.webSocketPort)),
             qPrintable(busyTexts.value(QStringLiteral("webSocketNowValue")).toString()));
    QCOMPARE(run.outputLines(QStringLiteral("warning: [gamehandler-obs] settings not saved: WebSocket port %1 cannot be served: ").arg(busy)).size(), 1);
    QCOMPARE(texts.value(QStringLiteral("saved")).toObject().value(QStringLiteral("problemsLabel")).toString(), QStringLiteral("Saved and applied."));

    QFile file(run.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(saved.value(QStringLiteral("roomId")).toInt(), 654321);
    QCOMPARE(saved.value(QStringLiteral("token")).toString(), token);
    QCOMPARE(saved.value(QStringLiteral("webSocketPort")).toInt(), port);
    QCOMPARE(saved.value(QStringLiteral("packetFolder")).toString(), run.packetFolder());
    QCOMPARE(saved.value(QStringLiteral("allowedOrigins")).toArray(), QJsonArray::fromStringList(origins.split(QLatin1Char('\n'))));
    QCOMPARE(saved.value(QStringLiteral("statusServiceUrl")).toString(), service.url());
    QCOMPARE(fileMode(run.settingsFile()), 0600);

    // The reports went to the service named, for the new room: open, then shut.
    QCOMPARE(service.requests.size(), 2);
    QCOMPARE(service.requests.at(0).body, QByteArray("isOpen=true&roomId=654321&type=hearthstone"));
    QCOMPARE(service.requests.at(1).body, QByteArray("isOpen=false&roomId=654321&type=hearthstone"));
    QVERIFY2(run.outputLines(QStringLiteral("NetworkError")).isEmpty(), qPrintable(run.describe()));
    // The viewer on the new port got the game.
    QVERIFY2(!run.outputLines(QStringLiteral("packets served on ws://127.0.0.1:%1").arg(port)).isEmpty(), qPrintable(run.describe()));
    QVERIFY2(!gamePackets(run.viewerPackets).isEmpty(), qPrintable(run.describe()));
    QVERIFY2(!run.obsOutput.contains(token.toUtf8()), "the token is in OBS's log");
}

// The dock while the add-on is linked and the game captured: found on its port and linked, the
// capture the module says it follows by name, live with the overlay sent, packets by kind behind
// their expander, the WebSocket with its viewer. The capture hidden: the dock says so and the
// overlay pauses. A colour source marked in the dock's list becomes the game's capture (the
// module adopts it and the overlay is sent again); unmarked, it is not any more.
void ObsStudioTest::statusDockLinked()
{
    ObsStudioRun run(QStringLiteral("dock-linked"));
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Docked"), QStringLiteral("Live"),
        {gameSource(), colourSource(QStringLiteral("Backdrop")),
         scene(QStringLiteral("Live"), {item(QStringLiteral("Backdrop"), 1, 0, 0, 1), item(QStringLiteral("Game"), 2, 240, 135, 0.75)})})};
    options.viewer = true;
    QJsonArray plan {dockLabel(QStringLiteral("addonValue"), QStringLiteral(", linked")),
                     dockLabel(QStringLiteral("captureValue"), QStringLiteral("Game (")),
                     waitText(run.viewerFile(), QStringLiteral("connected")),
                     dockLabel(QStringLiteral("webSocketValue"), QStringLiteral(", 1 viewer(s)")),
                     dockLabel(QStringLiteral("overlayValue"), QStringLiteral("off \u2014 not live")),
                     readTexts(DockName, QStringLiteral("linked")),
                     act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                     dockLabel(QStringLiteral("overlayValue"), QStringLiteral("sending")),
                     waitPackets(run.packetFolder(), 0x11, 3),
                     act(QStringLiteral("click"), {{QStringLiteral("object"), QStringLiteral("packetCountsToggle")}}),
                     waitLabelMatching(DockName, QStringLiteral("packetCountsValue"), QStringLiteral("Board \\(2xx modes\\): ([3-9]|\\d\\d)")),
                     readTexts(DockName, QStringLiteral("live"))};
    if (!shotsFolder().isEmpty()) {
        plan.append(grab(DockName, QDir(shotsFolder()).filePath(QStringLiteral("obs-status-dock.png")), QSize(400, 440)));
        plan.append(fillForm(SettingsDialogName, {}, QStringLiteral("apply"), QStringLiteral("shot")));
        plan.append(grab(SettingsDialogName, QDir(shotsFolder()).filePath(QStringLiteral("obs-settings-dialog.png"))));
    }
    for (const QJsonValue& step : QJsonArray {
             setVisible(QStringLiteral("Game"), false),
             dockLabel(QStringLiteral("captureValue"), QStringLiteral("none shown: Game is hidden")),
             dockLabel(QStringLiteral("overlayValue"), QStringLiteral("paused \u2014 the game capture is hidden")),
             checkItem(QStringLiteral("videoSourcesList"), QStringLiteral("Backdrop"), true),
             dockLabel(QStringLiteral("captureValue"), QStringLiteral("Backdrop (640\u00d7360, marked)")),
             dockLabel(QStringLiteral("overlayValue"), QStringLiteral("sending")),
             checkItem(QStringLiteral("videoSourcesList"), QStringLiteral("Backdrop"), false),
             dockLabel(QStringLiteral("captureValue"), QStringLiteral("none shown: Game is hidden")),
             dockLabel(QStringLiteral("overlayValue"), QStringLiteral("paused \u2014 the game capture is hidden")),
             act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))})
        plan.append(step);
    options.plan = plan;
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);

    const QJsonObject texts = run.result.value(QStringLiteral("texts")).toObject();
    const QJsonObject linked = texts.value(QStringLiteral("linked")).toObject();
    QVERIFY2(linked.value(QStringLiteral("addonValue")).toString().startsWith(QStringLiteral("found on port ")), qPrintable(QJsonDocument(linked).toJson()));
    QCOMPARE(linked.value(QStringLiteral("captureValue")).toString(), QStringLiteral("Game (1920\u00d71080)"));
    QVERIFY(linked.value(QStringLiteral("webSocketValue")).toString().startsWith(QStringLiteral("ws://127.0.0.1:")));
    QCOMPARE(linked.value(QStringLiteral("problemValue")).toString(), QStringLiteral("none"));
    QCOMPARE(linked.value(QStringLiteral("videoSourcesList")).toString(), QStringLiteral("Game\nBackdrop"));
    // Packets by kind in the streamer's words, as many of each as the packet file holds by then
    // or more; the sources in OBS's order, the topmost first.
    const QJsonObject live = texts.value(QStringLiteral("live")).toObject();
    const QString packets = live.value(QStringLiteral("packetCountsValue")).toString();
    QVERIFY2(packets.contains(QRegularExpression(QStringLiteral("^Game start \\(2xx modes\\): 1\nBoard \\(2xx modes\\): ([3-9]|\\d\\d)"))), qPrintable(packets));
    QVERIFY2(live.value(QStringLiteral("packetsValue")).toString().contains(QRegularExpression(QStringLiteral("^\\d+$"))), qPrintable(QJsonDocument(live).toJson()));
    QCOMPARE(live.value(QStringLiteral("overlayValue")).toString(), QStringLiteral("sending"));
    // The module's own word on the capture it followed, which the dock showed.
    for (const QString& followed : {QStringLiteral("\"Game\""), QStringLiteral("none"), QStringLiteral("\"Backdrop\"")})
        QVERIFY2(!run.outputLines(QStringLiteral("GameDataHandler::capture followed: ") + followed).isEmpty(), qPrintable(run.describe()));
    // The mark went on and off through libobs's private settings; the module followed it.
    QCOMPARE(run.outputLines(QStringLiteral("[gamehandler-obs] \"Backdrop\" marked as the capture of the game")).size(), 1);
    QCOMPARE(run.outputLines(QStringLiteral("[gamehandler-obs] \"Backdrop\" no longer marked")).size(), 1);
    QCOMPARE(run.addonCount(AllowTrue), 2);
    QVERIFY2(run.outputLines(QStringLiteral("warning: [gamehandler-obs]")).isEmpty(), qPrintable(run.describe()));
}

// What used to pass in silence, said in OBS's log and on the dock as a current problem with the
// time it began: live with a capture of the game that has no size (here an image source marked as
// the game's capture that has no picture yet; OBS's own window capture is the same on a machine
// without a GPU), the add-on not found while live, and live for 10 s with no capture of the game in
// the program scene. Each lasts while its cause does and is said again each time it comes back:
// the capture lost twice is warned of twice.
void ObsStudioTest::statusDockWarnings()
{
    ObsStudioRun run(QStringLiteral("dock-warnings"));
    ObsStudioRun::Options options;
    options.withAddon = false;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Warned"), QStringLiteral("Live"),
        {markedAsGame(emptyImageSource(QStringLiteral("Game window"))), colourSource(QStringLiteral("Backdrop")),
         scene(QStringLiteral("Live"), {item(QStringLiteral("Game window"), 1, 0, 0, 1)}),
         scene(QStringLiteral("Away"), {item(QStringLiteral("Backdrop"), 1, 0, 0, 1)})})};
    const QString noSize = QStringLiteral("live, but the capture of the game \"Game window\" has no size yet");
    const QString noAddon = QStringLiteral("live, but the add-on was not found: no announcement \"ghm-obs-");
    const QString noCapture = QStringLiteral("live for 10 s with no capture of the game in the program scene (none in the program scene)");
    const QString withoutNoCapture = QStringLiteral("^(?![\\s\\S]*live for 10 s)");
    const QString withoutNoSize = QStringLiteral("^(?![\\s\\S]*has no size yet)");
    const QJsonObject away = act(QStringLiteral("scene"), {{QStringLiteral("name"), QStringLiteral("Away")}});
    const QJsonObject back = act(QStringLiteral("scene"), {{QStringLiteral("name"), QStringLiteral("Live")}});
    options.plan = {dockLabel(QStringLiteral("addonValue"), QStringLiteral("not found (no announcement ghm-obs-")),
                    followedLine(QStringLiteral("Game window")),
                    dockLabel(QStringLiteral("captureValue"), QStringLiteral("Game window has no size yet")),
                    act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    dockLabel(QStringLiteral("problemValue"), noSize),
                    dockLabel(QStringLiteral("problemValue"), noAddon),
                    readTexts(DockName, QStringLiteral("warned")),
                    away, followedLine(QStringLiteral("none")),
                    dockLabel(QStringLiteral("captureValue"), QStringLiteral("none in the program scene")),
                    waitLabelMatching(DockName, QStringLiteral("problemValue"), withoutNoSize),
                    dockLabel(QStringLiteral("problemValue"), noCapture, 30000),
                    pause(1500), // a few more passes: nothing is said twice while it lasts
                    back, followedLine(QStringLiteral("Game window")),
                    waitLabelMatching(DockName, QStringLiteral("problemValue"), withoutNoCapture),
                    away, followedLine(QStringLiteral("none")),
                    dockLabel(QStringLiteral("problemValue"), noCapture, 30000),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    // Not live: none of them is a problem any more.
                    dockLabel(QStringLiteral("problemValue"), QStringLiteral("none")),
                    act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    QVERIFY2(run.outputLines(QStringLiteral("warning: [gamehandler-obs] ") + noSize).size() == 2, qPrintable(run.describe()));
    QVERIFY2(run.outputLines(QStringLiteral("warning: [gamehandler-obs] ") + noAddon).size() == 1, qPrintable(run.describe()));
    QVERIFY2(run.outputLines(QStringLiteral("warning: [gamehandler-obs] ") + noCapture).size() == 2, qPrintable(run.describe()));
    // Each problem on a line of its own with the time it began.
    const QString warned = run.result.value(QStringLiteral("texts")).toObject().value(QStringLiteral("warned")).toObject()
                               .value(QStringLiteral("problemValue")).toString();
    const QStringList lines = warned.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() == 2 && lines.at(0).contains(QRegularExpression(QStringLiteral("^since \\d\\d:\\d\\d:\\d\\d: live, but the capture")))
                 && lines.at(1).contains(QRegularExpression(QStringLiteral("^since \\d\\d:\\d\\d:\\d\\d: live, but the add-on was not found"))),
             qPrintable(warned));
}

// The ticked capture and a capture of the game's window both hidden: the dock names the ticked
// one, the capture the streamer chose, and says the overlay is paused for it.
void ObsStudioTest::statusDockHiddenTickedCapture()
{
    ObsStudioRun run(QStringLiteral("dock-hidden"));
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Hidden"), QStringLiteral("Live"),
        {gameSource(), markedAsGame(colourSource(QStringLiteral("Screen Capture"))),
         scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1), item(QStringLiteral("Screen Capture"), 2, 0, 0, 1)})})};
    options.plan = {dockLabel(QStringLiteral("addonValue"), QStringLiteral(", linked")),
                    dockLabel(QStringLiteral("captureValue"), QStringLiteral("Screen Capture (")),
                    act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    dockLabel(QStringLiteral("overlayValue"), QStringLiteral("sending")),
                    setVisible(QStringLiteral("Screen Capture"), false), setVisible(QStringLiteral("Game"), false),
                    dockLabel(QStringLiteral("overlayValue"), QStringLiteral("paused")),
                    pause(1000),
                    readTexts(DockName, QStringLiteral("hidden")),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const QJsonObject hidden = run.result.value(QStringLiteral("texts")).toObject().value(QStringLiteral("hidden")).toObject();
    QCOMPARE(hidden.value(QStringLiteral("captureValue")).toString(), QStringLiteral("none shown: Screen Capture is hidden"));
    QCOMPARE(hidden.value(QStringLiteral("overlayValue")).toString(), QStringLiteral("paused \u2014 the game capture is hidden"));
}

// Problems gone when their cause is: the settings file's once the dialog has saved settings, the
// taken port's once a port that can be served is saved, the add-on's once it is there and linked.
void ObsStudioTest::statusDockProblemsClear()
{
    ObsStudioRun run(QStringLiteral("dock-problems"));
    QTcpServer taken; // another program on the settings' port
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    ObsStudioRun::Options options;
    options.settings = ObsStudioRun::Options::Settings::UnknownKey;
    options.webSocketPort = taken.serverPort();
    options.withAddon = false;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Problems"), QStringLiteral("Live"), {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1)})})};
    const QString noPort = QStringLiteral("no WebSocket on port %1").arg(taken.serverPort());
    const QString noAddon = QStringLiteral("the add-on was not found");
    options.plan = {dockLabel(QStringLiteral("problemValue"), QStringLiteral("unknown key \"roomID\"")),
                    dockLabel(QStringLiteral("problemValue"), noPort),
                    act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    dockLabel(QStringLiteral("problemValue"), noAddon),
                    readTexts(DockName, QStringLiteral("before")),
                    act(QStringLiteral("mark"), {{QStringLiteral("name"), QStringLiteral("start the add-on")}}),
                    dockLabel(QStringLiteral("addonValue"), QStringLiteral(", linked")),
                    waitLabelMatching(DockName, QStringLiteral("problemValue"), QStringLiteral("^(?![\\s\\S]*%1)").arg(noAddon)),
                    // The dock's own way to the settings.
                    act(QStringLiteral("click"), {{QStringLiteral("object"), QStringLiteral("statusSettingsButton")}}),
                    waitShown(SettingsDialogName),
                    fillForm(SettingsDialogName, {{QStringLiteral("webSocketPortLineEdit"), QStringLiteral("0")}}, QStringLiteral("apply"), QStringLiteral("saved")),
                    dockLabel(QStringLiteral("problemValue"), QStringLiteral("none")),
                    readTexts(DockName, QStringLiteral("after")),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))};
    // The add-on starts once the dock has said it is missing.
    QTimer driver;
    options.whileRunning = [&](QProcess&, QProcess& addon) {
        driver.setInterval(200);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QFile progress(run.progressFile());
            if (addon.state() != QProcess::NotRunning || !progress.open(QIODevice::ReadOnly) || !progress.readAll().contains("start the add-on"))
                return;
            driver.stop();
            addon.start(QStringLiteral(GHM_ADDON_SIM), {QStringLiteral("--sample"), run.path(QStringLiteral("game.jsonl"))});
        });
        driver.start();
    };
    QString error;
    const bool ran = run.run(options, &error);
    driver.stop();
    QVERIFY2(ran, qPrintable(error));
    expectCleanExit(run);
    const QJsonObject texts = run.result.value(QStringLiteral("texts")).toObject();
    const QString before = texts.value(QStringLiteral("before")).toObject().value(QStringLiteral("problemValue")).toString();
    QVERIFY2(before.split(QLatin1Char('\n')).size() == 3, qPrintable(before));
    QCOMPARE(texts.value(QStringLiteral("after")).toObject().value(QStringLiteral("problemValue")).toString(), QStringLiteral("none"));
}

void ObsStudioTest::statusDockAfterRestart_data()
{
    QTest::addColumn<bool>("floating");
    QTest::addColumn<bool>("visible");
    QTest::newRow("floating where the streamer put it") << true << true;
    QTest::newRow("docked beside the preview") << false << true;
    QTest::newRow("closed") << true << false;
}

// The dock as OBS's own docks: where the streamer left it, docked or floating, shown or closed,
// it is again after OBS starts anew. Shown at its first size, no row is cut short.
void ObsStudioTest::statusDockAfterRestart()
{
    QFETCH(bool, floating);
    QFETCH(bool, visible);
    ObsStudioRun run(QStringLiteral("dock-restart"));
    ObsStudioRun::Options options;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Restarted"), QStringLiteral("Live"), {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1)})})};
    QJsonObject placed {{QStringLiteral("object"), DockName}, {QStringLiteral("visible"), visible}, {QStringLiteral("floating"), floating}};
    if (floating) {
        placed[QStringLiteral("x")] = 140;
        placed[QStringLiteral("y")] = 110;
        placed[QStringLiteral("width")] = 470;
        placed[QStringLiteral("height")] = 640;
    }
    options.plan = {dockLabel(QStringLiteral("addonValue"), QStringLiteral(", linked")),
                    act(QStringLiteral("readWidget"), {{QStringLiteral("object"), DockName}, {QStringLiteral("label"), QStringLiteral("new")}}),
                    act(QStringLiteral("dock"), {{QStringLiteral("object"), DockName}, {QStringLiteral("visible"), true}}),
                    pause(500),
                    act(QStringLiteral("readWidget"), {{QStringLiteral("object"), DockName}, {QStringLiteral("label"), QStringLiteral("first")}}),
                    act(QStringLiteral("dock"), placed), pause(800),
                    act(QStringLiteral("readWidget"), {{QStringLiteral("object"), DockName}, {QStringLiteral("label"), QStringLiteral("left")}}),
                    act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const QJsonObject widgets = run.result.value(QStringLiteral("widgets")).toObject();
    // A new dock: floating and closed until the streamer opens it; then every row whole.
    QCOMPARE(widgets.value(QStringLiteral("new")).toObject().value(QStringLiteral("visible")).toBool(), false);
    const QJsonObject first = widgets.value(QStringLiteral("first")).toObject();
    QVERIFY2(first.value(QStringLiteral("visible")).toBool() && first.value(QStringLiteral("floating")).toBool(), qPrintable(QJsonDocument(first).toJson()));
    QVERIFY2(first.value(QStringLiteral("cut")).toArray().isEmpty(), qPrintable(QJsonDocument(first).toJson()));
    const QJsonObject left = widgets.value(QStringLiteral("left")).toObject();
    QCOMPARE(left.value(QStringLiteral("visible")).toBool(), visible);
    QCOMPARE(left.value(QStringLiteral("floating")).toBool(), floating);

    // OBS again, with the state it saved at its exit.
    options.plan = {dockLabel(QStringLiteral("addonValue"), QStringLiteral(", linked")), pause(800),
                    act(QStringLiteral("readWidget"), {{QStringLiteral("object"), DockName}, {QStringLiteral("label"), QStringLiteral("again")}}),
                    act(QStringLiteral("quit"))};
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const QJsonObject again = run.result.value(QStringLiteral("widgets")).toObject().value(QStringLiteral("again")).toObject();
    for (const QString& key : {QStringLiteral("visible"), QStringLiteral("floating"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                               QStringLiteral("height")})
        QVERIFY2(again.value(key) == left.value(key),
                 qPrintable(QStringLiteral("%1: before %2, after %3").arg(key, QString::fromUtf8(QJsonDocument(left).toJson()),
                                                                          QString::fromUtf8(QJsonDocument(again).toJson()))));
    if (visible)
        QVERIFY2(again.value(QStringLiteral("cut")).toArray().isEmpty(), qPrintable(QJsonDocument(again).toJson()));
}

// The Wine prefix the game's runs copy, made once a build (a CTest fixture of theirs).
void ObsStudioTest::winePrefix()
{
    if (!QFileInfo(QStringLiteral("/usr/lib/wine/wine64")).isExecutable())
        QSKIP("no Wine (scripts/setup.sh installs wine64): the runs of the game under Wine skip too");
    QString error;
    QVERIFY2(WineGame::makePrefix(&error), qPrintable(error));
}

// OBS's own Window Capture of the game running under Wine, the window chosen from the capture's
// own list as a streamer picks it: the module takes it for the game's capture by its window
// class, the gate opens and the dock names it. Without a GPU the capture draws nothing and has no
// size, which the dock and OBS's log say.
void ObsStudioTest::linuxWindowCapture()
{
    const QString unavailable = WineGame::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    ObsStudioRun run(QStringLiteral("xcomposite"));
    ObsStudioRun::Options options;
    // A window of its own beside OBS's, under a window manager, as on a streamer's desktop.
    options.samplePath = run.path(QStringLiteral("sample.jsonl"));
    QVERIFY(writeFittedSample(QStringLiteral(GHM_SAMPLE_FILE), options.samplePath, QSize(1280, 720)));
    options.privateScreen = QSize(1600, 1000);
    options.windowManager = true;
    options.wineGame = ObsStudioRun::Options::Game::Window;
    options.collections = {ObsStudioRun::collection(QStringLiteral("Desktop"), QStringLiteral("Live"), {scene(QStringLiteral("Live"), {})})};
    const QString addon = run.addonLogFile();
    options.plan = {act(QStringLiteral("windowCapture"), {{QStringLiteral("name"), QStringLiteral("Game")}, {QStringLiteral("match"), QStringLiteral("Hearthstone")}}),
                    dockLabel(QStringLiteral("captureValue"), QStringLiteral("Game ")),
                    act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), waitText(addon, AllowTrue),
                    dockLabel(QStringLiteral("overlayValue"), QStringLiteral("sending")),
                    waitPackets(run.packetFolder(), 0x11), act(QStringLiteral("size"), {{QStringLiteral("source"), QStringLiteral("Game")}}),
                    readTexts(DockName, QStringLiteral("live")),
                    act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), waitText(addon, AllowFalse),
                    act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    const QJsonObject capture = run.result.value(QStringLiteral("captures")).toObject().value(QStringLiteral("Game")).toObject();
    // OBS's own list item: "<window id>\r\n<title>\r\n<class>", the class Wine's name for the program.
    const QStringList parts = capture.value(QStringLiteral("setting")).toString().split(QStringLiteral("\r\n"));
    QVERIFY2(parts.size() == 3 && parts.at(1) == QLatin1String("Hearthstone") && parts.at(2) == QLatin1String("hearthstone.exe"),
             qPrintable(QString::fromUtf8(QJsonDocument(capture).toJson())));
    QCOMPARE(run.outputLines(QStringLiteral("Hearthstone is added, name is hearthstone.exe, name2 is Game")).size(), 1);
    QCOMPARE(run.addonCount(AllowTrue), 1);
    QCOMPARE(run.addonCount(AllowFalse), 1);
    // The dock names the capture; without a size it says so, and so does OBS's log, once.
    const QJsonObject size = capture.value(QStringLiteral("size")).toObject();
    const int width = size.value(QStringLiteral("width")).toInt();
    const QString shown = run.result.value(QStringLiteral("texts")).toObject().value(QStringLiteral("live")).toObject()
                              .value(QStringLiteral("captureValue")).toString();
    const QStringList noSize = run.outputLines(QStringLiteral("warning: [gamehandler-obs] live, but the capture of the game \"Game\" has no size yet"));
    if (width == 0) {
        QCOMPARE(shown, QStringLiteral("Game has no size yet"));
        QVERIFY2(noSize.size() == 1, qPrintable(run.describe()));
    } else {
        QCOMPARE(shown, QStringLiteral("Game (%1\u00d7%2)").arg(width).arg(size.value(QStringLiteral("height")).toInt()));
        QVERIFY2(noSize.isEmpty(), qPrintable(noSize.join(QLatin1Char('\n'))));
    }
    qInfo().noquote() << QStringLiteral("OBS's Window Capture of the game is %1x%2 here%3")
                             .arg(size.value(QStringLiteral("width")).toInt()).arg(size.value(QStringLiteral("height")).toInt())
                             .arg(size.value(QStringLiteral("width")).toInt() == 0
                                      ? QStringLiteral(" (no GPU: Xcomposite cannot import the window's pixmap)") : QString());
}

// OBS's own Screen Capture of the game filling the screen, marked as the game's capture in the
// dock's list of video sources: the gate opens, every packet's cards lie where libobs draws them, and on the
// frames OBS rendered every card's pixels are where the draw transform puts them and inside the
// rectangle the viewers received. Taking the mark off while live closes the gate.
void ObsStudioTest::markedScreenCapture()
{
    const QString unavailable = WineGame::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    ObsStudioRun run(QStringLiteral("xshm"));
    ObsStudioRun::Options options;
    // The game's screen is its own: OBS's window, on the shared display, never covers the game.
    options.privateScreen = QSize(1920, 1080);
    options.obsOnPrivateScreen = false;
    options.wineGame = ObsStudioRun::Options::Game::FillingTheScreen;
    options.collections = {ObsStudioRun::collection(
        QStringLiteral("Screen"), QStringLiteral("Live"),
        {screenSource(QStringLiteral("Screen")), scene(QStringLiteral("Live"), {item(QStringLiteral("Screen"), 1, 240, 135, 0.75)})})};
    const QString addon = run.addonLogFile();
    const QString frames = run.framesFolder() + QStringLiteral("/frames.jsonl");
    // The test plug-in keeps a frame of each packet's message as it follows them, behind the game.
    QJsonObject lastFrameKept = waitText(frames, QStringLiteral("\"type\":47"));
    lastFrameKept[QStringLiteral("timeoutMs")] = 120000;
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), pause(2500),
                    checkText(addon, AllowTrue, 0),
                    checkItem(QStringLiteral("videoSourcesList"), QStringLiteral("Screen"), true),
                    waitText(addon, AllowTrue), waitPackets(run.packetFolder(), 0x2F),
                    lastFrameKept,
                    act(QStringLiteral("placement"), {{QStringLiteral("source"), QStringLiteral("Screen")}, {QStringLiteral("label"), QStringLiteral("live")}}),
                    checkItem(QStringLiteral("videoSourcesList"), QStringLiteral("Screen"), false),
                    waitText(addon, AllowFalse), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    expectCleanExit(run);
    QCOMPARE(run.addonCount(AllowTrue), 1);
    QCOMPARE(run.addonCount(AllowFalse), 1);
    QCOMPARE(run.outputLines(QStringLiteral("hearthStone name changed, name is Hearthstone.exe, name2 is Screen")).size(), 1);
    QCOMPARE(run.outputLines(QStringLiteral("hearthStone no longer shown, name is , name2 is Screen")).size(), 1);
    QCOMPARE(run.outputLines(QStringLiteral("[gamehandler-obs] \"Screen\" marked as the capture of the game")).size(), 1);
    const QList<PacketCodec::StreamPacket> packets = gamePackets(run.packets);
    expectSampleInOrder(packets);
    const QJsonObject placement = run.result.value(QStringLiteral("placements")).toObject().value(QStringLiteral("live")).toObject();
    expectCardsWhereShown(packets, placement);

    GamePicture picture;
    QVERIFY2(picture.loadSample(run.path(QStringLiteral("game.jsonl")), &error), qPrintable(error));
    QList<PacketCodec::StreamPacket> followed; // as the frames count them: every packet but deck codes
    for (const QByteArray& bytes : qAsConst(run.packets)) {
        const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(bytes);
        if (packet.type != 0x21)
            followed.append(packet);
    }
    const FrameCards::Result checked =
        FrameCards::check(run.framesFolder(), picture, ExpectedCards::Placement::fromRecord(placement), followed);
    QVERIFY2(checked.failures.isEmpty(), qPrintable(checked.failures.mid(0, 10).join(QLatin1Char('\n'))));
    QCOMPARE(checked.unstable, 0);
    QCOMPARE(checked.frames, packets.size());
    QVERIFY2(checked.pixels > 100 && checked.inPackets > 50,
             qPrintable(QStringLiteral("%1 cards compared by their pixels, %2 of them with their packets")
                            .arg(checked.pixels).arg(checked.inPackets)));
    qInfo().noquote() << QStringLiteral("%1 frames: %2 cards found by their pixels where the draw transform puts them, %3 of "
                                        "them inside the packet's rectangle; %4 cards covered by later ones")
                             .arg(checked.frames).arg(checked.pixels).arg(checked.inPackets).arg(checked.covered);
}

QTEST_GUILESS_MAIN(ObsStudioTest)
#include "tst_obsstudio.moc"
