// A recording made by stock OBS Studio with its x264 encoder keeps its overlay: the plug-in's
// packet track beside it times every packet on the recording's timeline, and the recorded video,
// read back with ffmpeg, shows each packet's cards from that time on, within one frame, and none
// lies past the recording's last frame (read with ffprobe). A recording that OBS splits into
// files has a track beside each, on that file's own timeline.
#include "HlsSegments.h"
#include "ObsStudioRun.h"
#include "PlanSteps.h"
#include "SceneCollection.h"

#include "GamePicture.h"
#include "PacketCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

#include <cmath>

namespace {

using namespace PlanSteps;
using namespace SceneCollection;

constexpr int VideoWidth = 640; // the recording profile's output; the canvas is 1920x1080
constexpr int VideoHeight = 360;
constexpr double CanvasToVideo = double(VideoWidth) / 1920;
// The test plug-in's frame clock, at the canvas's top left over the game: the number of the frame
// libobs drew, in 16 blocks of 40 canvas pixels (FrameClockSource).
constexpr int ClockBits = 16;
constexpr int ClockBlock = 40;
const QRect ClockArea(0, 0, ClockBits * ClockBlock + 40, ClockBlock + 40); // with a margin

QJsonObject clockSource()
{
    return {{QStringLiteral("id"), QStringLiteral("ghm_frame_clock")}, {QStringLiteral("versioned_id"), QStringLiteral("ghm_frame_clock")},
            {QStringLiteral("name"), QStringLiteral("Clock")}, {QStringLiteral("settings"), QJsonObject()}};
}

struct Cue {
    double t = 0;
    QByteArray packet;
};

struct Track {
    QJsonObject header;
    QList<Cue> cues;
    QString error;
};

Track readTrack(const QString& path)
{
    Track track;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        track.error = QStringLiteral("no track at %1").arg(path);
        return track;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty() && i == lines.size() - 1)
            break;
        QJsonParseError parseError {};
        const QJsonObject object = QJsonDocument::fromJson(lines.at(i), &parseError).object();
        if (parseError.error != QJsonParseError::NoError) {
            track.error = QStringLiteral("line %1 is not JSON: %2").arg(i + 1).arg(QString::fromUtf8(lines.at(i)));
            return track;
        }
        if (i == 0)
            track.header = object;
        else
            track.cues.append({object.value(QStringLiteral("t")).toDouble(-1),
                               QByteArray::fromBase64(object.value(QStringLiteral("packet")).toString().toLatin1())});
    }
    return track;
}

// The colour a picture state shows at a client-area point: the topmost card there, else the
// window's own colours.
quint32 colourAt(const GamePictureState& state, QPoint point)
{
    for (int i = state.cards.size() - 1; i >= 0; --i) {
        if (state.cards.at(i).box.contains(point))
            return state.cards.at(i).colour;
    }
    const QRect screen((state.clientWidth - state.screenWidth) / 2, (state.clientHeight - state.screenHeight) / 2,
                       state.screenWidth, state.screenHeight);
    return screen.contains(point) ? GamePicture::ScreenColour : GamePicture::ClientColour;
}

int channelDistance(quint32 a, quint32 b)
{
    int most = 0;
    for (int shift : {16, 8, 0})
        most = qMax(most, qAbs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return most;
}

// A point that tells one cue's picture from every picture shown since the last cue that was
// told apart: inside a card of the new picture (not at its edge, where the scaling and the
// encoder blur it), in a colour none of those pictures has there.
struct Probe {
    int cue = -1;
    int step = -1;
    double nextT = 1e9; // the time of the next cue that moves the picture on
    QPoint video;
    quint32 colour = 0;
};

bool findProbe(const QList<GamePictureState>& before, const GamePictureState& now, Probe* probe)
{
    for (int i = now.cards.size() - 1; i >= 0; --i) {
        const QRect box = now.cards.at(i).box;
        if (box.width() * CanvasToVideo < 8 || box.height() * CanvasToVideo < 8)
            continue;
        const QPoint centre = box.center();
        if (ClockArea.contains(centre) || colourAt(now, centre) != now.cards.at(i).colour)
            continue;
        bool distinct = true;
        for (const GamePictureState& earlier : before)
            distinct = distinct && channelDistance(colourAt(earlier, centre), now.cards.at(i).colour) > 90;
        if (!distinct)
            continue;
        probe->video = QPoint(qRound((centre.x() + 0.5) * CanvasToVideo - 0.5), qRound((centre.y() + 0.5) * CanvasToVideo - 0.5));
        probe->colour = now.cards.at(i).colour;
        return true;
    }
    return false;
}

// The message the stand-in capture shows after a packet, as it follows them: deck codes and
// packets of no message leave it where it is.
int nextStep(const GamePicture& picture, const QByteArray& bytes, int step)
{
    const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(bytes);
    if (!packet.valid || packet.type == 0x21)
        return step;
    const int next = picture.nextStepFor(packet.type, step);
    return next < 0 ? step : next;
}

// The times of a recording's video frames in presentation order, as ffprobe reads them, from the
// file's first frame at 0; and whether its first frame is a keyframe.
struct ProbedFrames {
    QList<double> times;
    bool firstIsKey = false;
    QString error;
};

ProbedFrames probeFrames(const QString& path)
{
    ProbedFrames probed;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                              QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time,key_frame"), QStringLiteral("-of"),
                                              QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0) {
        probed.error = QStringLiteral("ffprobe %1: %2").arg(path, QString::fromUtf8(ffprobe.readAllStandardError()));
        return probed;
    }
    const QJsonArray frames = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value(QStringLiteral("frames")).toArray();
    QList<double> times;
    for (const QJsonValue& frame : frames)
        times.append(frame.toObject().value(QStringLiteral("pts_time")).toString().toDouble());
    std::sort(times.begin(), times.end());
    for (double t : qAsConst(times))
        probed.times.append(t - times.value(0));
    probed.firstIsKey = !frames.isEmpty() && frames.first().toObject().value(QStringLiteral("key_frame")).toInt() == 1;
    if (probed.times.isEmpty())
        probed.error = QStringLiteral("ffprobe found no video frames in %1").arg(path);
    return probed;
}

// The files of a recording that OBS may have split: "sample-game.mkv", then
// "sample-game (2).mkv" and so on, as OBS names the next file when the name is taken.
QString partFile(const QString& first, int part)
{
    if (part == 1)
        return first;
    const QFileInfo info(first);
    return info.dir().filePath(QStringLiteral("%1 (%2).%3").arg(info.completeBaseName()).arg(part).arg(info.suffix()));
}

} // namespace

class ObsRecordingTest : public QObject {
    Q_OBJECT

private slots:
    void trackMatchesTheRecordedFrames_data();
    void trackMatchesTheRecordedFrames();

private:
    void checkFrames(const ObsStudioRun& run, const QString& recordingFile, const Track& track, int skip, int leastProbes);
};

void ObsRecordingTest::trackMatchesTheRecordedFrames_data()
{
    QTest::addColumn<bool>("recordingFirst");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("split");     // OBS's Automatic File Splitting
    QTest::addColumn<bool>("stopInGame");   // the recording stops while the game still sends
    // Its encoder starts with the recording; the stream then shares it.
    QTest::newRow("recording, then streaming") << true << QStringLiteral("Stream") << 0 << QString() << false;
    // The recording joins the stream's running encoder: it starts at the encoder's next keyframe.
    QTest::newRow("streaming, then recording") << false << QStringLiteral("Stream") << 0 << QString() << false;
    // An encoder of the recording's own (OBS pauses only those) paused in mid-game: the
    // recording's timeline leaves the pause out.
    QTest::newRow("paused and resumed") << true << QStringLiteral("Small") << 1500 << QString() << false;
    // Stopped while packets still come: those pushed after its last frame, before OBS says it
    // stopped, are not the recording's.
    QTest::newRow("stopped in mid-game") << true << QStringLiteral("Stream") << 0 << QString() << true;
    // Split by size (1 MB, a few seconds here) and by the streamer's hand in mid-game: each
    // file's timeline starts at 0 at the keyframe OBS split at, and its track with it.
    QTest::newRow("split by size") << true << QStringLiteral("Stream") << 0 << QStringLiteral("Size") << false;
    QTest::newRow("split by hand") << true << QStringLiteral("Stream") << 0 << QStringLiteral("Manual") << false;
}

void ObsRecordingTest::trackMatchesTheRecordedFrames()
{
    QFETCH(bool, recordingFirst);
    QFETCH(QString, quality);
    QFETCH(int, pauseMs);
    QFETCH(QString, split);
    QFETCH(bool, stopInGame);
    ObsStudioRun run(QStringLiteral("recording"));
    ObsStudioRun::Options options;
    options.recordingProfile = true;
    options.recordingQuality = quality;
    options.recordingSplit = split;
    options.replaySpeed = 1; // the game at its own pace: its cues lie frames apart
    options.collections = {ObsStudioRun::collection(QStringLiteral("Recorded"), QStringLiteral("Live"),
                                                    {gameSource(), clockSource(),
                                                     scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1), item(QStringLiteral("Clock"), 2, 0, 0, 1)})})};
    const QJsonArray record {act(QStringLiteral("startRecording")), waitEvent(QStringLiteral("recordingStarted")), pause(500)};
    const QJsonArray stream {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")), pause(500)};
    for (const QJsonArray& steps : recordingFirst ? QList<QJsonArray> {record, stream} : QList<QJsonArray> {stream, record}) {
        for (const QJsonValue& step : steps)
            options.plan.append(step);
    }
    if (pauseMs > 0) {
        for (const QJsonObject& step : {waitPackets(run.packetFolder(), 0x11), act(QStringLiteral("pauseRecording")),
                                        waitEvent(QStringLiteral("recordingPaused")), pause(pauseMs),
                                        act(QStringLiteral("unpauseRecording")), waitEvent(QStringLiteral("recordingUnpaused"))})
            options.plan.append(step);
    }
    if (split == QLatin1String("Manual")) {
        for (const QJsonObject& step : {waitPackets(run.packetFolder(), 0x11, 4), act(QStringLiteral("splitRecording")),
                                        waitPackets(run.packetFolder(), 0x22, 4), act(QStringLiteral("splitRecording"))})
            options.plan.append(step);
    }
    const QList<QJsonObject> ending = stopInGame
        ? QList<QJsonObject> {waitPackets(run.packetFolder(), 0x22, 3), act(QStringLiteral("stopRecording")), waitEvent(QStringLiteral("recordingStopped")),
                              waitPackets(run.packetFolder(), 0x2F), pause(1000), act(QStringLiteral("stopStreaming")),
                              waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("quit"))}
        : QList<QJsonObject> {waitPackets(run.packetFolder(), 0x2F), pause(1000), act(QStringLiteral("stopStreaming")),
                              waitEvent(QStringLiteral("streamingStopped")), act(QStringLiteral("stopRecording")),
                              waitEvent(QStringLiteral("recordingStopped")), act(QStringLiteral("quit"))};
    for (const QJsonObject& step : ending)
        options.plan.append(step);
    QString error;
    QVERIFY2(run.run(options, &error), qPrintable(error));
    QVERIFY2(!run.timedOut && !run.crashed && run.exitCode == 0 && run.result.value(QStringLiteral("allHeld")).toBool(), qPrintable(run.describe()));
    QVERIFY2(run.outsideNetworkLines().isEmpty(), qPrintable(run.outsideNetworkLines().join(QLatin1Char('\n'))));

    // The recording's files, and the track beside each: its header, then exactly the packets
    // the session pushed while that file was written.
    struct Part {
        QString recording;
        QString trackPath;
        Track track;
        int skip = 0; // the packets pushed before its first
    };
    QList<Part> parts;
    for (int p = 1; QFileInfo::exists(partFile(run.recordingFile(), p)); ++p) {
        Part part;
        part.recording = partFile(run.recordingFile(), p);
        part.trackPath = QFileInfo(part.recording).dir().filePath(QFileInfo(part.recording).completeBaseName() + QStringLiteral(".packets.jsonl"));
        part.track = readTrack(part.trackPath);
        QVERIFY2(part.track.error.isEmpty(), qPrintable(part.track.error));
        parts.append(part);
    }
    QVERIFY2(split.isEmpty() ? parts.size() == 1 : parts.size() >= (split == QLatin1String("Manual") ? 3 : 2),
             qPrintable(QStringLiteral("%1 recording files").arg(parts.size())));
    QList<QByteArray> tracked;
    for (const Part& part : qAsConst(parts)) {
        const Track& track = part.track;
        QCOMPARE(track.header.value(QStringLiteral("format")).toString(), QStringLiteral("gamehandler-packet-track"));
        QCOMPARE(track.header.value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(track.header.value(QStringLiteral("recording")).toString(), QFileInfo(part.recording).fileName());
        QCOMPARE(track.header.value(QStringLiteral("frameRate")).toArray(), QJsonArray({30, 1}));
        for (const Cue& cue : track.cues)
            tracked.append(cue.packet);
        for (int i = 1; i < track.cues.size(); ++i)
            QVERIFY2(track.cues.at(i).t >= track.cues.at(i - 1).t, "the cues' times go back");
        QVERIFY2(!run.outputLines(QStringLiteral("[gamehandler-obs] recording: packet track closed with %1 packets").arg(track.cues.size())).isEmpty(),
                 qPrintable(run.describe()));
    }
    // A recording that shares the stream's encoder has the packets in its video too, in push
    // order (docs/protocol.md, section 4); one with an encoder of its own has none there.
    QList<QByteArray> inVideo;
    QList<HlsSegments::Carried> carriedByPart;
    for (const Part& part : qAsConst(parts)) {
        const HlsSegments::Carried carried = HlsSegments::read({part.recording});
        QVERIFY2(carried.error.isEmpty(), qPrintable(carried.error));
        inVideo += carried.packets;
        carriedByPart.append(carried);
    }
    const bool sharesTheStreamsEncoder = quality == QLatin1String("Stream") || !split.isEmpty();
    if (sharesTheStreamsEncoder) {
        QVERIFY2(!inVideo.isEmpty(), "no packets in the recording's video");
        int next = 0;
        for (const QByteArray& packet : qAsConst(inVideo)) {
            while (next < run.packets.size() && run.packets.at(next) != packet)
                ++next;
            QVERIFY2(next < run.packets.size(), "a packet in the recording's video is not the next pushed one");
            ++next;
        }
        // Each on the frame after the one drawn at its push: the track's time plus one frame,
        // on the recording's timeline (x264 here has B-frames), or, where OBS dropped that frame
        // (a loaded machine lags), on the first frame the recording has after it. Where OBS
        // paused the recording the track's times leave the pause out and the frames do too.
        if (parts.size() == 1 && pauseMs == 0) {
            const HlsSegments::Carried& carried = carriedByPart.first();
            double start = 1e9;
            for (const HlsSegments::Frame& frame : carried.frames)
                start = qMin(start, frame.time);
            QVector<double> shown; // the recording's frames, in frames from its start
            for (const HlsSegments::Frame& frame : carried.frames)
                shown.append((frame.time - start) * 30);
            std::sort(shown.begin(), shown.end());
            // Whether the recording has a frame from the push's next one on and before `at`.
            const auto frameBetween = [&shown](double pushed, double at) {
                const auto next = std::lower_bound(shown.cbegin(), shown.cend(), pushed + 0.5);
                return next != shown.cend() && *next < at - 0.5;
            };
            // Where libobs lagged it repeats the push's frame under the next frames' times, and the
            // packet rides on the next frame it drew: the one where the picture changes.
            QString why;
            const QList<int> changes = HlsSegments::pictureChanges({parts.first().recording}, &why);
            QVERIFY2(changes.size() == carried.frames.size(), qPrintable(QStringLiteral("%1 frames decoded, %2 read: %3").arg(changes.size()).arg(carried.frames.size()).arg(why)));
            int cue = 0, onTheNext = 0, later = 0, checked = 0;
            QStringList early;
            for (int f = 0; f < carried.frames.size(); ++f) {
                const HlsSegments::Frame& frame = carried.frames.at(f);
                for (const QByteArray& packet : frame.packets) {
                    while (cue < parts.first().track.cues.size() && parts.first().track.cues.at(cue).packet != packet)
                        ++cue;
                    if (cue == parts.first().track.cues.size())
                        break; // pushed before the recording's first frame (not in its track)
                    const double t = parts.first().track.cues.at(cue).t;
                    const double frames = (frame.time - start - t) * 30;
                    ++cue;
                    if (t <= 0)
                        continue; // pushed before the recording's first frame: its time says only that
                    ++checked;
                    if (frames < 0.5)
                        early.append(QStringLiteral("cue %1 at %2 frames").arg(cue - 1).arg(frames, 0, 'f', 2));
                    else if (frames < 1.5 || !frameBetween(t * 30, (frame.time - start) * 30) || changes.at(f) >= 16)
                        ++onTheNext;
                    else
                        ++later;
                }
            }
            qInfo().noquote() << QStringLiteral("%1 packets in the recording's video: %2 on the frame after their push's (or the next one libobs drew), %3 later, %4 earlier")
                                     .arg(checked).arg(onTheNext).arg(later).arg(early.size());
            QVERIFY2(early.isEmpty(), qPrintable(early.join(QStringLiteral(", "))));
            // Under a sanitizer libobs lags all the time: there the count is only reported.
            const bool sanitized = !qEnvironmentVariableIsEmpty("GHM_SANITIZER_RUN");
            QVERIFY2(checked > 0 && (sanitized || onTheNext * 10 >= checked * 9), "fewer than 90 % of the packets on the frame after their push's");
        }
    } else {
        QCOMPARE(inVideo.size(), 0);
    }
    // The tracks hold the packets pushed while the recording ran, all of them, in turn: those of
    // the stream before it and those of the module's unload after it are not there, nor (when it
    // stopped in mid-game) those of the game after it.
    int skip = 0;
    while (skip + tracked.size() <= run.packets.size() && run.packets.mid(skip, tracked.size()) != tracked)
        ++skip;
    QVERIFY2(skip + tracked.size() <= run.packets.size() && (recordingFirst ? skip == 0 : skip >= 0),
             qPrintable(QStringLiteral("the %1 cues are not the packets pushed while recording (%2 pushed)").arg(tracked.size()).arg(run.packets.size())));
    if (!stopInGame) {
        for (const QByteArray& after : run.packets.mid(skip + tracked.size()))
            QVERIFY2(PacketCodec::decodeStreamPacket(after).type >= 0x30, "a game packet is missing from the track");
    }
    for (Part& part : parts) {
        part.skip = skip;
        skip += part.track.cues.size();
    }

    for (int p = 0; p < parts.size(); ++p) {
        // No packet after the file's last frame; a later file begins with a keyframe.
        const ProbedFrames probed = probeFrames(parts.at(p).recording);
        QVERIFY2(probed.error.isEmpty(), qPrintable(probed.error));
        QVERIFY2(probed.firstIsKey, qPrintable(parts.at(p).recording));
        const double lastFrame = probed.times.last();
        for (const Cue& cue : parts.at(p).track.cues)
            QVERIFY2(cue.t <= lastFrame + 0.0005, qPrintable(QStringLiteral("%1: a cue at %2 s, after the last of its %3 frames at %4 s")
                                                                 .arg(QFileInfo(parts.at(p).trackPath).fileName()).arg(cue.t, 0, 'f', 6)
                                                                 .arg(probed.times.size()).arg(lastFrame, 0, 'f', 6)));
        qInfo().noquote() << QStringLiteral("%1: %2 frames, the last at %3 s; %4 cues, the last at %5 s")
                                 .arg(QFileInfo(parts.at(p).recording).fileName()).arg(probed.times.size()).arg(lastFrame, 0, 'f', 3)
                                 .arg(parts.at(p).track.cues.size()).arg(parts.at(p).track.cues.isEmpty() ? -1.0 : parts.at(p).track.cues.last().t, 0, 'f', 3);
        checkFrames(run, parts.at(p).recording, parts.at(p).track, parts.at(p).skip,
                    parts.size() > 1 ? 1 : (recordingFirst ? (stopInGame ? 5 : 10) : 4));
        if (QTest::currentTestFailed())
            return;
    }

    // Kept for the viewers' players, which play it with its overlay: $GHM_RECORDING_OUT.
    const QString out = recordingFirst && split.isEmpty() && !stopInGame && pauseMs == 0 ? qEnvironmentVariable("GHM_RECORDING_OUT") : QString();
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        for (const QString& file : {parts.first().recording, parts.first().trackPath}) {
            const QString target = QDir(out).filePath(QFileInfo(file).fileName());
            QFile::remove(target);
            QVERIFY2(QFile::copy(file, target), qPrintable(target));
        }
        qInfo().noquote() << QStringLiteral("recording and its packet track kept in %1").arg(out);
    }
}

// One file of the recording against its track: the frames it shows after each cue that changes
// the picture visibly, within one frame of the cue's time.
void ObsRecordingTest::checkFrames(const ObsStudioRun& run, const QString& recordingFile, const Track& track, int skip, int leastProbes)
{
    QString error;
    // The pictures the stand-in capture shows after each cue, as it follows the packets.
    GamePicture picture;
    QVERIFY2(picture.loadSample(run.path(QStringLiteral("game.jsonl")), &error), qPrintable(error));
    QList<Probe> probes;
    int step = -1;
    for (const QByteArray& before : run.packets.mid(0, skip)) // shown before the file began
        step = nextStep(picture, before, step);
    QList<GamePictureState> sinceLastProbe {picture.stateAt(step)};
    struct Change {
        int cue;
        int step;
    };
    QList<Change> changes; // the cues that move the picture on
    for (int i = 0; i < track.cues.size(); ++i) {
        const int next = nextStep(picture, track.cues.at(i).packet, step);
        if (next != step)
            changes.append({i, next});
        step = next;
    }
    for (int c = 0; c < changes.size(); ++c) {
        const double t = track.cues.at(changes.at(c).cue).t;
        const GamePictureState now = picture.stateAt(changes.at(c).step);
        // A picture that the next one follows within a frame may never be drawn on its own: the
        // cues pushed before the recording's first frame (all at 0) and while it was paused (all
        // where it goes on). Only a later picture tells when they came.
        const bool drawnAlone = t > 0 && (c + 1 == changes.size() || track.cues.at(changes.at(c + 1).cue).t > t + 1.5 / 30);
        Probe probe;
        if (drawnAlone && findProbe(sinceLastProbe, now, &probe)) {
            probe.cue = changes.at(c).cue;
            probe.step = changes.at(c).step;
            if (c + 1 < changes.size())
                probe.nextT = track.cues.at(changes.at(c + 1).cue).t;
            probes.append(probe);
            sinceLastProbe.clear();
        }
        sinceLastProbe.append(now);
    }
    QVERIFY2(probes.size() >= leastProbes, qPrintable(QStringLiteral("only %1 cues change the picture visibly").arg(probes.size())));

    // Every frame of the recording, in presentation order with its time.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("info"), QStringLiteral("-i"),
                                            recordingFile, QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-vf"),
                                            QStringLiteral("showinfo"), QStringLiteral("-vsync"), QStringLiteral("passthrough"),
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                            QStringLiteral("-")});
    QVERIFY2(ffmpeg.waitForStarted(30000), "ffmpeg did not start (scripts/setup.sh installs it)");
    const int frameBytes = VideoWidth * VideoHeight * 3;
    QByteArray pending;
    QByteArray errors; // showinfo's line a frame: read as it comes, or ffmpeg blocks on a full pipe
    QList<QVector<quint32>> seen; // per frame: the colour at every probe
    QList<int> drawn;             // per frame: the number of the frame libobs drew, low 16 bits
    auto takeFrames = [&] {
        pending += ffmpeg.readAllStandardOutput();
        errors += ffmpeg.readAllStandardError();
        while (pending.size() >= frameBytes) {
            QVector<quint32> colours;
            for (const Probe& probe : probes) {
                const auto* pixel = reinterpret_cast<const uchar*>(pending.constData()) + (probe.video.y() * VideoWidth + probe.video.x()) * 3;
                colours.append((quint32(pixel[0]) << 16) | (quint32(pixel[1]) << 8) | pixel[2]);
            }
            seen.append(colours);
            int number = 0;
            for (int bit = 0; bit < ClockBits; ++bit) {
                const int x = qRound((bit * ClockBlock + ClockBlock / 2.0) * CanvasToVideo);
                const int y = qRound(ClockBlock / 2.0 * CanvasToVideo);
                const auto* pixel = reinterpret_cast<const uchar*>(pending.constData()) + (y * VideoWidth + x) * 3;
                number = (number << 1) | (pixel[0] + pixel[1] + pixel[2] > 3 * 128 ? 1 : 0);
            }
            drawn.append(number);
            pending.remove(0, frameBytes);
        }
    };
    while (ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.waitForReadyRead(1000);
        takeFrames();
    }
    takeFrames();
    const QString log = QString::fromUtf8(errors);
    QVERIFY2(ffmpeg.exitCode() == 0 && pending.isEmpty(), qPrintable(log.right(2000)));
    QList<double> times;
    static const QRegularExpression ptsTime(QStringLiteral("\\] n:\\s*\\d+ pts:\\s*-?\\d+ pts_time:(-?[0-9.]+)"));
    for (auto match = ptsTime.globalMatch(log); match.hasNext();)
        times.append(match.next().captured(1).toDouble());
    QVERIFY2(times.size() == seen.size() && !seen.isEmpty(),
             qPrintable(QStringLiteral("%1 frames, %2 frame times").arg(seen.size()).arg(times.size())));

    // Frames drawn since the recording's first: one more a frame; the same again where libobs
    // lagged and repeated the frame before; more where the encoder skipped frames or the
    // recording was paused.
    QList<int> since;
    for (int f = 0; f < drawn.size(); ++f) {
        since.append((drawn.at(f) - drawn.first() + 65536) % 65536);
        QVERIFY2(f == 0 || since.at(f) >= since.at(f - 1),
                 qPrintable(QStringLiteral("frame %1: the frame clock reads %2 after %3").arg(f).arg(since.at(f)).arg(f > 0 ? since.at(f - 1) : 0)));
    }

    // Each probed cue: the first frame, after the last probed cue's, that shows its picture.
    const double frame = 1.0 / 30;
    int from = 0;
    QStringList late;
    double least = 1e9, most = -1e9;
    int lagCues = 0; // cues whose cards came after frames libobs repeated
    int neverDrawn = 0; // cues whose picture libobs never drew alone
    for (int p = 0; p < probes.size(); ++p) {
        const Cue& cue = track.cues.at(probes.at(p).cue);
        // The frame the push came in, and the first frame libobs drew after it. Where libobs
        // lagged there and that frame comes only with the next cue that moves the picture on (a
        // recording paused meanwhile puts both at the same place), the cue's picture was never
        // drawn on its own: it is looked for up to that frame only, and not required.
        int pushFrame = 0;
        while (pushFrame + 1 < seen.size() && (times.at(pushFrame) - times.first()) / frame < cue.t / frame - 0.1)
            ++pushFrame;
        int nextDrawn = pushFrame + 1;
        while (nextDrawn < seen.size() && drawn.at(nextDrawn) == drawn.at(pushFrame))
            ++nextDrawn;
        const bool drawnAlone =
            nextDrawn < seen.size() && (times.at(nextDrawn) - times.first()) / frame < probes.at(p).nextT / frame - 0.1;
        const int last = drawnAlone ? int(seen.size()) : qMin(int(seen.size()), nextDrawn + 1);
        int found = -1;
        for (int f = from; f < last && found < 0; ++f) {
            if (channelDistance(seen.at(f).at(p), probes.at(p).colour) <= 40)
                found = f;
        }
        if (found < 0 && !drawnAlone) {
            ++neverDrawn;
            continue;
        }
        if (found < 0) { // what the frames showed there, for the failure's reader

            for (int f = qMax(0, from - 3); f < qMin(int(seen.size()), from + 15); ++f)
                qInfo("probe %d at %d,%d want %06x frame %d has %06x drawn %d", p, probes.at(p).video.x(), probes.at(p).video.y(), probes.at(p).colour, f, seen.at(f).at(p), drawn.at(f));
        }
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("cue %1 (t %2, message %3): its cards never show in the recording")
                                            .arg(probes.at(p).cue).arg(cue.t, 0, 'f', 6).arg(probes.at(p).step)));
        const double shown = times.at(found) - times.first();
        least = qMin(least, shown - cue.t);
        most = qMax(most, shown - cue.t);
        // A packet pushed while frame N was the last drawn shows from the next frame drawn on, so
        // its time lies within the one frame before the frame where its cards first appear (or at
        // it, when the push came as that frame began). Where libobs lagged before that frame, the
        // video repeats frame N meanwhile (the frame clock stands still), and the push bears the
        // time of N's first appearance. Frames are counted on the recording's timeline.
        const double cueFrame = cue.t / frame;
        const double first = (times.at(found) - times.first()) / frame;
        int drawnBefore = qMax(0, found - 1);
        while (drawnBefore > 0 && drawn.at(drawnBefore - 1) == drawn.at(found - 1))
            --drawnBefore;
        const double before = (times.at(drawnBefore) - times.first()) / frame;
        lagCues += found - drawnBefore > 1 ? 1 : 0;
        const bool within = cueFrame >= before - 0.1 && cueFrame <= first + 0.1;
        if (!within)
            late.append(QStringLiteral("cue %1 (message %2): t %3 (frame %4), its cards first in frame %5 at %6 (frame %7; the frame before drawn at %8)")
                            .arg(probes.at(p).cue).arg(probes.at(p).step).arg(cue.t, 0, 'f', 6).arg(cueFrame, 0, 'f', 2).arg(found)
                            .arg(shown, 0, 'f', 6).arg(first, 0, 'f', 2).arg(before, 0, 'f', 2));
        from = found;
    }
    qInfo().noquote() << QStringLiteral("%1 cues of %2 checked on %3 recorded frames; cards shown %4 to %5 ms after the cue's time; "
                                        "%6 of them after frames libobs repeated (%7 repeated frames in all); %8 not drawn alone")
                             .arg(probes.size() - neverDrawn).arg(track.cues.size()).arg(seen.size()).arg(least * 1000, 0, 'f', 1).arg(most * 1000, 0, 'f', 1)
                             .arg(lagCues).arg(since.size() - QSet<int>(since.begin(), since.end()).size()).arg(neverDrawn);
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(ObsRecordingTest)
#include "tst_obsrecording.moc"
