// The stream packets in H.264 SEI (StreamSei) and the frame each one rides on (CarriedPackets):
// the bytes against the H.264 syntax worked out by hand, and against ffmpeg, which decodes an
// x264 stream with the SEI to the same pictures and reads the messages back.
#include "CarriedPackets.h"
#include "TickedFrames.h"
#include "FramesToCome.h"
#include "StreamSei.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Pairs = QList<QPair<int, int>>;

const QByteArray Uuid = QByteArray::fromHex("899e0a92c43642428e2e1e53d58b599c");

QByteArray bytes(const QByteArray& hex)
{
    return QByteArray::fromHex(hex);
}

const uint8_t* data(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

// ffmpeg's output (stdout) for `arguments`; empty with a failure noted when it fails.
QByteArray ffmpeg(const QStringList& arguments, QByteArray* errors = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner")} + arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("ffmpeg %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAllStandardError().right(2000).constData());
        return QByteArray();
    }
    if (errors)
        *errors = process.readAllStandardError();
    return process.readAllStandardOutput();
}

} // namespace

class StreamSeiTest : public QObject {
    Q_OBJECT

private slots:
    void nalUnit_data();
    void nalUnit();
    void insert_data();
    void insert();
    void readsBackWhatItWrote();
    void ffmpegDecodesTheSamePicturesAndReadsThePackets();
    void frameRule_data();
    void frameRule();
    void framesToCome_data();
    void framesToCome();
    void framesToComeWaitsNotForEver();
};

void StreamSeiTest::nalUnit_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<QByteArray>("nal");
    // Header 06; payload type 5; size 16 + n; the UUID; the packet; the stop bit 80.
    QTest::newRow("an empty packet") << QList<QByteArray> {QByteArray()} << bytes("060510" + Uuid.toHex() + "80");
    // Its length 2 as u32 LE: three zero bytes, the third escaped.
    QTest::newRow("a packet header") << QList<QByteArray> {bytes("1711020000007b7d")}
                                     << bytes("060518" + Uuid.toHex() + "171102000003007b7d80");
    // Two zero bytes and then 0, 1, 2 or 3 take an emulation prevention byte (03) between.
    QTest::newRow("zeros") << QList<QByteArray> {bytes("000000000001000002000003000004")}
                           << bytes("06051f" + Uuid.toHex() + "000003000003000100000302000003030000" "0480");
    QTest::newRow("zeros at the end") << QList<QByteArray> {bytes("0000")} << bytes("060512" + Uuid.toHex() + "000080");
    // A size of 255 or more: ff bytes, then the rest (300 + 16 = 316 = 255 + 61).
    QTest::newRow("300 bytes") << QList<QByteArray> {QByteArray(300, 'x')} << bytes("0605ff3d" + Uuid.toHex() + QByteArray(300, 'x').toHex() + "80");
    QTest::newRow("two packets, two messages in order")
        << QList<QByteArray> {bytes("01"), bytes("02")} << bytes("060511" + Uuid.toHex() + "01" "0511" + Uuid.toHex() + "02" "80");
}

void StreamSeiTest::nalUnit()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QByteArray, nal);
    QCOMPARE(StreamSei::uuid(), Uuid);
    QCOMPARE(StreamSei::nalUnit(packets).toHex(), nal.toHex());
    QCOMPARE(StreamSei::packetsInNal(data(nal), size_t(nal.size())), packets);
}

void StreamSeiTest::insert_data()
{
    QTest::addColumn<QByteArray>("accessUnit");
    QTest::addColumn<QByteArray>("expected"); // @ marks the SEI with its framing; empty: refused
    const QByteArray aud = "0910", sps = "6742c01e", pps = "68ce3c80", x264Sei = "0605021234" "80", idr = "65888400ff", slice = "419a0203";
    QTest::newRow("Annex B keyframe: after the parameter sets and the encoder's SEI")
        << bytes("00000001" + aud + "00000001" + sps + "00000001" + pps + "000001" + x264Sei + "000001" + idr)
        << QByteArray("00000001" + aud + "00000001" + sps + "00000001" + pps + "000001" + x264Sei + "@4" + "000001" + idr);
    QTest::newRow("Annex B, a slice alone, 4-byte start code") << bytes("00000001" + slice) << QByteArray("@4" "00000001" + slice);
    QTest::newRow("Annex B, 3-byte start code") << bytes("000001" + slice) << QByteArray("@4" "000001" + slice);
    QTest::newRow("AVCC keyframe") << bytes("00000002" + aud + "00000005" + idr) << QByteArray("00000002" + aud + "@L" "00000005" + idr);
    // A first NAL unit of 256 to 511 bytes: its length starts as a start code does.
    const QByteArray long300 = "06" + QByteArray(299, 'a').toHex();
    QTest::newRow("AVCC, a first length of 0x0000012c") << bytes("0000012c" + long300 + "00000005" + idr)
                                                        << QByteArray("0000012c" + long300 + "@L" "00000005" + idr);
    QTest::newRow("Annex B without a slice") << bytes("00000001" + sps + "00000001" + pps) << QByteArray();
    QTest::newRow("neither framing") << bytes("ffffffff" + slice) << QByteArray();
    QTest::newRow("AVCC, a length past the end") << bytes("00000009" + idr) << QByteArray();
}

void StreamSeiTest::insert()
{
    QFETCH(QByteArray, accessUnit);
    QFETCH(QByteArray, expected);
    const QList<QByteArray> packets {bytes("17110300000000010203"), bytes("1721000000")};
    const QByteArray sei = StreamSei::nalUnit(packets);
    QByteArray out = "untouched";
    const bool inserted = StreamSei::insert(data(accessUnit), size_t(accessUnit.size()), packets, &out);
    if (expected.isEmpty()) {
        QVERIFY(!inserted);
        QCOMPARE(out, QByteArray("untouched"));
        return;
    }
    QVERIFY(inserted);
    const QByteArray length = QByteArray::number(sei.size(), 16).rightJustified(8, '0');
    QByteArray want = expected;
    want.replace("@4", "00000001" + sei.toHex());
    want.replace("@L", length + sei.toHex());
    QCOMPARE(out.toHex(), want);
    QCOMPARE(StreamSei::packetsIn(out), packets);
}

void StreamSeiTest::readsBackWhatItWrote()
{
    // Every byte value, runs of zeros, and the largest packet the module sends (about 59 KB).
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QList<QByteArray> packets {all, QByteArray(1000, '\0'), bytes("000001000003000002"), QByteArray(59000, '\1') + QByteArray(3, '\0')};
    const QByteArray au = bytes("00000001419a0203");
    QByteArray out;
    QVERIFY(StreamSei::insert(data(au), size_t(au.size()), packets, &out));
    QCOMPARE(StreamSei::packetsIn(out), packets);
    // No start code inside the SEI: its NAL units are the SEI and the slice.
    QCOMPARE(StreamSei::nalUnits(data(out), size_t(out.size()), StreamSei::Framing::AnnexB).size(), 2);
    // Other SEI messages and UUIDs are passed over.
    QByteArray other = StreamSei::nalUnit({bytes("aa")});
    other[4] = char(0x55); // another UUID
    const QByteArray mixed = bytes("00000001") + bytes("06050201028000000001") + other.mid(1).prepend(char(6)) + bytes("00000001") + StreamSei::nalUnit({bytes("bb")});
    QCOMPARE(StreamSei::packetsIn(mixed), QList<QByteArray> {bytes("bb")});
}

void StreamSeiTest::ffmpegDecodesTheSamePicturesAndReadsThePackets()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.h264"));
    // x264 with B-frames, an access unit delimiter in front of every frame.
    const QByteArray stream = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x90:rate=30:duration=2"),
                                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-bf"), QStringLiteral("3"),
                                      QStringLiteral("-x264-params"), QStringLiteral("aud=1:keyint=20"), QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-")});
    QVERIFY2(!stream.isEmpty(), "ffmpeg with libx264 (scripts/setup.sh installs it)");
    // Split at the delimiters; a packet into every access unit, its number in it, some zeros too.
    const QList<StreamSei::Nal> nals = StreamSei::nalUnits(data(stream), size_t(stream.size()), StreamSei::Framing::AnnexB);
    QList<size_t> starts;
    for (const StreamSei::Nal& nal : nals) {
        if ((uint8_t(stream.at(int(nal.offset))) & 0x1f) == 9)
            starts.append(nal.start);
    }
    starts.append(size_t(stream.size()));
    QVERIFY(starts.size() > 50);
    QByteArray carried;
    QList<QByteArray> pushed;
    for (int i = 0; i + 1 < starts.size(); ++i) {
        const QByteArray au = stream.mid(int(starts.at(i)), int(starts.at(i + 1) - starts.at(i)));
        QList<QByteArray> packets {QByteArray::number(i) + QByteArray(i % 4, '\0') + bytes("0001")};
        if (i % 7 == 0)
            packets.append(QByteArray(300 + i, char(i)));
        QByteArray out;
        QVERIFY(StreamSei::insert(data(au), size_t(au.size()), packets, &out));
        carried += out;
        pushed += packets;
    }
    const QString withSei = dir.filePath(QStringLiteral("sei.h264"));
    QFile file(withSei);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(carried) == carried.size());
    file.close();
    QFile original(plain);
    QVERIFY(original.open(QIODevice::WriteOnly) && original.write(stream) == stream.size());
    original.close();

    // The same pictures, frame by frame.
    auto hashes = [](const QString& path) {
        QStringList out;
        for (const QByteArray& line : ffmpeg({QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")}).split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                out.append(QString::fromLatin1(line));
        }
        return out;
    };
    const QStringList a = hashes(plain), b = hashes(withSei);
    QCOMPARE(a.size(), starts.size() - 1);
    QCOMPARE(b, a);

    // ffmpeg's H.264 parser finds every message of ours with its size (trace_headers), in the
    // order they were written.
    QByteArray trace;
    ffmpeg({QStringLiteral("-i"), withSei, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"), QStringLiteral("trace_headers"),
            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}, &trace);
    static const QRegularExpression sizes(QStringLiteral("last_payload_size_byte\\s+[01]+\\s+=\\s+(\\d+)"));
    static const QRegularExpression types(QStringLiteral("last_payload_type_byte\\s+[01]+\\s+=\\s+(\\d+)"));
    QList<int> seenTypes, seenSizes;
    for (auto m = types.globalMatch(QString::fromLatin1(trace)); m.hasNext();)
        seenTypes.append(m.next().captured(1).toInt());
    for (auto m = sizes.globalMatch(QString::fromLatin1(trace)); m.hasNext();)
        seenSizes.append(m.next().captured(1).toInt());
    QList<int> ourSizes; // the size bytes after any ff bytes, of our messages only
    QList<int> allSizes;
    for (int i = 0, n = int(seenTypes.size()); i < n && i < seenSizes.size(); ++i) {
        if (seenTypes.at(i) == 5)
            allSizes.append(seenSizes.at(i));
    }
    for (const QByteArray& packet : pushed)
        ourSizes.append((packet.size() + 16) % 255);
    // x264's own message (its version) is type 5 too, in the first access unit: ours follow it.
    QVERIFY2(allSizes.size() >= ourSizes.size(), qPrintable(QStringLiteral("%1 type-5 messages, %2 packets").arg(allSizes.size()).arg(ourSizes.size())));
    QCOMPARE(allSizes.mid(allSizes.size() - ourSizes.size()), ourSizes);
    QCOMPARE(StreamSei::packetsIn(carried), pushed);
}

void StreamSeiTest::frameRule_data()
{
    // Frames of 100 time units; each frame: (its time, the earliest time of a frame still to
    // come), in the order the encoder hands them out. Pushes: (the frame time at the push, the
    // frame it is pushed before, by index). Drawn: the frames libobs drew (none given: every
    // frame, the clock not running). Expected: the time of the frame each rides on.
    QTest::addColumn<Pairs>("frames");
    QTest::addColumn<Pairs>("pushes");
    QTest::addColumn<QList<int>>("drawn");
    QTest::addColumn<QList<int>>("ridesOn");
    Pairs inOrder;
    for (int f = 0; f < 10; ++f)
        inOrder.append({f * 100, f * 100 + 100});
    QTest::newRow("no B-frames: the frame after the push's")
        << inOrder << Pairs {{100, 0}, {100, 0}, {200, 0}, {500, 3}} << QList<int> {} << QList<int> {200, 200, 300, 600};
    // libobs lagged after frame 100: it drew 400 next and handed the encoder frame 100 again as
    // 200 and 300. A packet pushed at 100 shows from 400, and rides there, not on a repeat.
    QTest::newRow("libobs lagged: on the next frame drawn, not on a repeat")
        << inOrder << Pairs {{100, 1}, {400, 4}} << QList<int> {0, 100, 400, 500, 600, 700, 800, 900} << QList<int> {400, 500};
    QTest::newRow("pushed after its frame went: the next") << inOrder << Pairs {{100, 3}} << QList<int> {} << QList<int> {300};
    // x264 with 3 B-frames (pyramid): shown 0..8, handed out I0 P4 B2 B1 B3 P8 B6 B5 B7; a
    // frame still to come is shown after the last decode time (dts + 1 frame).
    const Pairs bframes {{0, -100}, {400, 0}, {200, 100}, {100, 200}, {300, 300}, {800, 400}, {600, 500}, {500, 600}, {700, 700}};
    QTest::newRow("B-frames: on the frame shown next, not the one handed out next")
        << bframes << Pairs {{0, 0}, {200, 0}, {300, 0}, {400, 5}} << QList<int> {} << QList<int> {100, 300, 400, 500};
    QTest::newRow("B-frames: its frame went before it came") << bframes << Pairs {{300, 2}} << QList<int> {} << QList<int> {500};
    // Packets whose frames went while the stream was away, and one pushed since whose frame is
    // handed out before the first shown: the old ones on the first frame shown of those still to
    // come, the new one not before them.
    const Pairs restarted {{1200, 1100}, {1100, 1100}, {1300, 1300}};
    QTest::newRow("after a gap: none ahead of the old ones")
        << restarted << Pairs {{100, 0}, {200, 0}, {1100, 0}} << QList<int> {} << QList<int> {1100, 1100, 1300};
    // An encoder that never says a frame is the first still to come (every frame shown 5 frames
    // after the earliest still to come): a packet rides where its frame is, and after 16 such
    // frames every frame counts as the first.
    Pairs ahead;
    for (int f = 0; f < 40; ++f)
        ahead.append({f * 100, f * 100 - 500});
    QTest::newRow("waits at most 16 frames") << ahead << Pairs {{100, 0}, {100, 5}, {1000, 10}} << QList<int> {} << QList<int> {200, 1600, 1600};
}

void StreamSeiTest::frameRule()
{
    QFETCH(Pairs, frames);
    QFETCH(Pairs, pushes);
    QFETCH(QList<int>, drawn);
    QFETCH(QList<int>, ridesOn);
    CarriedPackets waiting;
    TickedFrames ticked;
    int drawnSoFar = 0;
    int64_t latestHandedOut = -1;
    const CarriedPackets::ShownAfter shownAfter = [&](int64_t pushed) {
        const int64_t first = ticked.firstAfter(pushed);
        return first == TickedFrames::Unknown ? pushed + 100 : first;
    };
    QMap<QByteArray, int> rode;
    QList<QByteArray> order;
    for (int f = 0; f < frames.size(); ++f) {
        for (int p = 0; p < pushes.size(); ++p) {
            if (pushes.at(p).second == f)
                waiting.add(QByteArray::number(p), pushes.at(p).first);
        }
        // A frame handed out has been drawn, and every frame before it.
        latestHandedOut = qMax<int64_t>(latestHandedOut, frames.at(f).first);
        while (drawnSoFar < drawn.size() && drawn.at(drawnSoFar) <= latestHandedOut)
            ticked.add(drawn.at(drawnSoFar++));
        for (const QByteArray& packet : waiting.takeFor(frames.at(f).first, frames.at(f).second, 100, drawn.isEmpty() ? CarriedPackets::ShownAfter() : shownAfter)) {
            rode.insert(packet, frames.at(f).first);
            order.append(packet);
        }
    }
    QList<int> got;
    for (int p = 0; p < pushes.size(); ++p)
        got.append(rode.value(QByteArray::number(p), -1));
    QCOMPARE(got, ridesOn);
    // Several on one frame go in push order.
    for (int i = 1; i < order.size(); ++i) {
        if (rode.value(order.at(i)) == rode.value(order.at(i - 1)))
            QVERIFY(order.at(i).toInt() > order.at(i - 1).toInt());
    }
    QCOMPARE(waiting.count(), 0);
}

void StreamSeiTest::framesToCome_data()
{
    // The pts an encoder hands out, in its order, from a keyframe (marked by the first); the
    // earliest pts still to come at each, that frame's counted.
    QTest::addColumn<QList<int>>("handedOut");
    QTest::addColumn<QList<int>>("earliest");
    QTest::addColumn<int>("step");
    QTest::newRow("no B-frames") << QList<int> {0, 1, 2, 3} << QList<int> {0, 1, 2, 3} << 1;
    // x264, 3 B-frames in a pyramid: shown 0..8, handed out I0 P4 B2 B1 B3 P8 B6 B5 B7.
    QTest::newRow("3 B-frames") << QList<int> {0, 4, 2, 1, 3, 8, 6, 5, 7} << QList<int> {0, 1, 1, 1, 3, 5, 5, 5, 7} << 1;
    // 29.97 fps: a grid of 1001 in a time base of 1/30000.
    QTest::newRow("a grid of 1001") << QList<int> {5005, 9009, 7007, 6006, 8008} << QList<int> {5005, 6006, 6006, 6006, 8008} << 1001;
}

void StreamSeiTest::framesToCome()
{
    QFETCH(QList<int>, handedOut);
    QFETCH(QList<int>, earliest);
    QFETCH(int, step);
    FramesToCome toCome;
    QVERIFY(!toCome.started());
    QCOMPARE(toCome.take(123), int64_t(123)); // nothing known before a keyframe
    toCome.startAt(handedOut.first(), step);
    QList<int> got;
    for (int pts : handedOut)
        got.append(int(toCome.take(pts)));
    QCOMPARE(got, earliest);
}

void StreamSeiTest::framesToComeWaitsNotForEver()
{
    // A grid time that never comes (another grid, a frame dropped) holds the answer back only
    // while fewer than MaxAhead later frames have come.
    FramesToCome toCome;
    toCome.startAt(0, 1);
    for (int pts : {0, 1, 2})
        toCome.take(pts);
    int64_t last = 0;
    for (int pts = 4; pts < 4 + FramesToCome::MaxAhead + 2; ++pts)
        last = toCome.take(pts);
    QCOMPARE(toCome.take(4 + FramesToCome::MaxAhead + 2), int64_t(4 + FramesToCome::MaxAhead + 2));
    QCOMPARE(last >= 3, true);
}

QTEST_GUILESS_MAIN(StreamSeiTest)
#include "tst_streamsei.moc"
