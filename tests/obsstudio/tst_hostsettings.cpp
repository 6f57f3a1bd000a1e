// The OBS plug-in's settings file: what a streamer writes, and what the host makes of it.
#include "HostSettings.h"

#include <QTemporaryDir>
#include <QtTest>

class HostSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

void HostSettingsTest::read_data()
{
    QTest::addColumn<QByteArray>("text"); // empty: no file
    QTest::addColumn<int>("roomId");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<qint64>("requestTime");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("webSocketPort");
    QTest::addColumn<bool>("complains");

    QTest::newRow("no file") << QByteArray() << 0 << QByteArray() << qint64(0) << 2 << 4479 << false;
    QTest::newRow("everything") << QByteArray(R"({"roomId":77,"token":"t\u00e9","requestTime":1700000000,"signature":"s",)"
                                              R"("status":1,"packetFile":"/tmp/p.bin","webSocketPort":0})")
                                << 77 << QByteArray("t\xc3\xa9") << qint64(1700000000) << 1 << 0 << false;
    QTest::newRow("empty object") << QByteArray("{}") << 0 << QByteArray() << qint64(0) << 2 << 4479 << false;
    QTest::newRow("negative room") << QByteArray(R"({"roomId":-5})") << 0 << QByteArray() << qint64(0) << 2 << 4479 << false;
    QTest::newRow("room as text") << QByteArray(R"({"roomId":"77"})") << 0 << QByteArray() << qint64(0) << 2 << 4479 << true;
    QTest::newRow("token as number, room kept") << QByteArray(R"({"roomId":9,"token":5})") << 9 << QByteArray() << qint64(0) << 2 << 4479 << true;
    QTest::newRow("no WebSocket") << QByteArray(R"({"roomId":1,"webSocketPort":-1})") << 1 << QByteArray() << qint64(0) << 2 << -1 << false;
    QTest::newRow("cut short") << QByteArray(R"({"roomId":77,)") << 0 << QByteArray() << qint64(0) << 2 << 4479 << true;
    QTest::newRow("an array") << QByteArray(R"([{"roomId":77}])") << 0 << QByteArray() << qint64(0) << 2 << 4479 << true;
    QTest::newRow("empty file") << QByteArray(" ") << 0 << QByteArray() << qint64(0) << 2 << 4479 << true;
}

// Whatever is in the file, the host starts: unusable settings mean no room, and say why.
void HostSettingsTest::read()
{
    QFETCH(QByteArray, text);
    QFETCH(int, roomId);
    QFETCH(QByteArray, token);
    QFETCH(qint64, requestTime);
    QFETCH(int, status);
    QFETCH(int, webSocketPort);
    QFETCH(bool, complains);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    if (!text.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QString error;
    const HostSettings settings = HostSettings::read(path, &error);
    QCOMPARE(settings.roomId, roomId);
    QCOMPARE(settings.token, token);
    QCOMPARE(settings.requestTime, requestTime);
    QCOMPARE(settings.status, status);
    QCOMPARE(settings.webSocketPort, webSocketPort);
    QVERIFY2(error.isEmpty() != complains, qPrintable(error));
}

QTEST_GUILESS_MAIN(HostSettingsTest)
#include "tst_hostsettings.moc"
