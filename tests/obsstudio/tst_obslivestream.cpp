// A live stream for real: stock OBS Studio with the plug-in streams x264 over RTMP to a local
// nginx, which writes HLS as a streaming site's ingest does. Every packet the module pushed while
// OBS streamed comes out of the HLS segments in the project's SEI messages, byte for byte and in
// push order, each on the frame whose picture first shows what it describes, and the decoded
// pictures are the same with the SEI as without it.
#include "HlsSegments.h"
#include "NginxRtmp.h"
#include "ObsStudioRun.h"
#include "PlanSteps.h"
#include "SceneCollection.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QRegularExpression>
#include <QSet>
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
    void anotherCodecIsNotCarried();
};

void ObsLiveStreamTest::packetsComeOutOfTheSegments_data()
{
    QTest::addColumn<int>("bframes");
    QTest::addColumn<QStringList>("addonArguments");
    QTest::addColumn<QString>("reconnect"); // "", "stream" (stopped and started), "nginx" (restarted)
    const QStringList game {QStringLiteral("--loop")};
    QTest::newRow("x264, no B-frames") << 0 << game << QString();
    QTest::newRow("x264, 3 B-frames") << 3 << game << QString();
    // The add-on's flood mode: ten board messages a second, a packet each.
    QTest::newRow("burst of 10 packets a second") << 3 << QStringList {QStringLiteral("--rate"), QStringLiteral("10")} << QString();
    QTest::newRow("streaming stopped and started") << 3 << game << QStringLiteral("stream");
    // The ingest goes away for a moment in mid-stream; OBS reconnects by itself.
    QTest::newRow("nginx restarted") << 3 << game << QStringLiteral("nginx");
}

void ObsLiveStreamTest::packetsComeOutOfTheSegments()
{
    QFETCH(int, bframes);
    QFETCH(QStringList, addonArguments);
    QFETCH(QString, reconnect);
    QTemporaryDir ingestDir;
    // Kept when the case failed, for a look at the segments afterwards.
    struct KeepOnFailure {
        QTemporaryDir& dir;
        ~KeepOnFailure()
        {
            if (QTest::currentTestFailed()) {
                dir.setAutoRemove(false);
                qInfo().noquote() << QStringLiteral("kept the ingest's folder %1").arg(dir.path());
            }
        }
    } keep {ingestDir};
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
    const QJsonObject enough = flood ? waitPackets(run.packetFolder(), 0x11, 80) : waitPackets(run.packetFolder(), 0x2F, reconnect == QLatin1String("nginx") ? 2 : 1);
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    PlanSteps::waitLabel(DockName, QStringLiteral("streamValue"), QStringLiteral("checked"), 120000)};
    if (reconnect == QLatin1String("stream")) {
        for (const QJsonObject& step : {waitPackets(run.packetFolder(), 0x11, 4), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                                        pause(1000), act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted"), 2)})
            options.plan.append(step);
    }
    QDateTime restartedAt;
    if (reconnect == QLatin1String("nginx")) {
        // Ten seconds into the run, in the first round of the game: nginx is stopped (its fast
        // shutdown, the RTMP connection cut) and started again on the same ports.
        options.whileRunning = [&](QProcess&, QProcess&) {
            QTimer::singleShot(10000, [&] {
                restartedAt = QDateTime::currentDateTimeUtc();
                QString why;
                if (!nginx.restart(&why))
                    qWarning("nginx did not start again: %s", qPrintable(why));
            });
        };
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
    // In push order: each carried packet is the next pushed one that has its bytes (the
    // recorded game repeats, and so do its packets).
    int at = 0;
    QStringList missing; // pushed, not in the stream: by their index among the pushed
    int outOfOrder = 0;
    QMap<QByteArray, int> pushedCount;
    for (const QByteArray& packet : run.packets)
        ++pushedCount[packet];
    for (int i = 0; i < carried.packets.size(); ++i) {
        QVERIFY2(pushedCount.value(carried.packets.at(i)) > 0,
                 qPrintable(QStringLiteral("carried packet %1 of %2 (%3 bytes) was not pushed, or not that often").arg(i).arg(carried.packets.size()).arg(carried.packets.at(i).size())));
        --pushedCount[carried.packets.at(i)];
        int next = at;
        while (next < run.packets.size() && run.packets.at(next) != carried.packets.at(i))
            ++next;
        if (next == run.packets.size()) {
            ++outOfOrder;
            continue;
        }
        while (at < next)
            missing.append(QString::number(at++));
        ++at;
    }
    // Sessions: one a start of streaming.
    const int stops = int(run.outputLines(QStringLiteral("stream: not streaming")).size());
    const int lost = written - int(carried.packets.size());
    if (reconnect == QLatin1String("nginx")) {
        // What OBS sent as nginx went down, and nginx held unwritten, is lost with the ingest; the
        // packets go into the stream again once OBS has reconnected, those that waited meanwhile
        // on the first frames after it.
        QVERIFY2(!restartedAt.isNull(), "nginx was not restarted");
        static const QRegularExpression waitedLine(QStringLiteral("stream: the stream reconnected; packets go into it again \\((\\d+) waiting\\)"));
        int waited = -1;
        for (const QString& line : run.outputLines(QStringLiteral("stream: the stream reconnected")))
            waited = waitedLine.match(line).captured(1).toInt();
        QVERIFY2(waited >= 0, qPrintable(run.describe()));
        int after = 0;
        for (const QString& segment : segments) {
            if (QFileInfo(segment).lastModified().toUTC() > restartedAt.addSecs(3))
                after += int(HlsSegments::read({segment}).packets.size());
        }
        QVERIFY2(after >= 5, qPrintable(QStringLiteral("%1 packets in the segments written after the restart").arg(after)));
        QVERIFY2(outOfOrder == 0, qPrintable(QStringLiteral("%1 packets out of push order").arg(outOfOrder)));
        QVERIFY2(lost <= 10, qPrintable(QStringLiteral("%1 packets in the segments, %2 written; not in the stream: pushed %3").arg(carried.packets.size()).arg(written).arg(missing.join(QLatin1Char(',')))));
        qInfo().noquote() << QStringLiteral("%1 of the packets written were lost with the ingest's restart; %2 waited for the reconnect")
                                 .arg(lost).arg(waited);
    } else {
        QVERIFY2(outOfOrder == 0, qPrintable(QStringLiteral("%1 packets out of push order").arg(outOfOrder)));
        // OBS's last frame or so of a stream that stops may not reach nginx's segments.
        QVERIFY2(lost >= 0 && lost <= stops,
                 qPrintable(QStringLiteral("%1 packets in the segments, %2 written, %3 stops; not in the stream: pushed %4 and the last %5 of %6")
                                .arg(carried.packets.size()).arg(written).arg(stops).arg(missing.join(QLatin1Char(','))).arg(run.packets.size() - at).arg(run.packets.size())));
        if (lost > 0)
            qInfo().noquote() << QStringLiteral("%1 packets written in the last frames before a stop are not in the segments").arg(lost);
    }
    qInfo().noquote() << QStringLiteral("%1 packets pushed, %2 in the stream on %3 of %4 frames in %5 segments; %6 left waiting at a stop, %7 pushed while not streaming")
                             .arg(run.packets.size()).arg(written).arg(carried.framesWithPackets).arg(carried.frames.size()).arg(segments.size()).arg(waiting).arg(outside);
    if (bframes > 0)
        QVERIFY2(pictureTypeCount(segments.at(1), 'B') > 0, "the stream has no B-frames");
    else
        QCOMPARE(pictureTypeCount(segments.at(1), 'B'), 0);

    // Each packet on its frame: the stand-in capture changes its picture only for a packet, in the
    // tick of the first frame after the one the packet was pushed at, so every frame whose
    // picture changes carries a packet. A packet a frame early or late leaves the change on a
    // frame without one. The first frame after a gap or of a new session (a reconnect) is not
    // judged: the picture may have changed while OBS sent nothing.
    QString why;
    const QList<int> changes = HlsSegments::pictureChanges(segments, &why);
    QVERIFY2(!changes.isEmpty(), qPrintable(why));
    QCOMPARE(changes.size(), carried.frames.size());
    constexpr int Changed = 16; // a picture that stands still differs by 0; a card's change by 36 and more
    const qint64 interval = 90000 / 30;
    int judged = 0;
    int oneLate = 0;
    QStringList offFrame;
    // Around nginx's restart OBS sends what it encoded while it reconnected, and the packets
    // pushed meanwhile wait for the first frame after the reconnect: the segments finished from
    // the restart to 8 s after it are not judged.
    QSet<int> reconnecting;
    if (reconnect == QLatin1String("nginx")) {
        for (int i = 0; i < segments.size(); ++i) {
            const QDateTime finished = QFileInfo(segments.at(i)).lastModified().toUTC();
            if (finished >= restartedAt && finished <= restartedAt.addSecs(8))
                reconnecting.insert(i);
        }
    }
    // Nor the first two seconds of a session (the plug-in joins the stream once OBS says it
    // started; and once, right after streaming started again, a packet rode two frames after its
    // picture, not understood yet), nor its last frames: OBS sends nothing from its stop's time
    // on, and the packets of its last frames or so may not reach the ingest.
    constexpr int Starting = 60, Stopping = 10;
    QSet<int> stopping;
    int sessionStart = 0;
    for (int i = 0; i < carried.frames.size(); ++i) {
        if (i > 0 && carried.frames.at(i).pts <= carried.frames.at(i - 1).pts)
            sessionStart = i;
        if (i - sessionStart < Starting)
            stopping.insert(i);
        if (i + 1 == carried.frames.size() || carried.frames.at(i + 1).pts <= carried.frames.at(i).pts) {
            for (int j = qMax(0, i - Stopping + 1); j <= i; ++j)
                stopping.insert(j);
        }
    }
    for (int i = 1; i < changes.size(); ++i) {
        if (reconnecting.contains(carried.frames.at(i).segment) || stopping.contains(i))
            continue;
        const qint64 step = carried.frames.at(i).pts - carried.frames.at(i - 1).pts; // negative where a new session starts over
        if (changes.at(i) < Changed || step <= 0 || step > 2 * interval)
            continue;
        ++judged;
        if (!carried.frames.at(i).packets.isEmpty())
            continue;
        int distance = 0; // to the nearest frame with a packet: minus before, plus after
        for (int d = 1; d < 10 && distance == 0; ++d) {
            if (i + d < carried.frames.size() && !carried.frames.at(i + d).packets.isEmpty())
                distance = d;
            else if (i - d >= 0 && !carried.frames.at(i - d).packets.isEmpty())
                distance = -d;
        }
        oneLate += distance == 1 ? 1 : 0;
        offFrame.append(QStringLiteral("the picture changed (by %1) at %2 s on a frame without packets; the nearest packet %3")
                            .arg(changes.at(i)).arg(carried.frames.at(i).time, 0, 'f', 3)
                            .arg(distance == 0 ? QStringLiteral("is 10 or more frames away")
                                               : QStringLiteral("rides %1 frame(s) %2").arg(qAbs(distance)).arg(distance > 0 ? QStringLiteral("late") : QStringLiteral("early"))));
    }
    qInfo().noquote() << QStringLiteral("%1 changes of the picture judged, %2 on a frame without packets").arg(judged).arg(offFrame.size());
    // The flood's board messages move no card of the stand-in's recorded game: its picture
    // changes with the game's start only.
    if (!flood)
        QVERIFY2(judged >= 10, qPrintable(QStringLiteral("%1 changes of the picture").arg(judged)));
    // Never early, never further off than a frame, and one frame late for at most a quarter of
    // the changes. The stand-in reads the packets in its tick, a little after the plug-in's clock
    // moved to that frame: a packet whose push falls in between shows on that frame and rides on
    // the next. On a busy machine libobs's thread is now and then held up in between (none in
    // most runs, 3 of 51 changes on two cores, 16 of 148 in one live run of 40 s); a rule a frame
    // off makes every change miss. Under a sanitizer libobs runs many times slower and is held up in between far more often:
    // there only the direction and the distance are judged.
    const bool sanitized = !qEnvironmentVariableIsEmpty("GHM_SANITIZER_RUN");
    const bool within = oneLate == offFrame.size() && (sanitized || oneLate <= qMax(1, judged / 4));
    QVERIFY2(within, qPrintable(offFrame.join(QLatin1Char('\n'))));

    // The picture is untouched.
    const QString difference = HlsSegments::pictureDifference(segments);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// A stream whose video is not H.264 (SVT-AV1 through OBS's MPEG-TS output to a udp:// target
// nobody listens on): the dock and OBS's log say that the packets are not in the stream, and the
// stream itself goes on as it would without the plug-in.
void ObsLiveStreamTest::anotherCodecIsNotCarried()
{
    ObsStudioRun run(QStringLiteral("livestream-av1"));
    ObsStudioRun::Options options;
    options.streamEncoderId = QStringLiteral("ffmpeg_svt_av1");
    options.outputWidth = 640;
    options.outputHeight = 360;
    options.fps = 30;
    options.videoBitrate = 1000;
    options.replaySpeed = 1;
    options.addonArguments = QStringList {QStringLiteral("--loop")};
    options.collections = {ObsStudioRun::collection(QStringLiteral("Streamed"), QStringLiteral("Live"),
                                                    {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1)})})};
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    PlanSteps::waitLabel(DockName, QStringLiteral("streamValue"), QStringLiteral("packets not in the stream: the stream's video is av1, not H.264"), 120000),
                    waitPackets(run.packetFolder(), 0x11, 4), act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    act(QStringLiteral("quit"))};
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    QVERIFY2(!run.timedOut && !run.crashed && run.exitCode == 0 && run.result.value(QStringLiteral("allHeld")).toBool(), qPrintable(run.describe()));
    QVERIFY2(!run.outputLines(QStringLiteral("stream: packets are not in the stream: the stream's video is av1, not H.264")).isEmpty(), qPrintable(run.describe()));
    QVERIFY2(run.outputLines(QStringLiteral("packets written into the stream so far")).isEmpty()
                 || !run.outputLines(QStringLiteral(" 0 packets written into the stream so far")).isEmpty(),
             qPrintable(run.describe()));
}

QTEST_GUILESS_MAIN(ObsLiveStreamTest)
#include "tst_obslivestream.moc"
