// The simulated add-on as the walk-through runs it: the recorded game again and again (--loop),
// and the game's window (tools/wingame) kept in step through the pictures file and the step file
// the add-on writes.
#include "PacketCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class AddonSimTest : public QObject {
    Q_OBJECT

private slots:
    void gameWindowFollowsTheReplay();
};

// Linked and allowed, the add-on plays every message of its recording and then starts over; the
// step file names the message last sent (-1 before the first and for a new link), and the
// pictures file holds the window after every message, at the size --window reports.
void AddonSimTest::gameWindowFollowsTheReplay()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The recorded game, 30 ms a message: a round in about a second and a half. A round begins
    // with the first message's wait, half a second here, so that the last step stands a while.
    QFile recorded(QStringLiteral(GHM_SAMPLE_FILE));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QByteArray fast;
    int messages = 0;
    for (const QByteArray& line : recorded.readAll().split('\n')) {
        QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        object[QStringLiteral("delayMs")] = messages == 0 ? 500 : 30;
        fast += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        ++messages;
    }
    QVERIFY(messages > 10);
    const QString sample = dir.filePath(QStringLiteral("game.jsonl"));
    QFile sampleFile(sample);
    QVERIFY(sampleFile.open(QIODevice::WriteOnly) && sampleFile.write(fast) == fast.size());
    sampleFile.close();

    const QString pictures = dir.filePath(QStringLiteral("pictures.txt"));
    const QString step = dir.filePath(QStringLiteral("step.txt"));
    QProcess addon;
    addon.setProcessChannelMode(QProcess::MergedChannels);
    addon.start(QStringLiteral(GHM_ADDON_SIM),
                {QStringLiteral("--sample"), sample, QStringLiteral("--loop"), QStringLiteral("--window"), QStringLiteral("1280x720"),
                 QStringLiteral("--pictures"), pictures, QStringLiteral("--picture-step"), step, QStringLiteral("--announcement-name"),
                 QStringLiteral("ghm-addonsim-%1").arg(QCoreApplication::applicationPid())});
    QVERIFY(addon.waitForStarted(30000));
    QByteArray output;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT((output += addon.readAll(), listening.match(QString::fromUtf8(output)).hasMatch()), 30000);
    const quint16 port = quint16(listening.match(QString::fromUtf8(output)).captured(1).toUInt());

    // The window before the first message and after each, at the reported size.
    const QStringList lines = readText(pictures).split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^picture ")));
    QCOMPARE(lines.size(), messages + 1);
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(QStringLiteral("picture %1 1280 720 ").arg(i - 1)), qPrintable(lines.at(i)));
    QCOMPARE(readText(step).trimmed(), QStringLiteral("-1"));

    // The module's side: its handshake, then the data wanted.
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(module.waitForConnected(10000));
    module.write(PacketCodec::frame(R"({"type":0,"roomId":1})"));
    module.write(PacketCodec::frame(R"({"allow":true,"type":1})"));
    QVERIFY(module.waitForBytesWritten(10000));

    // Every message in turn, the last one too, and then the first ones again.
    QList<int> seen;
    bool wrapped = false;
    QElapsedTimer clock;
    clock.start();
    while (!wrapped && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        module.readAll();
        bool ok = false;
        const int now = readText(step).trimmed().toInt(&ok);
        if (!ok || (!seen.isEmpty() && seen.last() == now))
            continue;
        wrapped = !seen.isEmpty() && now < seen.last();
        seen.append(now);
    }
    QVERIFY2(wrapped, qPrintable(QStringLiteral("steps seen: %1").arg(QString::number(seen.size()))));
    QVERIFY2(seen.contains(messages - 1), "the last message was never shown");
    for (int i = 1; i + 1 < seen.size(); ++i)
        QVERIFY2(seen.at(i) > seen.at(i - 1), "the steps go back before the replay ends");
    addon.terminate();
    QVERIFY(addon.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(AddonSimTest)
#include "tst_addonsim.moc"
