#include "gamedata/FrameReader.h"

#include "PacketCodec.h"

#include <QByteArray>
#include <QList>
#include <QTest>
#include <QVector>

#include <cstring>

using PacketCodec::header;

namespace {

struct Delivery {
    QByteArray bytes; // payload as delivered, by its size
    int textLength;   // what a reader of the zero-terminated text sees
};

// Feeds `stream` cut at `cuts` (ascending offsets) and returns everything delivered.
QList<Delivery> feedCut(FrameReader& reader, const QByteArray& stream, const QVector<int>& cuts)
{
    QList<Delivery> out;
    auto collect = [&out](const char* payload, int size) {
        out.append({QByteArray(payload, size), static_cast<int>(strlen(payload))});
    };
    int from = 0;
    QVector<int> ends = cuts;
    ends.append(stream.size());
    for (int end : ends) {
        reader.feed(stream.constData() + from, end - from, collect);
        from = end;
    }
    return out;
}

QList<Delivery> feedOnce(FrameReader& reader, const QByteArray& bytes)
{
    return feedCut(reader, bytes, {});
}

// Several frames of different shapes: empty, one byte, small JSON, one long enough that its
// length field uses both bytes.
QList<QByteArray> streamPayloads()
{
    return {QByteArray("{\"msg\":200,\"tms\":1}"), QByteArray(), QByteArray("x"),
            QByteArray(300, 'p'), QByteArray("{\"msg\":202,\"dat\":{}}")};
}

QByteArray streamOf(const QList<QByteArray>& payloads)
{
    QByteArray stream;
    for (const QByteArray& payload : payloads)
        stream.append(PacketCodec::frame(payload));
    return stream;
}

QString describe(const QList<Delivery>& got)
{
    QStringList sizes;
    for (const Delivery& d : got)
        sizes.append(QString::number(d.bytes.size()));
    return QStringLiteral("%1 frames delivered, sizes [%2]").arg(got.size()).arg(sizes.join(','));
}

bool sameAsSent(const QList<Delivery>& got, const QList<QByteArray>& expected, QString* why)
{
    if (got.size() != expected.size()) {
        *why = describe(got);
        return false;
    }
    for (int i = 0; i < got.size(); ++i) {
        if (got[i].bytes != expected[i] || got[i].textLength != expected[i].size()) {
            *why = QStringLiteral("frame %1 differs: %2").arg(i).arg(describe(got));
            return false;
        }
    }
    return true;
}

} // namespace

class FrameReaderTest : public QObject {
    Q_OBJECT

private slots:
    void deliversEveryFrameOnceHoweverCut_data();
    void deliversEveryFrameOnceHoweverCut();
    void deliversEveryFrameOnceForAnyTwoCuts();
    void checkHeader_data();
    void checkHeader();
    void badHeaderDropsRestOfRead_data();
    void badHeaderDropsRestOfRead();
    void strayBytesAfterAFrameCostNoGoodRead_data();
    void strayBytesAfterAFrameCostNoGoodRead();
    void headerCheckIsTheCallersWhenGiven();
    void headerOnlyFrameGivesEmptyPayload();
    void zeroInsidePayloadCutsTheText();
    void nonZeroTerminatorDoesNotLeakIntoText();
    void largestFrameIsDelivered();
    void pendingFollowsPartialFrames();
};

void FrameReaderTest::deliversEveryFrameOnceHoweverCut_data()
{
    QTest::addColumn<QVector<int>>("cuts");
    const QByteArray stream = streamOf(streamPayloads());

    // Every single split point, including inside each header and right at each boundary.
    for (int at = 0; at <= stream.size(); ++at)
        QTest::newRow(qPrintable(QStringLiteral("split at %1").arg(at))) << QVector<int> {at};

    auto everyN = [&stream](int n) {
        QVector<int> cuts;
        for (int at = n; at < stream.size(); at += n)
            cuts.append(at);
        return cuts;
    };
    QTest::newRow("byte by byte") << everyN(1);
    QTest::newRow("chunks of 2") << everyN(2);
    QTest::newRow("chunks of 3") << everyN(3);
    QTest::newRow("chunks of 4") << everyN(4);
    QTest::newRow("chunks of 7") << everyN(7);
    QTest::newRow("chunks of 64") << everyN(64);

    // A read that completes one frame and carries 1, 2 or 3 bytes of the next header.
    const int first = PacketCodec::frame(streamPayloads().at(0)).size();
    QTest::newRow("1 header byte after a frame") << QVector<int> {first + 1};
    QTest::newRow("3 header bytes after a frame, then 1") << QVector<int> {first + 3, first + 4};
    QTest::newRow("header split 1+1+2") << QVector<int> {first + 1, first + 2};
}

void FrameReaderTest::deliversEveryFrameOnceHoweverCut()
{
    QFETCH(QVector<int>, cuts);
    const QList<QByteArray> payloads = streamPayloads();
    FrameReader reader;
    QString why;
    QVERIFY2(sameAsSent(feedCut(reader, streamOf(payloads), cuts), payloads, &why), qPrintable(why));
    QVERIFY(!reader.pending());
}

void FrameReaderTest::deliversEveryFrameOnceForAnyTwoCuts()
{
    // Three reads over a shorter stream, all pairs of cut points: too many to be rows.
    const QList<QByteArray> payloads {QByteArray("{\"a\":1}"), QByteArray(), QByteArray("bc"),
                                      QByteArray("{\"dat\":[1,2,3]}")};
    const QByteArray stream = streamOf(payloads);
    for (int i = 0; i <= stream.size(); ++i) {
        for (int j = i; j <= stream.size(); ++j) {
            FrameReader reader;
            QString why;
            QVERIFY2(sameAsSent(feedCut(reader, stream, {i, j}), payloads, &why),
                     qPrintable(QStringLiteral("cuts %1,%2: %3").arg(i).arg(j).arg(why)));
        }
    }
}

void FrameReaderTest::checkHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");
    QTest::newRow("handshake header") << header(0xAAAA, 0x38) << 56;
    QTest::newRow("largest positive length") << header(0xAAAA, 0x7FFF) << 32767;
    QTest::newRow("0x8000 reads negative") << header(0xAAAA, 0x8000) << -32768;
    QTest::newRow("0xFFFF reads -1") << header(0xAAAA, 0xFFFF) << -1;
    QTest::newRow("length 0 as it reads") << header(0xAAAA, 0) << 0;
    QTest::newRow("wrong magic") << header(0xAABB, 0x10) << -1;
    QTest::newRow("magic bytes swapped still wrong") << header(0x55AA, 0x10) << -1;
    QTest::newRow("three bytes only") << header(0xAAAA, 0x10).left(3) << -1;
    QTest::newRow("nothing") << QByteArray() << -1;
}

void FrameReaderTest::checkHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    QCOMPARE(FrameReader::checkHeader(bytes.constData(), bytes.size()), expected);
}

void FrameReaderTest::badHeaderDropsRestOfRead_data()
{
    QTest::addColumn<QByteArray>("bad");
    const QByteArray body("{\"msg\":1}");
    QTest::newRow("wrong magic") << header(0xABAA, 15) + body + '\0';
    QTest::newRow("length 0x8000") << header(0xAAAA, 0x8000) + body + '\0';
    QTest::newRow("length 0xFFFF") << header(0xAAAA, 0xFFFF) + body + '\0';
    for (int length = 0; length <= 3; ++length)
        QTest::newRow(qPrintable(QStringLiteral("length %1").arg(length))) << header(0xAAAA, quint16(length)) + body + '\0';
}

void FrameReaderTest::badHeaderDropsRestOfRead()
{
    QFETCH(QByteArray, bad);
    const QByteArray good = PacketCodec::frame("{\"ok\":true}");

    // A good frame before the bad header in the same read is still delivered; a good frame after
    // it, in the same read, is lost with the rest of the read.
    {
        FrameReader reader;
        const QList<Delivery> got = feedOnce(reader, good + bad + good);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].bytes, QByteArray("{\"ok\":true}"));
        QVERIFY(!reader.pending());
        // The next read beginning at a frame boundary is read normally.
        const QList<Delivery> next = feedOnce(reader, good + good);
        QCOMPARE(next.size(), 2);
        QCOMPARE(next[1].bytes, QByteArray("{\"ok\":true}"));
    }
    // The bad header itself cut across two reads: the second read's rest goes with it.
    {
        FrameReader reader;
        QCOMPARE(feedCut(reader, bad + good, {2}).size(), 0);
        QVERIFY(!reader.pending());
        QCOMPARE(feedOnce(reader, good).size(), 1);
    }
}

void FrameReaderTest::strayBytesAfterAFrameCostNoGoodRead_data()
{
    QTest::addColumn<QByteArray>("stray");
    QTest::newRow("1 zero byte") << QByteArray(1, '\0');
    QTest::newRow("1 text byte") << QByteArray("}");
    QTest::newRow("2 bytes of a wrong magic") << QByteArray("\xAB\xAA");
    QTest::newRow("2 magic bytes") << QByteArray("\xAA\xAA");
    QTest::newRow("3 zero bytes") << QByteArray(3, '\0');
    QTest::newRow("3 bytes: magic and a length byte") << QByteArray("\xAA\xAA\x10");
    QTest::newRow("3 text bytes") << QByteArray("abc");
}

void FrameReaderTest::strayBytesAfterAFrameCostNoGoodRead()
{
    QFETCH(QByteArray, stray);
    const QByteArray first = PacketCodec::frame("{\"first\":1}");
    const QByteArray next = PacketCodec::frame("{\"next\":2}") + PacketCodec::frame("{\"then\":3}");

    // 1 to 3 bytes after a frame are kept as the start of a header; when the next read completes
    // them into a bad header, they are dropped and that read, which begins on a frame boundary,
    // is read in full.
    FrameReader reader;
    const QList<Delivery> got = feedCut(reader, first + stray + next, {first.size() + stray.size()});
    QString why;
    QVERIFY2(sameAsSent(got, {QByteArray("{\"first\":1}"), QByteArray("{\"next\":2}"), QByteArray("{\"then\":3}")}, &why),
             qPrintable(why));
    QVERIFY(!reader.pending());
}

void FrameReaderTest::headerCheckIsTheCallersWhenGiven()
{
    // A checker that takes the magic BB BB: its frames are delivered, the designed magic's not.
    auto otherMagic = [](const char* data, int length) {
        if (length < 4 || quint8(data[0]) != 0xBB || quint8(data[1]) != 0xBB)
            return -1;
        return int(quint8(data[2]) | (quint8(data[3]) << 8));
    };
    QByteArray other = PacketCodec::frame("{\"other\":1}");
    other[0] = char(0xBB);
    other[1] = char(0xBB);
    QList<QByteArray> got;
    FrameReader reader;
    reader.feed(other.constData(), other.size(), otherMagic, [&got](const char* payload, int size) {
        got.append(QByteArray(payload, size));
    });
    const QByteArray designed = PacketCodec::frame("{\"designed\":1}");
    reader.feed(designed.constData(), designed.size(), otherMagic, [&got](const char* payload, int size) {
        got.append(QByteArray(payload, size));
    });
    QCOMPARE(got, QList<QByteArray>({QByteArray("{\"other\":1}")}));
}

void FrameReaderTest::headerOnlyFrameGivesEmptyPayload()
{
    // Length 4: a frame that is only its header, without even a terminator.
    FrameReader reader;
    const QList<Delivery> got = feedOnce(reader, header(0xAAAA, 4) + PacketCodec::frame("after"));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].bytes, QByteArray());
    QCOMPARE(got[0].textLength, 0);
    QCOMPARE(got[1].bytes, QByteArray("after"));
}

void FrameReaderTest::zeroInsidePayloadCutsTheText()
{
    const QByteArray payload("{\"a\":1}\0tail", 12);
    FrameReader reader;
    const QList<Delivery> got = feedOnce(reader, PacketCodec::frame(payload) + PacketCodec::frame("next"));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].bytes, payload);
    QCOMPARE(got[0].textLength, 7);
    // The frame length, not the zero, decides where the next frame starts.
    QCOMPARE(got[1].bytes, QByteArray("next"));
}

void FrameReaderTest::nonZeroTerminatorDoesNotLeakIntoText()
{
    QByteArray frame = PacketCodec::frame("ab");
    frame[frame.size() - 1] = 'X';
    FrameReader reader;
    const QList<Delivery> got = feedOnce(reader, frame + PacketCodec::frame("cd"));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].bytes, QByteArray("ab"));
    QCOMPARE(got[0].textLength, 2);
    QCOMPARE(got[1].bytes, QByteArray("cd"));
}

void FrameReaderTest::largestFrameIsDelivered()
{
    const QByteArray payload(FrameReader::MaxFrameSize - 5, 'z');
    const QByteArray stream = PacketCodec::frame(payload) + PacketCodec::frame("small");
    FrameReader reader;
    QString why;
    QVERIFY2(sameAsSent(feedCut(reader, stream, {1000, 20000, 32766}), {payload, QByteArray("small")}, &why),
             qPrintable(why));
}

void FrameReaderTest::pendingFollowsPartialFrames()
{
    const QByteArray frame = PacketCodec::frame("{\"a\":1}");
    FrameReader reader;
    QVERIFY(!reader.pending());
    QCOMPARE(feedOnce(reader, frame.left(2)).size(), 0);
    QVERIFY(reader.pending());
    QCOMPARE(feedOnce(reader, frame.mid(2, 5)).size(), 0);
    QVERIFY(reader.pending());
    QCOMPARE(feedOnce(reader, frame.mid(7)).size(), 1);
    QVERIFY(!reader.pending());

    // An empty or negative-length read changes nothing.
    QCOMPARE(feedOnce(reader, frame.left(3)).size(), 0);
    reader.feed(frame.constData(), 0, [](const char*, int) { QFAIL("nothing to deliver"); });
    reader.feed(frame.constData(), -5, [](const char*, int) { QFAIL("nothing to deliver"); });
    QCOMPARE(feedOnce(reader, frame.mid(3)).size(), 1);

    reader.feed(frame.constData(), 6, [](const char*, int) {});
    reader.reset();
    QVERIFY(!reader.pending());
    QCOMPARE(feedOnce(reader, frame).size(), 1);
}

QTEST_GUILESS_MAIN(FrameReaderTest)
#include "tst_framereader.moc"
