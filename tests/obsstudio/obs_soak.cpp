// ghm-obs-soak: a long run of stock OBS Studio with the plug-in under constant change (see
// SoakDriver); with --without-plugin the same churn (the same seed makes the same choices) in OBS
// alone, the reference for OBS's memory and leak count (scripts/soak.sh runs both and compares).
// Usage: ghm-obs-soak SECONDS [SEED] [--out DIR] [--without-plugin]
// (writes DIR/soak-summary.json, DIR/soak-memory.csv, DIR/soak-timeline.txt: the driver's steps, the
// add-on's lines and OBS's log on one clock; --without-plugin: the same churn in OBS alone)
#include "ObsStudioRun.h"
#include "SoakDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>

namespace {

// Flushed line by line, so progress shows at once even when stdout is a pipe or a log file.
void say(const QString& text)
{
    std::printf("soak: %s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

// Replaces what an earlier run left there. A short write counts as a failure, just as a file that
// can't be opened does.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString out = QDir::currentPath();
    SoakDriver::Settings settings;
    // The options are taken out of the list first, wherever they stand, so that what remains can
    // be read by position: seconds, then seed.
    const int withoutAt = args.indexOf(QStringLiteral("--without-plugin"));
    if (withoutAt >= 0) {
        settings.withPlugin = false;
        args.removeAt(withoutAt);
    }
    const int outAt = args.indexOf(QStringLiteral("--out"));
    if (outAt >= 0 && outAt + 1 < args.size()) {
        out = args.at(outAt + 1);
        // The value goes before its flag, as removing the flag first would shift the value's
        // index. From "600 --out logs 7", index 2 and then index 1 are removed, which leaves "600
        // 7".
        args.removeAt(outAt + 1);
        args.removeAt(outAt);
    }
    bool ok = false;
    // A missing argument reads as an empty string, which fails to parse and so ends in the usage
    // text as well.
    settings.seconds = args.value(0).toInt(&ok);
    if (!ok || settings.seconds < 20) {
        std::fprintf(stderr, "usage: ghm-obs-soak SECONDS [SEED] [--out DIR] [--without-plugin]   (SECONDS at least 20)\n");
        return 2;
    }
    // Without a seed argument ok stays true from the seconds above, so the check below only
    // rejects a seed that was given. The mask keeps the clock's low 31 bits, which fit a quint32.
    settings.seed = args.size() > 1 ? args.at(1).toUInt(&ok) : quint32(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff);
    if (!ok) {
        std::fprintf(stderr, "ghm-obs-soak: the seed is a whole number, not \"%s\"\n", qPrintable(args.at(1)));
        return 2;
    }
    if (!ObsStudioRun::systemPluginCopy().isEmpty()) {
        std::fprintf(stderr, "%s: %s is installed: every OBS run would load it, the runs without the plug-in too\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(ObsStudioRun::systemPluginCopy()));
        return 2;
    }
    QDir().mkpath(out);
    say(QStringLiteral("%1 s, seed %2 (the same run again: ghm-obs-soak %1 %2)").arg(settings.seconds).arg(settings.seed));

    QString error;
    ObsStudioRun run(QStringLiteral("soak"));
    SoakDriver driver(run, settings);
    ObsStudioRun::Options options;
    options.collections = SoakDriver::collections();
    options.addonArguments = QStringList {QStringLiteral("--loop")};
    // Three minutes on top of the churn for OBS to start and shut down: 600 seconds give a limit
    // of 780,000 ms.
    options.timeoutMs = (settings.seconds + 180) * 1000;
    options.withHost = settings.withPlugin;
    // The driver gets the processes once they exist, and works while run.run() below is still
    // waiting for OBS to end.
    options.whileRunning = [&driver](QProcess& obs, QProcess& addon) { driver.begin(obs, addon); };
    if (!run.run(options, &error)) {
        say(QStringLiteral("FAILED: %1").arg(error));
        return 1;
    }
    // Called once the run is over and before the summary, the memory figures and the timeline are
    // taken from the driver.
    const bool passed = driver.finish();
    const QJsonObject summary = driver.summary();
    // The reports are written before the verdict is printed and whatever it is, so a failed soak
    // leaves its evidence behind.
    writeFile(QDir(out).filePath(QStringLiteral("soak-summary.json")), QJsonDocument(summary).toJson());
    writeFile(QDir(out).filePath(QStringLiteral("soak-memory.csv")), driver.memoryCsv());
    writeFile(QDir(out).filePath(QStringLiteral("soak-obs-output.txt")), run.obsOutput);
    writeFile(QDir(out).filePath(QStringLiteral("soak-timeline.txt")), driver.timelineText());
    // QFile::copy doesn't overwrite, so the last run's copies are removed first; otherwise they
    // would pass for this run's.
    QFile::remove(QDir(out).filePath(QStringLiteral("soak-progress.jsonl")));
    QFile::copy(run.progressFile(), QDir(out).filePath(QStringLiteral("soak-progress.jsonl")));
    QFile::remove(QDir(out).filePath(QStringLiteral("soak-addon.log")));
    QFile::copy(run.addonLogFile(), QDir(out).filePath(QStringLiteral("soak-addon.log")));
    say(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Indented)));
    say(passed ? QStringLiteral("passed")
               : QStringLiteral("FAILED:\n  %1\n%2\n(the whole evening on one clock: %3)")
                     .arg(driver.failures.join(QStringLiteral("\n  ")), driver.failureContext(),
                          QDir(out).filePath(QStringLiteral("soak-timeline.txt"))));
    return passed ? 0 : 1;
}
