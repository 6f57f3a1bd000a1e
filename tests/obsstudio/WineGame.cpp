#include "WineGame.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

const QString Wine = QStringLiteral("/usr/lib/wine/wine64");
const QString WineServer = QStringLiteral("/usr/lib/wine/wineserver");

// A Unix path as a Windows program under Wine names it: drive Z: is the Unix root.
QString windowsPath(const QString& path)
{
    // The path is made absolute against the test's own directory, because the game runs with the
    // run folder as its working directory. For example, /tmp/run/shown.txt becomes
    // Z:\tmp\run\shown.txt.
    return QStringLiteral("Z:") + QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// An empty display leaves whatever DISPLAY the test inherited; it does not unset it.
QProcessEnvironment environmentFor(const QString& prefix, const QString& home, const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko installer is offered (it would wait for a person).
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    return environment;
}

// Runs a Wine tool to its end; false with `error` when it failed or took too long.
bool runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs,
             QString* error)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a missing tool
    // ends here too, with no output to quote.
    if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')),
                                                       QString::fromLocal8Bit(tool.readAll()).right(500));
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    return true;
}

// A missing file and an empty one both read as an empty string, so a caller can poll a file before
// it is written. Trimming lets a line such as "-1\n" compare equal to "-1".
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

WineGame::~WineGame()
{
    stop();
}

QString WineGame::unavailable()
{
    if (!QFileInfo(Wine).isExecutable())
        return QStringLiteral("no Wine at %1 (scripts/setup.sh installs wine64)").arg(Wine);
    if (!QFileInfo::exists(QStringLiteral(GHM_WINGAME_EXE)))
        return QStringLiteral("no Windows game program at %1 (MinGW, g++-mingw-w64-x86-64, builds it)").arg(QStringLiteral(GHM_WINGAME_EXE));
    if (!QFileInfo::exists(QStringLiteral(GHM_WINE_PREFIX "/system.reg")))
        return QStringLiteral("no Wine prefix at %1 (the test obsstudio_wine_prefix makes it)").arg(QStringLiteral(GHM_WINE_PREFIX));
    return QString();
}

bool WineGame::makePrefix(QString* error)
{
    const QString cache = QStringLiteral(GHM_WINE_PREFIX);
    if (QFileInfo::exists(cache + QStringLiteral("/system.reg")))
        return true;
    if (!QFileInfo(Wine).isExecutable()) {
        *error = QStringLiteral("no Wine at %1 (scripts/setup.sh installs wine64)").arg(Wine);
        return false;
    }
    // Made beside the cache and renamed into place, so that a prefix cut short is never used.
    const QString building = QStringLiteral("%1.%2").arg(cache).arg(QCoreApplication::applicationPid());
    const QProcessEnvironment environment = environmentFor(building, building + QStringLiteral("-home"), QString());
    // Twice at most: in one CI run the first wineboot stopped at once ("could not load
    // kernel32.dll"), and the same command run again by hand made the prefix.
    bool made = false;
    for (int attempt = 0; attempt < 2 && !made; ++attempt) {
        QDir(building).removeRecursively();
        QDir().mkpath(building + QStringLiteral("-home"));
        made = runTool(Wine, {QStringLiteral("wineboot"), QStringLiteral("-i")}, environment, 180000, error)
            && runTool(WineServer, {QStringLiteral("-w")}, environment, 60000, error);
        QDir(building + QStringLiteral("-home")).removeRecursively();
    }
    if (!made || !QDir().rename(building, cache)) {
        QDir(building).removeRecursively();
        if (made && QFileInfo::exists(cache + QStringLiteral("/system.reg")))
            return true; // made meanwhile by another run
        if (made)
            *error = QStringLiteral("cannot move the Wine prefix to %1").arg(cache);
        return false;
    }
    return true;
}

QProcessEnvironment WineGame::wineEnvironment() const
{
    return environmentFor(prefix, folder + QStringLiteral("/home"), QString());
}

bool WineGame::copyPrefix(const QString& target, QString* error)
{
    // Hard links: the prefix's hundreds of megabytes of DLLs are only read. The registry files,
    // which Wine writes back, are real copies.
    if (!runTool(QStringLiteral("cp"), {QStringLiteral("-al"), QStringLiteral(GHM_WINE_PREFIX), target}, QProcessEnvironment::systemEnvironment(),
                 60000, error))
        return false;
    for (const QString& registry : QDir(target).entryList({QStringLiteral("*.reg")}, QDir::Files)) {
        const QString path = target + QLatin1Char('/') + registry;
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral(GHM_WINE_PREFIX "/") + registry, path)) {
            *error = QStringLiteral("cannot copy %1 into the run's Wine prefix").arg(registry);
            return false;
        }
    }
    return true;
}

bool WineGame::start(const QString& runFolder, const QString& display, const QString& pictures, bool fullscreen, QString* error)
{
    const QString why = unavailable();
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }
    folder = runFolder;
    prefix = folder + QStringLiteral("/prefix");
    control = folder + QStringLiteral("/control.txt");
    shown = folder + QStringLiteral("/shown.txt");
    QDir().mkpath(folder + QStringLiteral("/home"));
    if (!copyPrefix(prefix, error))
        return false;
    QFile::remove(shown);
    QFile controlFile(control);
    if (!controlFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || controlFile.write("-1\n") < 0) {
        *error = QStringLiteral("cannot write %1").arg(control);
        return false;
    }
    controlFile.close();

    QStringList arguments {QStringLiteral(GHM_WINGAME_EXE), QStringLiteral("--pictures"), windowsPath(pictures),
                           QStringLiteral("--control"), windowsPath(control), QStringLiteral("--shown"), windowsPath(shown)};
    if (fullscreen)
        arguments.append(QStringLiteral("--fullscreen"));
    game.setProcessEnvironment(environmentFor(prefix, folder + QStringLiteral("/home"), display));
    game.setWorkingDirectory(folder);
    game.setProcessChannelMode(QProcess::MergedChannels);
    game.setStandardOutputFile(folder + QStringLiteral("/game.log"));
    game.start(Wine, arguments);
    if (!game.waitForStarted(30000)) {
        *error = QStringLiteral("Wine did not start: %1").arg(game.errorString());
        return false;
    }
    // Wine's first start in a prefix copies nothing more; its window is up once it has painted.
    const QDeadlineTimer deadline(120000);
    while (readText(shown) != QLatin1String("-1")) {
        if (deadline.hasExpired() || game.state() != QProcess::Running) {
            *error = QStringLiteral("the game's window did not come up under Wine: %1").arg(readText(folder + QStringLiteral("/game.log")));
            stop();
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

// Can be called repeatedly: the first call clears the prefix and later ones, the destructor's
// included, return at once. Tool failures are ignored so that the remaining steps still run.
void WineGame::stop()
{
    if (prefix.isEmpty())
        return;
    QString ignored;
    // The prefix's server ends every program of the prefix, and itself.
    runTool(WineServer, {QStringLiteral("-k")}, wineEnvironment(), 20000, &ignored);
    // With its server gone the game should exit by itself; killing it is the fallback after 10 s.
    if (game.state() != QProcess::NotRunning && !game.waitForFinished(10000)) {
        game.kill();
        game.waitForFinished(10000);
    }
    runTool(WineServer, {QStringLiteral("-w")}, wineEnvironment(), 20000, &ignored);
    // Cleared last, because wineEnvironment() needs it for both server calls.
    prefix.clear();
}
