// The files the OBS plug-in writes beside OBS's own, without OBS: each session's packet file.
#include "SessionPacketFile.h"

#include <QTemporaryDir>
#include <QtTest>

class PluginFilesTest : public QObject {
    Q_OBJECT

private slots:
    void sessionFileNamedForItsStart();
    void sessionsInOneSecondKeepEachOther();
    void unwritableFolderSaysWhy();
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

QTEST_GUILESS_MAIN(PluginFilesTest)
#include "tst_pluginfiles.moc"
