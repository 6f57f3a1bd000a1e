// The files the OBS plug-in writes beside OBS's own, without OBS: each session's packet file and
// a recording's packet track.
#include "PacketTrackWriter.h"
#include "SessionPacketFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QTemporaryDir>
#include <QtTest>

class PluginFilesTest : public QObject {
    Q_OBJECT

private slots:
    void sessionFileNamedForItsStart();
    void sessionsInOneSecondKeepEachOther();
    void unwritableFolderSaysWhy();
    void trackBesideTheRecording_data();
    void trackBesideTheRecording();
    void trackLines();
    void pausedRecordingLeavesThePauseOut();
    void trackEndsAtTheLastFrame();
    void splitRecordingGetsATrackAPart();
    void takenTrackNameIsLeftAlone_data();
    void takenTrackNameIsLeftAlone();
};

void PluginFilesTest::sessionFileNamedForItsStart()
{
    QCOMPARE(SessionPacketFile::nameFor(QDateTime(QDate(2026, 12, 25), QTime(14, 3, 11))), QStringLiteral("packets-2026-12-25_14-03-11.bin"));
    QCOMPARE(SessionPacketFile::nameFor(QDateTime(QDate(2027, 1, 2), QTime(9, 0, 5))), QStringLiteral("packets-2027-01-02_09-00-05.bin"));
}

// A second start within the same second (OBS restarted at once) must not truncate the first
// session's packets; a reader following the folder moves on to the newer file.
void PluginFilesTest::sessionsInOneSecondKeepEachOther()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("not/yet/there"));
    const QDateTime start(QDate(2026, 12, 25), QTime(14, 3, 11));
    QString error;
    QFile first;
    QVERIFY2(SessionPacketFile::open(first, folder, start, &error), qPrintable(error));
    QCOMPARE(QFileInfo(first.fileName()).fileName(), QStringLiteral("packets-2026-12-25_14-03-11.bin"));
    first.write("first session");
    first.close();
    QCOMPARE(SessionPacketFile::newestIn(folder), QFileInfo(first.fileName()).absoluteFilePath());

    QTest::qWait(1100); // file times of a second's resolution on some file systems
    QFile second;
    QVERIFY2(SessionPacketFile::open(second, folder, start, &error), qPrintable(error));
    QCOMPARE(QFileInfo(second.fileName()).fileName(), QStringLiteral("packets-2026-12-25_14-03-11-2.bin"));
    second.write("second");
    second.flush();
    QCOMPARE(SessionPacketFile::newestIn(folder), QFileInfo(second.fileName()).absoluteFilePath());

    QFile kept(first.fileName());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("first session"));
    QCOMPARE(SessionPacketFile::newestIn(dir.filePath(QStringLiteral("elsewhere"))), QString());
}

void PluginFilesTest::unwritableFolderSaysWhy()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("a-file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    QFile packets;
    QVERIFY(!SessionPacketFile::open(packets, blocker + QStringLiteral("/packets"), QDateTime::currentDateTime(), &error));
    QVERIFY2(error.contains(blocker), qPrintable(error));
}

void PluginFilesTest::trackBesideTheRecording_data()
{
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("track");
    QTest::newRow("OBS's own name") << QStringLiteral("/videos/2026-12-25 14-03-11.mkv") << QStringLiteral("/videos/2026-12-25 14-03-11.packets.jsonl");
    QTest::newRow("mp4") << QStringLiteral("/videos/2026-12-25 14-03-11.mp4") << QStringLiteral("/videos/2026-12-25 14-03-11.packets.jsonl");
    QTest::newRow("dots in the name") << QStringLiteral("/v/my.game.v2.mkv") << QStringLiteral("/v/my.game.v2.packets.jsonl");
}

void PluginFilesTest::trackBesideTheRecording()
{
    QFETCH(QString, recording);
    QFETCH(QString, track);
    QCOMPARE(PacketTrackWriter::trackPathFor(recording), track);
}

// The track as a player reads it: the header, then every packet in push order with its time on
// the recording's timeline, readable line by line while the recording still runs.
void PluginFilesTest::trackLines()
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("2026-12-25 14-03-11.mkv"));
    const quint64 first = 5000000000000ULL; // libobs time of the first frame, ns
    const QByteArray early("\x01\x11" "early"), during("\x01\x12\x00" "during", 9), later("\x01\x2f" "later");
    PacketTrackWriter writer;
    QString error;
    QVERIFY2(writer.open(recording, 30, 1, &error), qPrintable(error));
    writer.add(early, first - 40000000);       // pushed before the first frame: at 0
    writer.add(during, first + 12345678500);   // held until the first frame is known
    writer.setFirstFrame(first);
    writer.setFirstFrame(first + 999);         // a later keyframe changes nothing
    writer.add(later, first + 33333333);

    QFile file(dir.filePath(QStringLiteral("2026-12-25 14-03-11.packets.jsonl")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whileRecording = file.readAll();
    QCOMPARE(whileRecording.count('\n'), 4);
    QCOMPARE(writer.close(), 3);
    file.seek(0);
    const QByteArray text = file.readAll();
    QCOMPARE(text, whileRecording);

    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.last(), QByteArray());
    QCOMPARE(lines.at(0), QByteArray(R"({"format":"gamehandler-packet-track","version":1,"recording":"2026-12-25 14-03-11.mkv","frameRate":[30,1]})"));
    const QList<QPair<QByteArray, QByteArray>> expected {{"0.000000", early}, {"12.345679", during}, {"0.033333", later}};
    for (int i = 0; i < expected.size(); ++i) {
        const QByteArray& line = lines.at(i + 1);
        QVERIFY2(line.startsWith("{\"t\":" + expected.at(i).first + ",\"packet\":\""), line.constData());
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QCOMPARE(object.keys(), QStringList({QStringLiteral("packet"), QStringLiteral("t")}));
        QCOMPARE(QByteArray::fromBase64(object.value(QStringLiteral("packet")).toString().toLatin1()), expected.at(i).second);
    }
    QVERIFY(!writer.isOpen());
    writer.add(later, first); // after the recording: nothing
    QCOMPARE(QFileInfo(file.fileName()).size(), qint64(text.size()));
}

// A paused recording's timeline skips the pause: what came before keeps its time, what came
// during it goes where the recording went on, what came after is earlier by the time left out.
void PluginFilesTest::pausedRecordingLeavesThePauseOut()
{
    QTemporaryDir dir;
    const quint64 first = 7000000000ULL, second = 1000000000ULL;
    PacketTrackWriter writer;
    QString error;
    QVERIFY2(writer.open(dir.filePath(QStringLiteral("r.mkv")), 30, 1, &error), qPrintable(error));
    writer.setFirstFrame(first);
    writer.add("a", first + second / 2);
    writer.pause(first + 1 * second);
    writer.add("b", first + 2 * second);
    writer.resume(first + 3 * second, 2 * second);
    writer.add("c", first + 4 * second);
    writer.pause(first + 5 * second);
    writer.resume(first + 6 * second, 3 * second); // libobs's offset: both pauses
    writer.add("d", first + 7 * second);
    writer.close();
    QFile file(dir.filePath(QStringLiteral("r.packets.jsonl")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> times;
    for (const QByteArray& line : file.readAll().split('\n').mid(1, 4))
        times.append(line.mid(5, line.indexOf(',') - 5));
    QCOMPARE(times, QList<QByteArray>({"0.500000", "1.000000", "2.000000", "4.000000"}));
}

namespace {

// The times and packets of a track's lines after its header, and its header's recording.
struct TrackLines {
    QString recording;
    QList<QPair<QByteArray, QByteArray>> cues; // ("t" as written, packet)
};

TrackLines readTrackLines(const QString& path)
{
    TrackLines read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    const QList<QByteArray> lines = file.readAll().split('\n');
    read.recording = QJsonDocument::fromJson(lines.value(0)).object().value(QStringLiteral("recording")).toString();
    for (const QByteArray& line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        read.cues.append({line.mid(5, line.indexOf(',') - 5), QByteArray::fromBase64(object.value(QStringLiteral("packet")).toString().toLatin1())});
    }
    return read;
}

} // namespace

// Packets pushed after the recording's last frame (in the moment before OBS says it stopped) are
// not the recording's: cut off its track, whichever came before them stays, held ones too.
void PluginFilesTest::trackEndsAtTheLastFrame()
{
    QTemporaryDir dir;
    const quint64 first = 7000000000ULL, second = 1000000000ULL;
    PacketTrackWriter writer;
    QString error;
    QVERIFY2(writer.open(dir.filePath(QStringLiteral("r.mkv")), 30, 1, &error), qPrintable(error));
    writer.add("early", first - second); // held, then at 0
    writer.setFirstFrame(first);
    writer.add("a", first + second);
    writer.pause(first + 2 * second);
    writer.resume(first + 4 * second, 2 * second);
    writer.add("b", first + 5 * second);     // 3 s on the timeline: the last frame's
    writer.add("late", first + 5 * second + 33333334);
    writer.add("later", first + 6 * second);
    int cut = -1;
    QCOMPARE(writer.close(first + 3 * second, &cut), 3); // the last frame: 3 s in, the pause left out
    QCOMPARE(cut, 2);
    const TrackLines track = readTrackLines(dir.filePath(QStringLiteral("r.packets.jsonl")));
    QCOMPARE(track.cues, (QList<QPair<QByteArray, QByteArray>> {{"0.000000", "early"}, {"1.000000", "a"}, {"3.000000", "b"}}));

    // Without a last frame (OBS exits with the recording still running) nothing is cut.
    QVERIFY2(writer.open(dir.filePath(QStringLiteral("s.mkv")), 30, 1, &error), qPrintable(error));
    writer.setFirstFrame(first);
    writer.add("a", first + second);
    QCOMPARE(writer.close(std::nullopt, &cut), 1);
    QCOMPARE(cut, 0);
}

// OBS's Automatic File Splitting: the next file's timeline starts at 0 at the keyframe it split
// at. The packets of that frame on, some written beside the first file before the split was
// known, go to the next file's track, on its timeline; earlier pauses stay left out.
void PluginFilesTest::splitRecordingGetsATrackAPart()
{
    QTemporaryDir dir;
    const quint64 first = 7000000000ULL, second = 1000000000ULL;
    PacketTrackWriter writer;
    QString error;
    QVERIFY2(writer.open(dir.filePath(QStringLiteral("r.mkv")), 30, 1, &error), qPrintable(error));
    writer.setFirstFrame(first);
    writer.add("a", first + second / 5);
    writer.pause(first + second / 2);
    writer.resume(first + 3 * second / 2, second);
    writer.add("b", first + 2 * second);              // 1 s on the timeline: before the split
    writer.add("c", first + 5 * second / 2);          // 1.5 s: the split's keyframe
    writer.add("d", first + 3 * second);
    bool opened = false;
    QCOMPARE(writer.split(dir.filePath(QStringLiteral("r (2).mkv")), first + 3 * second / 2, &opened, &error), 2);
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(writer.path(), dir.filePath(QStringLiteral("r (2).packets.jsonl")));
    writer.add("e", first + 4 * second);
    QCOMPARE(writer.split(dir.filePath(QStringLiteral("r (3).mkv")), first + 4 * second, &opened, &error), 3);
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(writer.close(), 0);

    const TrackLines one = readTrackLines(dir.filePath(QStringLiteral("r.packets.jsonl")));
    QCOMPARE(one.recording, QStringLiteral("r.mkv"));
    QCOMPARE(one.cues, (QList<QPair<QByteArray, QByteArray>> {{"0.200000", "a"}, {"1.000000", "b"}}));
    const TrackLines two = readTrackLines(dir.filePath(QStringLiteral("r (2).packets.jsonl")));
    QCOMPARE(two.recording, QStringLiteral("r (2).mkv"));
    QCOMPARE(two.cues, (QList<QPair<QByteArray, QByteArray>> {{"0.000000", "c"}, {"0.500000", "d"}, {"1.500000", "e"}}));
    const TrackLines three = readTrackLines(dir.filePath(QStringLiteral("r (3).packets.jsonl")));
    QCOMPARE(three.recording, QStringLiteral("r (3).mkv"));
    QVERIFY(three.cues.isEmpty());
}

// Whatever already sits at the track's name in a folder others may write (a link planted under
// the coming time-stamped name, an earlier track) is neither followed, truncated nor written:
// the track takes the next free name, and says which.
enum class Taken { Link, DanglingLink, File, FileAndSecond };
Q_DECLARE_METATYPE(Taken)

void PluginFilesTest::takenTrackNameIsLeftAlone_data()
{
    QTest::addColumn<Taken>("taken");
    QTest::addColumn<QString>("trackName");
    QTest::newRow("a link to another file") << Taken::Link << QStringLiteral("2026-12-25 14-03-11.packets-2.jsonl");
    QTest::newRow("a link to nothing yet") << Taken::DanglingLink << QStringLiteral("2026-12-25 14-03-11.packets-2.jsonl");
    QTest::newRow("an earlier track") << Taken::File << QStringLiteral("2026-12-25 14-03-11.packets-2.jsonl");
    QTest::newRow("an earlier track and its -2") << Taken::FileAndSecond << QStringLiteral("2026-12-25 14-03-11.packets-3.jsonl");
}

void PluginFilesTest::takenTrackNameIsLeftAlone()
{
    QFETCH(Taken, taken);
    QFETCH(QString, trackName);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString recording = dir.filePath(QStringLiteral("2026-12-25 14-03-11.mkv"));
    const QString name = PacketTrackWriter::trackPathFor(recording);
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    const QByteArray kept("someone else's bytes\n");
    auto plant = [&](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(kept) == kept.size();
    };
    switch (taken) {
    case Taken::Link:
        QVERIFY(plant(target));
        QVERIFY(QFile::link(target, name));
        break;
    case Taken::DanglingLink:
        QVERIFY(QFile::link(target, name));
        break;
    case Taken::FileAndSecond:
        QVERIFY(plant(dir.filePath(QStringLiteral("2026-12-25 14-03-11.packets-2.jsonl"))));
        Q_FALLTHROUGH();
    case Taken::File:
        QVERIFY(plant(name));
        break;
    }

    PacketTrackWriter writer;
    QString error;
    QVERIFY2(writer.open(recording, 30, 1, &error), qPrintable(error));
    QCOMPARE(writer.path(), dir.filePath(trackName));
    writer.setFirstFrame(1000);
    writer.add("packet", 2000);
    QCOMPARE(writer.close(), 1);

    QFile track(dir.filePath(trackName));
    QVERIFY(track.open(QIODevice::ReadOnly));
    QVERIFY(track.readAll().startsWith(R"({"format":"gamehandler-packet-track")"));
    if (taken == Taken::DanglingLink) {
        QVERIFY2(!QFileInfo::exists(target), "the link was followed");
        QVERIFY(QFileInfo(name).isSymLink());
    } else {
        QFile left(taken == Taken::Link ? target : name);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), kept);
    }
}

QTEST_GUILESS_MAIN(PluginFilesTest)
#include "tst_pluginfiles.moc"
