// The walk-through's one command for the game: scripts/show-game.sh runs the simulated add-on in
// a loop and the game's window under Wine, which shows the picture of the message the add-on
// sent last; Ctrl-C (here SIGTERM) stops both and leaves nothing behind.
#include "PacketCodec.h"
#include "PrivateDisplay.h"
#include "WineGame.h"

#include "GamePicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

int stepIn(const QString& path)
{
    bool ok = false;
    const int step = readText(path).toInt(&ok);
    return ok ? step : -2;
}

int channelDistance(quint32 a, quint32 b)
{
    int most = 0;
    for (int shift : {16, 8, 0})
        most = qMax(most, qAbs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return most;
}

} // namespace

class ShowGameTest : public QObject {
    Q_OBJECT

private slots:
    void windowFollowsTheAddon();
};

void ShowGameTest::windowFollowsTheAddon()
{
    const QString unavailable = WineGame::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    // The game fills a screen of the recorded window's size: its pictures' pixels are the screen's.
    PrivateDisplay display;
    QVERIFY2(display.start(QSize(1920, 1080), false, &error), qPrintable(error));
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    QVERIFY2(WineGame::copyPrefix(prefix, &error), qPrintable(error));
    QDir().mkpath(dir.filePath(QStringLiteral("home")));

    // The recorded game at 300 ms a message: a picture stands long enough to be looked at.
    QFile recorded(QStringLiteral(GHM_SAMPLE_FILE));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QByteArray slow;
    for (const QByteArray& line : recorded.readAll().split('\n')) {
        QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        object[QStringLiteral("delayMs")] = 300;
        slow += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    const QString sample = dir.filePath(QStringLiteral("game.jsonl"));
    QFile sampleFile(sample);
    QVERIFY(sampleFile.open(QIODevice::WriteOnly) && sampleFile.write(slow) == slow.size());
    sampleFile.close();
    GamePicture picture;
    QVERIFY2(picture.loadSample(sample, &error), qPrintable(error));

    const QString name = QStringLiteral("ghm-showgame-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(GHM_BUILD_DIR));
    environment.insert(QStringLiteral("GHM_ANNOUNCEMENT_NAME"), name);
    QProcess show;
    show.setProcessEnvironment(environment);
    show.setWorkingDirectory(QStringLiteral(GHM_SOURCE_DIR));
    show.setProcessChannelMode(QProcess::MergedChannels);
    show.start(QStringLiteral("bash"), {QStringLiteral("scripts/show-game.sh"), QStringLiteral("--fullscreen"), QStringLiteral("--sample"), sample});
    QVERIFY(show.waitForStarted(30000));
    // Whatever happens below, the script is stopped as a person stops it, and cleans up.
    const auto stopShow = qScopeGuard([&] {
        if (show.state() != QProcess::NotRunning) {
            show.terminate();
            show.waitForFinished(30000);
        }
    });
    QByteArray output;
    auto describe = [&] { return QString::fromUtf8(output += show.readAll()).right(3000); };

    // The module's side: the port from the announcement, the handshake, the data wanted.
    int port = 0;
    QTRY_VERIFY_WITH_TIMEOUT((port = QJsonDocument::fromJson(readText(QStringLiteral("/dev/shm/") + name).section(QChar(0), 0, 0).toUtf8())
                                         .object().value(QStringLiteral("Port")).toInt()) > 0, 30000);
    QTcpSocket module;
    module.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(module.waitForConnected(10000));
    module.write(PacketCodec::frame(R"({"type":0,"roomId":1})"));
    module.write(PacketCodec::frame(R"({"allow":true,"type":1})"));
    QVERIFY(module.waitForBytesWritten(10000));
    const QStringList runs = QDir(dir.path()).entryList({QStringLiteral("ghm-show-game-*")}, QDir::Dirs);
    QCOMPARE(runs.size(), 1);
    const QString stepFile = dir.filePath(runs.first() + QStringLiteral("/step.txt"));
    const QString shownFile = dir.filePath(runs.first() + QStringLiteral("/shown.txt"));

    // On the screen, the picture of the message last sent: the topmost card of a picture with
    // cards, in its own colour at its centre, taken while the step stood still and after the
    // window said it had painted that step (a window that has not come up yet, or is behind on
    // a loaded machine, is waited for, not judged).
    int checked = 0;
    QElapsedTimer clock;
    clock.start();
    while (checked < 3 && clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        module.readAll();
        const int before = stepIn(stepFile);
        const GamePictureState state = picture.stateAt(before);
        if (before < 0 || state.cards.isEmpty() || stepIn(shownFile) != before)
            continue;
        const QString shot = dir.filePath(QStringLiteral("screen.png"));
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), display.name(), QStringLiteral("-window"), QStringLiteral("root"), shot}) != 0)
            QFAIL("import (imagemagick) could not take the screen");
        if (stepIn(stepFile) != before || stepIn(shownFile) != before)
            continue;
        const QImage screen(shot);
        const GamePictureCard& top = state.cards.last();
        const QPoint centre = top.box.center();
        QVERIFY2(screen.valid(centre), qPrintable(describe()));
        const quint32 shown = screen.pixel(centre) & 0xffffff;
        QVERIFY2(channelDistance(shown, top.colour) <= 8,
                 qPrintable(QStringLiteral("step %1: %2 at %3,%4, the card's colour %5\n%6")
                                .arg(before).arg(shown, 6, 16, QLatin1Char('0')).arg(centre.x()).arg(centre.y())
                                .arg(top.colour, 6, 16, QLatin1Char('0')).arg(describe())));
        ++checked;
    }
    QVERIFY2(checked == 3, qPrintable(describe()));

    // It keeps playing: the replay starts over.
    QTRY_VERIFY2_WITH_TIMEOUT((output += show.readAll()).contains("replay finished, starting over"), qPrintable(describe()), 60000);

    // Stopped as Ctrl-C stops it: the add-on and the window go, and the run's files with them.
    show.terminate();
    QVERIFY2(show.waitForFinished(30000), qPrintable(describe()));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir.filePath(runs.first())), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/dev/shm/") + name), 10000);
    QProcessEnvironment wine = QProcessEnvironment::systemEnvironment();
    wine.insert(QStringLiteral("WINEPREFIX"), prefix);
    QProcess server;
    server.setProcessEnvironment(wine);
    server.start(QStringLiteral("/usr/lib/wine/wineserver"), {QStringLiteral("-w")});
    QVERIFY(server.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(ShowGameTest)
#include "tst_showgame.moc"
