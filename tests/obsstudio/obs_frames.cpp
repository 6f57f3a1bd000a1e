// ghm-obs-frames: what the plug-in costs OBS Studio's frames. OBS records its 1080p30 canvas with
// x264 (and streams it to a local UDP target) in three cases, one after the other, each as many
// rounds as asked: no plug-in; the plug-in idle (linked to the add-on, the gate open, no message);
// the plug-in under a board flood from the add-on. For each, OBS's own counters over the same
// window: frames missed due to rendering lag, frames skipped due to encoding lag, and the average
// time to render a frame. Run it pinned to the cores it is meant for (scripts/obs-frames.sh).
// Usage: ghm-obs-frames [--seconds N] [--rounds N] [--rate MSGS] --out FILE.json
#include "ObsStudioRun.h"
#include "SampleGame.h"
#include "SceneCollection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QJsonObject act(const QString& what, const QJsonObject& more = {})
{
    QJsonObject step = more;
    step[QStringLiteral("do")] = what;
    return step;
}

QJsonObject waitFor(const QString& what, const QJsonObject& more, int timeoutMs = 60000)
{
    QJsonObject step = more;
    step[QStringLiteral("wait")] = what;
    step[QStringLiteral("timeoutMs")] = timeoutMs;
    return step;
}

struct Case {
    QString name;
    bool plugin;
    int rate; // the add-on's board messages a second; 0 idle
};

QList<QJsonObject> readLines(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (!object.isEmpty())
                lines.append(object);
        }
    }
    return lines;
}

// One case: OBS's counters at the window's start and end, and the per-second render times between.
QJsonObject measure(const Case& which, int seconds, const QString& samplePath, QString* error)
{
    ObsStudioRun run(QStringLiteral("frames"));
    ObsStudioRun::Options options;
    using namespace SceneCollection;
    options.collections = {ObsStudioRun::collection(QStringLiteral("Frames"), QStringLiteral("Live"),
                                                    {gameSource(), addonSource(),
                                                     scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1),
                                                                                    item(QStringLiteral("Deck tracker"), 2, 1560, 180, 1)})})};
    options.withHost = which.plugin;
    options.withAddon = which.plugin;
    options.samplePath = samplePath;
    options.replaySpeed = 1;
    options.outputWidth = 1920;
    options.outputHeight = 1080;
    options.fps = 30;
    options.videoBitrate = 2500;
    options.followPackets = false; // the stand-in capture's own work is no part of any case
    if (which.rate > 0)
        options.addonArguments = QStringList {QStringLiteral("--rate"), QString::number(which.rate)};
    const QString counters = run.path(QStringLiteral("counters.jsonl"));
    options.environment.insert(QStringLiteral("GHM_OBS_COUNTERS"), counters);
    QJsonArray plan {waitFor(QStringLiteral("event"), {{QStringLiteral("event"), QStringLiteral("finishedLoading")}}),
                     act(QStringLiteral("startStreaming")),
                     waitFor(QStringLiteral("event"), {{QStringLiteral("event"), QStringLiteral("streamingStarted")}}),
                     act(QStringLiteral("startRecording")),
                     waitFor(QStringLiteral("event"), {{QStringLiteral("event"), QStringLiteral("recordingStarted")}})};
    if (which.plugin) // the gate is open
        plan.append(waitFor(QStringLiteral("text"), {{QStringLiteral("file"), run.addonLogFile()}, {QStringLiteral("text"), QStringLiteral("\"allow\":true")}}));
    plan.append(waitFor(QStringLiteral("ms"), {{QStringLiteral("ms"), 5000}}, 15000));
    plan.append(act(QStringLiteral("counters"), {{QStringLiteral("label"), QStringLiteral("start")}}));
    plan.append(waitFor(QStringLiteral("ms"), {{QStringLiteral("ms"), seconds * 1000}}, seconds * 1000 + 30000));
    plan.append(act(QStringLiteral("counters"), {{QStringLiteral("label"), QStringLiteral("end")}}));
    plan.append(act(QStringLiteral("stopRecording")));
    plan.append(waitFor(QStringLiteral("event"), {{QStringLiteral("event"), QStringLiteral("recordingStopped")}}));
    plan.append(act(QStringLiteral("stopStreaming")));
    plan.append(waitFor(QStringLiteral("event"), {{QStringLiteral("event"), QStringLiteral("streamingStopped")}}));
    plan.append(act(QStringLiteral("quit")));
    options.plan = plan;
    options.timeoutMs = seconds * 1000 + 180000;
    if (!run.run(options, error))
        return {};
    if (!run.result.value(QStringLiteral("allHeld")).toBool()) {
        *error = QStringLiteral("%1: the plan did not hold: %2").arg(which.name, run.describe());
        return {};
    }
    QJsonObject start, end;
    QList<double> frameNs;
    for (const QJsonObject& line : readLines(counters)) {
        const QString label = line.value(QStringLiteral("label")).toString();
        if (label == QLatin1String("start"))
            start = line;
        else if (label == QLatin1String("end"))
            end = line;
        else if (!start.isEmpty() && end.isEmpty())
            frameNs.append(line.value(QStringLiteral("averageFrameNs")).toDouble());
    }
    const auto delta = [&](const char* key) { return end.value(QLatin1String(key)).toDouble() - start.value(QLatin1String(key)).toDouble(); };
    double sum = 0;
    for (double ns : frameNs)
        sum += ns;
    return {{QStringLiteral("case"), which.name},
            {QStringLiteral("rendered"), delta("rendered")},
            {QStringLiteral("lagged"), delta("lagged")},
            {QStringLiteral("output"), delta("output")},
            {QStringLiteral("skipped"), delta("skipped")},
            {QStringLiteral("averageRenderMs"), frameNs.isEmpty() ? -1.0 : sum / frameNs.size() / 1e6},
            {QStringLiteral("seconds"), (end.value(QStringLiteral("ms")).toDouble() - start.value(QStringLiteral("ms")).toDouble()) / 1000},
            {QStringLiteral("packets"), run.packets.size()},
            {QStringLiteral("obsLog"), QJsonArray::fromStringList(run.outputLines(QStringLiteral("due to")) + run.outputLines(QStringLiteral("lagged frames")))}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption("seconds", "Length of each case's window.", "s", "60");
    const QCommandLineOption roundsOption("rounds", "How often each case runs (in turn).", "n", "2");
    const QCommandLineOption rateOption("rate", "The flood's board messages a second.", "n", "1000");
    const QCommandLineOption outOption("out", "Where the figures go (JSON).", "file");
    parser.addOptions({secondsOption, roundsOption, rateOption, outOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const int rounds = parser.value(roundsOption).toInt();
    const int rate = parser.value(rateOption).toInt();

    if (!ObsStudioRun::systemPluginCopy().isEmpty()) {
        std::fprintf(stderr, "%s: %s is installed: every OBS run would load it, the runs without the plug-in too\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(ObsStudioRun::systemPluginCopy()));
        return 2;
    }
    // The game window alone (message 100), so that the capture shows the same picture in every
    // case and the add-on sends nothing but what the case asks for.
    QTemporaryDir scratch;
    const QString idleSample = scratch.filePath(QStringLiteral("window-only.jsonl"));
    const QList<SampleMessage> game = SampleGame::load(QStringLiteral(GHM_SAMPLE_FILE), nullptr);
    if (game.isEmpty() || !SampleGame::save(idleSample, game.mid(0, 1))) {
        std::fprintf(stderr, "ghm-obs-frames: cannot read the sample game\n");
        return 2;
    }
    const QList<Case> cases {{QStringLiteral("no plug-in"), false, 0},
                             {QStringLiteral("plug-in idle"), true, 0},
                             {QStringLiteral("plug-in, %1 msgs/s flood").arg(rate), true, rate}};
    QJsonArray results;
    for (int round = 0; round < rounds; ++round) {
        // Every other round in the reverse order, so that a drift of the machine's load is shared.
        for (int i = 0; i < cases.size(); ++i) {
            const Case& which = cases.at(round % 2 == 0 ? i : cases.size() - 1 - i);
            QString error;
            QJsonObject result = measure(which, seconds, idleSample, &error);
            if (result.isEmpty()) {
                std::fprintf(stderr, "ghm-obs-frames: %s\n", qPrintable(error));
                return 1;
            }
            result[QStringLiteral("round")] = round + 1;
            std::printf("ghm-obs-frames: round %d, %s: %s\n", round + 1, qPrintable(which.name),
                        QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            results.append(result);
        }
    }
    QFile out(parser.value(outOption));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    out.write(QJsonDocument(results).toJson());
    return 0;
}
