// A live stream for real: stock OBS Studio with the plug-in streams x264 over RTMP to a local
// nginx, which writes HLS as a streaming site's ingest does. Every packet the module pushed while
// OBS streamed comes out of the HLS segments in the project's SEI messages, byte for byte and in
// push order, and the decoded pictures are the same with the SEI as without it.
#include "HlsSegments.h"
#include "NginxRtmp.h"
#include "ObsStudioRun.h"
#include "PlanSteps.h"
#include "SceneCollection.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace PlanSteps;
using namespace SceneCollection;

const QString DockName = QStringLiteral("GameHandlerStatusDock");
const QString StreamKey = QStringLiteral("game");

int pictureTypeCount(const QString& segment, char type)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                              QStringLiteral("-show_entries"), QStringLiteral("frame=pict_type"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), segment});
    if (!ffprobe.waitForFinished(60000))
        return -1;
    return int(ffprobe.readAllStandardOutput().count(QByteArray(1, type) + '\n'));
}

} // namespace

class ObsLiveStreamTest : public QObject {
    Q_OBJECT

private slots:
    void packetsComeOutOfTheSegments_data();
    void packetsComeOutOfTheSegments();
};

void ObsLiveStreamTest::packetsComeOutOfTheSegments_data()
{
    QTest::addColumn<int>("bframes");
    QTest::addColumn<QStringList>("addonArguments");
    QTest::addColumn<QString>("reconnect"); // "", "stream" (stopped and started)
    const QStringList game {QStringLiteral("--loop")};
    QTest::newRow("x264, no B-frames") << 0 << game << QString();
    QTest::newRow("x264, 3 B-frames") << 3 << game << QString();
    // The add-on's flood mode: ten board messages a second, a packet each.
    QTest::newRow("burst of 10 packets a second") << 3 << QStringList {QStringLiteral("--rate"), QStringLiteral("10")} << QString();
    QTest::newRow("streaming stopped and started") << 3 << game << QStringLiteral("stream");
}

void ObsLiveStreamTest::packetsComeOutOfTheSegments()
{
    QFETCH(int, bframes);
    QFETCH(QStringList, addonArguments);
    QFETCH(QString, reconnect);
    QTemporaryDir ingestDir;
    NginxRtmp nginx;
    QString error;
    QVERIFY2(nginx.start(ingestDir.path(), &error), qPrintable(error));

    ObsStudioRun run(QStringLiteral("livestream"));
    ObsStudioRun::Options options;
    options.streamServer = nginx.rtmpUrl();
    options.streamKey = StreamKey;
    options.x264Options = QStringLiteral("bframes=%1").arg(bframes);
    options.outputWidth = 640;
    options.outputHeight = 360;
    options.fps = 30;
    options.videoBitrate = 1000;
    options.replaySpeed = 1;
    options.addonArguments = addonArguments;
    options.collections = {ObsStudioRun::collection(QStringLiteral("Streamed"), QStringLiteral("Live"),
                                                    {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1)})})};
    const bool flood = addonArguments.contains(QStringLiteral("--rate"));
    // Enough of the game: a whole round of the recorded game, or eight seconds of the flood.
    const QJsonObject enough = flood ? waitPackets(run.packetFolder(), 0x11, 80) : waitPackets(run.packetFolder(), 0x2F);
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    PlanSteps::waitLabel(DockName, QStringLiteral("streamValue"), QStringLiteral("checked"), 120000)};
    if (reconnect == QLatin1String("stream")) {
        for (const QJsonObject& step : {waitPackets(run.packetFolder(), 0x11, 4), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                                        pause(1000), act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted"), 2)})
            options.plan.append(step);
    }
    for (const QJsonObject& step : {enough, pause(2500), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))})
        options.plan.append(step);
    QVERIFY2(run.run(options, &error), qPrintable(error));
    QVERIFY2(!run.timedOut && !run.crashed && run.exitCode == 0 && run.result.value(QStringLiteral("allHeld")).toBool(), qPrintable(run.describe()));
    QVERIFY2(run.outputLines(QStringLiteral("packets are not in the stream")).isEmpty(), qPrintable(run.describe()));
    QVERIFY2(!run.outputLines(QStringLiteral("stream: packets in the video (SEI), checked")).isEmpty(), qPrintable(run.describe()));

    // The plug-in's own account: every packet pushed is written into the stream, left waiting
    // for a frame when streaming stopped, or pushed while OBS did not stream.
    static const QRegularExpression account(QStringLiteral("stream: (\\d+) packets written into the stream so far; (\\d+) still waiting for a frame when it stopped; (\\d+) pushed while not streaming"));
    int written = -1, waiting = 0, outside = 0;
    for (const QString& line : run.outputLines(QStringLiteral("packets written into the stream so far"))) {
        const QRegularExpressionMatch match = account.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        written = match.captured(1).toInt();
        waiting += match.captured(2).toInt();
        outside = match.captured(3).toInt();
    }
    QVERIFY2(written >= 10, qPrintable(run.describe()));
    QCOMPARE(written + waiting + outside, int(run.packets.size()));

    // What the segments carry: exactly the packets written, byte for byte, in push order.
    const QStringList segments = HlsSegments::segments(nginx.hlsFolder(), StreamKey);
    QVERIFY2(segments.size() >= 3, qPrintable(QStringLiteral("%1 segments: %2").arg(segments.size()).arg(nginx.errorLog())));
    const HlsSegments::Carried carried = HlsSegments::read(segments);
    QVERIFY2(carried.error.isEmpty(), qPrintable(carried.error));
    int at = 0;
    QStringList missing; // pushed, not in the stream: by their index among the pushed
    for (int i = 0; i < carried.packets.size(); ++i) {
        while (at < run.packets.size() && run.packets.at(at) != carried.packets.at(i))
            missing.append(QString::number(at++));
        QVERIFY2(at < run.packets.size(), qPrintable(QStringLiteral("carried packet %1 of %2 (%3 bytes) is not the next pushed one").arg(i).arg(carried.packets.size()).arg(carried.packets.at(i).size())));
        ++at;
    }
    QVERIFY2(int(carried.packets.size()) == written,
             qPrintable(QStringLiteral("%1 packets in the segments, %2 written; not in the stream: pushed %3 and the last %4 of %5")
                            .arg(carried.packets.size()).arg(written).arg(missing.join(QLatin1Char(','))).arg(run.packets.size() - at).arg(run.packets.size())));
    qInfo().noquote() << QStringLiteral("%1 packets pushed, %2 in the stream on %3 of %4 frames in %5 segments; %6 left waiting at a stop, %7 pushed while not streaming")
                             .arg(run.packets.size()).arg(written).arg(carried.framesWithPackets).arg(carried.frames.size()).arg(segments.size()).arg(waiting).arg(outside);
    if (bframes > 0)
        QVERIFY2(pictureTypeCount(segments.at(1), 'B') > 0, "the stream has no B-frames");
    else
        QCOMPARE(pictureTypeCount(segments.at(1), 'B'), 0);

    // The picture is untouched.
    const QString difference = HlsSegments::pictureDifference(segments);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_GUILESS_MAIN(ObsLiveStreamTest)
#include "tst_obslivestream.moc"
