// The C++ packet decoder (tests/support's PacketCodec, which ghm-decode-packets prints with)
// against the shared test vectors in samples/stream-packets.json: recorded packets with their
// decoded form worked out by an independent reader, and broken packets. The viewers' TypeScript
// decoder reads the same file, so the two cannot drift apart.
#include "PacketCodec.h"
#include "PacketFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test calls a slot ending in _data before its namesake, then runs the namesake once for each
// row added there. The two pairs split the vectors by key: entries with "decoded" feed the first
// pair, entries with "error" the second, and the tool test walks the "decoded" ones again.
class PacketVectorsTest : public QObject {
    Q_OBJECT

private slots:
    void recordedPacketsDecode_data();
    void recordedPacketsDecode();
    void brokenPacketsAreReported_data();
    void brokenPacketsAreReported();
    void decoderToolPrintsEveryRecordedPacket();

private:
    static QJsonArray vectors();
};

QJsonArray PacketVectorsTest::vectors()
{
    QFile file(QStringLiteral(GHM_SAMPLES_DIR "/stream-packets.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    // The Qt JSON calls answer with empty defaults, so a file that does not parse or has no
    // "vectors" gives an empty array here. The row count in recordedPacketsDecode_data is what
    // turns that into a failed test.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("vectors")).toArray();
}

void PacketVectorsTest::recordedPacketsDecode_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QJsonObject>("expected");
    int rows = 0;
    for (const QJsonValue& value : vectors()) {
        const QJsonObject vector = value.toObject();
        if (!vector.contains(QStringLiteral("decoded")))
            continue;
        QTest::newRow(qPrintable(vector.value(QStringLiteral("name")).toString()))
            << QByteArray::fromHex(vector.value(QStringLiteral("hex")).toString().toLatin1())
            << vector.value(QStringLiteral("decoded")).toObject();
        ++rows;
    }
    // At least 41 rows are needed, so a file that was cut down or came out empty fails here
    // instead of quietly testing little.
    QVERIFY2(rows > 40, "the vectors hold the recorded packets");
}

void PacketVectorsTest::recordedPacketsDecode()
{
    QFETCH(QByteArray, packet);
    QFETCH(QJsonObject, expected);
    const PacketCodec::StreamPacket decoded = PacketCodec::decodeStreamPacket(packet);
    QVERIFY(decoded.valid);
    QCOMPARE(int(decoded.gameId), expected.value(QStringLiteral("gameId")).toInt());
    QCOMPARE(int(decoded.type), expected.value(QStringLiteral("type")).toInt());
    // toInt() falls back to 0 for a number outside int's range, so the length is read as a double,
    // which holds whole numbers exactly up to 2^53, and both sides are compared as qint64.
    QCOMPARE(qint64(decoded.length), qint64(expected.value(QStringLiteral("length")).toDouble()));
    QCOMPARE(PacketCodec::packetTypeName(decoded.type), expected.value(QStringLiteral("name")).toString());
    const QJsonValue payload = expected.value(QStringLiteral("payload"));
    // An expected payload that is an object demands isJson, and a vector without one demands that
    // it be false, so a decoder that claims JSON for an empty packet fails as well.
    QCOMPARE(decoded.isJson, payload.isObject());
    if (payload.isObject())
        QCOMPARE(decoded.json, payload.toObject());

    // The decoder tool's line says the same.
    const QJsonObject line = QJsonDocument::fromJson(PacketCodec::describe(decoded)).object();
    QCOMPARE(line.value(QStringLiteral("name")).toString(), expected.value(QStringLiteral("name")).toString());
    // The tool prints the type as text: at least two lower-case hex digits, padded with zeros, so
    // type 7 is expected as "0x07" and type 171 as "0xab".
    QCOMPARE(line.value(QStringLiteral("type")).toString(),
             QStringLiteral("0x%1").arg(expected.value(QStringLiteral("type")).toInt(), 2, 16, QLatin1Char('0')));
    QVERIFY(!line.contains(QStringLiteral("error")));
    if (payload.isObject())
        QCOMPARE(line.value(QStringLiteral("payload")).toObject(), payload.toObject());
    else
        QVERIFY(!line.contains(QStringLiteral("payload")) && !line.contains(QStringLiteral("payloadHex")));
}

void PacketVectorsTest::brokenPacketsAreReported_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("kind");
    for (const QJsonValue& value : vectors()) {
        const QJsonObject vector = value.toObject();
        if (!vector.contains(QStringLiteral("error")))
            continue;
        QTest::newRow(qPrintable(vector.value(QStringLiteral("name")).toString()))
            << QByteArray::fromHex(vector.value(QStringLiteral("hex")).toString().toLatin1())
            << vector.value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString();
    }
}

// The C++ decoder prints what it can of a broken packet rather than refusing it; each kind of
// breakage must still show in what it reports.
void PacketVectorsTest::brokenPacketsAreReported()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, kind);
    const PacketCodec::StreamPacket decoded = PacketCodec::decodeStreamPacket(packet);
    const QJsonObject line = QJsonDocument::fromJson(PacketCodec::describe(decoded)).object();
    // Both kinds come out as the same error text: a packet too short and one whose length field
    // disagrees with its size are not told apart in the line.
    if (kind == QLatin1String("short") || kind == QLatin1String("length")) {
        QVERIFY(!decoded.valid);
        QCOMPARE(line.value(QStringLiteral("error")).toString(), QStringLiteral("length does not match the packet size"));
    } else if (kind == QLatin1String("type")) {
        // An unknown type does not make the packet invalid; validity here is about the size, and
        // the type shows up as the name "unknown".
        QVERIFY(decoded.valid);
        QCOMPARE(line.value(QStringLiteral("name")).toString(), QStringLiteral("unknown"));
    } else if (kind == QLatin1String("gameId")) {
        QVERIFY(decoded.valid);
        QVERIFY(line.value(QStringLiteral("gameId")).toInt() != 23);
    } else if (kind == QLatin1String("json")) {
        QVERIFY(decoded.valid);
        // A payload that is not readable JSON is still printed, as hex under "payloadHex", so
        // nothing of the packet is lost in the line.
        QVERIFY(!decoded.isJson);
        QVERIFY(line.contains(QStringLiteral("payloadHex")));
    } else if (kind == QLatin1String("payload")) {
        // This kind is a payload on a packet whose type name ends in "End". It decodes as valid,
        // and the breakage shows in the pairing of that name with a length above zero.
        QVERIFY(decoded.valid);
        QVERIFY(decoded.length > 0);
        QVERIFY(line.value(QStringLiteral("name")).toString().endsWith(QLatin1String("End")));
    } else {
        // A kind added to the shared file without a branch here must fail, or its rows would pass
        // with nothing checked.
        QFAIL(qPrintable(QStringLiteral("unknown kind of breakage \"%1\" in the vectors").arg(kind)));
    }
}

// ghm-decode-packets itself, over a record file of every recorded packet: one line a packet, in
// order, each with the expected name and payload.
void PacketVectorsTest::decoderToolPrintsEveryRecordedPacket()
{
#ifndef GHM_DECODER_PATH
    QSKIP("built without the tools");
#else
    QList<QJsonObject> expected;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile records(dir.filePath(QStringLiteral("packets.bin")));
    QVERIFY(records.open(QIODevice::WriteOnly));
    for (const QJsonValue& value : vectors()) {
        const QJsonObject vector = value.toObject();
        if (!vector.contains(QStringLiteral("decoded")))
            continue;
        QVERIFY(PacketFile::writeRecord(records, QByteArray::fromHex(vector.value(QStringLiteral("hex")).toString().toLatin1())));
        expected.append(vector.value(QStringLiteral("decoded")).toObject());
    }
    // Closing flushes the buffered records, so the tool started next reads the whole file.
    records.close();

    QProcess tool;
    tool.start(QStringLiteral(GHM_DECODER_PATH), {records.fileName()});
    // Waits up to 60 seconds; the result is also false when the program could not be started.
    QVERIFY2(tool.waitForFinished(60000), "ghm-decode-packets did not finish");
    QCOMPARE(tool.exitCode(), 0);
    // Without trimmed() the newline after the last packet would make split() return one more,
    // empty, element and the sizes below would differ by one.
    const QList<QByteArray> lines = tool.readAllStandardOutput().trimmed().split('\n');
    // A failed comparison leaves the function, so the loop can index both lists with the same i.
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines.at(i)).object();
        QCOMPARE(line.value(QStringLiteral("name")).toString(), expected.at(i).value(QStringLiteral("name")).toString());
        const QJsonValue payload = expected.at(i).value(QStringLiteral("payload"));
        if (payload.isObject())
            QCOMPARE(line.value(QStringLiteral("payload")).toObject(), payload.toObject());
    }
#endif
}

QTEST_GUILESS_MAIN(PacketVectorsTest)
#include "tst_packetvectors.moc"
