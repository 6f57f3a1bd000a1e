// A live stream to look at, for the viewers' players' checks: a local nginx with its RTMP module
// (HLS on), stock OBS Studio with the plug-in, the stand-in capture of the game and the simulated
// add-on; OBS streams x264 for a while, or until a given checker command has ended, which runs
// against the live HLS stream meanwhile. See scripts/live-stream.sh.
#include "NginxRtmp.h"
#include "ObsStudioRun.h"
#include "PlanSteps.h"
#include "SceneCollection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

using namespace PlanSteps;
using namespace SceneCollection;

namespace {

// Goes to stderr, so stdout stays free for the checker, whose output is forwarded there.
void say(const QString& line)
{
    std::fprintf(stderr, "live-stream: %s\n", qPrintable(line));
}

// Copies only the files directly in the folder; subfolders are left out. A failed copy doesn't
// stop the loop: the remaining files are still tried, and the result is false if any copy failed.
bool copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    bool ok = true;
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        // QFile::copy refuses to overwrite, so a file left by an earlier run has to go first.
        QFile::remove(QDir(to).filePath(name));
        // The copy stands left of the && so that it still runs after an earlier failure.
        ok = QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)) && ok;
    }
    return ok;
}

} // namespace

// Exit codes: 2 when nginx, the run or the checker can't start, 1 when OBS strayed from its plan,
// otherwise the checker's own code, or 0 without one.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("stream this long without a checker (default 60)"), QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption bframesOption(QStringLiteral("bframes"), QStringLiteral("x264's B-frames (default 0)"), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("the add-on's flood: this many board messages a second instead of the recorded game"), QStringLiteral("n"));
    const QCommandLineOption fpsOption(QStringLiteral("fps"), QStringLiteral("OBS's frame rate (default 30)"), QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("keep the HLS folder and the pushed packets here"), QStringLiteral("dir"));
    const QCommandLineOption reconnectOption(QStringLiteral("reconnect"), QStringLiteral("stop streaming this many seconds after it started, and start again (one reconnect)"), QStringLiteral("s"));
    parser.addOptions({secondsOption, bframesOption, rateOption, fpsOption, outOption, reconnectOption});
    parser.addPositionalArgument(QStringLiteral("checker"), QStringLiteral("a command run against the live stream; OBS stops streaming when it ends"), QStringLiteral("[-- checker args...]"));
    parser.process(app);
    const QStringList checker = parser.positionalArguments();

    // Declared before nginx so that it is destroyed after it: the folder outlives the server
    // started in it.
    QTemporaryDir ingestDir;
    NginxRtmp nginx;
    QString error;
    if (!nginx.start(ingestDir.path(), &error)) {
        say(error);
        return 2;
    }
    const QString key = QStringLiteral("game");
    ObsStudioRun run(QStringLiteral("live"));
    ObsStudioRun::Options options;
    options.streamServer = nginx.rtmpUrl();
    options.streamKey = key;
    options.x264Options = QStringLiteral("bframes=%1").arg(parser.value(bframesOption).toInt());
    options.outputWidth = 640;
    options.outputHeight = 360;
    options.fps = parser.value(fpsOption).toInt();
    options.videoBitrate = 1000;
    options.replaySpeed = 1;
    // Without a flood rate the recorded game is looped, so the stream has changing content however
    // long it lasts.
    options.addonArguments = parser.isSet(rateOption) ? QStringList {QStringLiteral("--rate"), parser.value(rateOption)} : QStringList {QStringLiteral("--loop")};
    // 24 hours, 86,400,000 ms, which still fits an int. In practice the done file ends the stream,
    // not this limit.
    options.timeoutMs = 24 * 3600 * 1000;
    options.collections = {ObsStudioRun::collection(QStringLiteral("Streamed"), QStringLiteral("Live"),
                                                    {gameSource(), scene(QStringLiteral("Live"), {item(QStringLiteral("Game"), 1, 0, 0, 1)})})};
    // The link between the checker or timer and OBS's plan: finish() below writes "done" here, and
    // the plan's streamDone step waits for that text before it stops streaming.
    const QString doneFile = QDir(ingestDir.path()).filePath(QStringLiteral("done.txt"));
    // The stream lasts as long as --seconds or the checker: its end waits no shorter than the run.
    QJsonObject streamDone = waitText(doneFile, QStringLiteral("done"));
    streamDone.insert(QStringLiteral("timeoutMs"), double(options.timeoutMs));
    // The order matters to the reconnect below, which inserts by index: steps 0 to 2 start the
    // stream and wait for the dock to say "checked", step 3 is streamDone, and the rest stop and
    // quit.
    options.plan = {act(QStringLiteral("startStreaming")), waitEvent(QStringLiteral("streamingStarted")),
                    waitLabel(QStringLiteral("GameHandlerStatusDock"), QStringLiteral("streamValue"), QStringLiteral("checked"), 120000),
                    streamDone, act(QStringLiteral("stopStreaming")), waitEvent(QStringLiteral("streamingStopped")),
                    act(QStringLiteral("quit"))};
    if (parser.isSet(reconnectOption)) {
        // The streamer's reconnect: the stream stops and starts again; nginx's playlist goes on
        // with the new stream's segments.
        const QList<QJsonObject> again {pause(parser.value(reconnectOption).toInt() * 1000), act(QStringLiteral("stopStreaming")),
                                        waitEvent(QStringLiteral("streamingStopped")), pause(1000), act(QStringLiteral("startStreaming")),
                                        waitEvent(QStringLiteral("streamingStarted"), 2)};
        // Inserting at 3, 4, 5 and so on keeps the six steps in order and pushes streamDone from
        // index 3 to 9, so the wait for the end applies to the second stream.
        for (int i = 0; i < again.size(); ++i)
            options.plan.insert(3 + i, again.at(i));
    }
    // Both live in main's scope because the callback's handlers use them by reference long after
    // the callback itself has returned.
    QProcess check;
    int checkerCode = 0;
    // Only sets things going and returns; the timer or the checker's signals call finish later,
    // from the event loop.
    options.whileRunning = [&](QProcess&, QProcess&) {
        // Holds its own copy of the path, and the handlers below hold their own copy of finish,
        // since this local is gone by the time they fire.
        auto finish = [doneFile] {
            QFile done(doneFile);
            if (done.open(QIODevice::WriteOnly))
                done.write("done\n");
        };
        // The stream is on the HLS playlist once nginx has written its first segment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GHM_HLS_URL"), nginx.hlsUrl(key));
        environment.insert(QStringLiteral("GHM_HLS_FOLDER"), nginx.hlsFolder());
        environment.insert(QStringLiteral("GHM_PACKET_FOLDER"), run.packetFolder());
        say(QStringLiteral("HLS at %1 (segments in %2), pushed packets in %3 (packets-*.bin: [u32 LE length][bytes] records)")
                .arg(nginx.hlsUrl(key), nginx.hlsFolder(), run.packetFolder()));
        if (checker.isEmpty()) {
            // Counted from this callback, not from the streamingStarted event, so the time OBS
            // still needs to get on air comes out of it.
            QTimer::singleShot(parser.value(secondsOption).toInt() * 1000, finish);
            return;
        }
        check.setProcessEnvironment(environment);
        check.setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(&check, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), [&, finish](int code, QProcess::ExitStatus status) {
            // The exit code means nothing after a crash, so a crashed checker counts as 1.
            checkerCode = status == QProcess::NormalExit ? code : 1;
            finish();
        });
        // QProcess emits no finished signal when the program can't be started. Without writing the
        // done file here, the plan would wait for its 24 hours. Other errors are left alone: a
        // crash still arrives through finished.
        QObject::connect(&check, &QProcess::errorOccurred, [&, finish](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                say(QStringLiteral("the checker did not start: %1").arg(check.errorString()));
                checkerCode = 2;
                finish();
            }
        });
        // Started after both handlers are connected, so that an early failure isn't missed.
        check.start(checker.first(), checker.mid(1));
    };
    if (!run.run(options, &error)) {
        say(error);
        return 2;
    }
    // A zero exit code isn't enough: OBS may quit normally although a step of the plan didn't
    // hold.
    const bool obsOk = !run.timedOut && !run.crashed && run.exitCode == 0 && run.result.value(QStringLiteral("allHeld")).toBool();
    if (!obsOk)
        say(QStringLiteral("OBS did not run as planned: %1").arg(run.describe()));
    for (const QString& line : run.outputLines(QStringLiteral("[gamehandler-obs] stream:")))
        say(line.trimmed());
    // Has to happen before main returns, when the temporary folder nginx was started in is
    // deleted. It is done for failed runs too, so their segments can be looked at.
    if (parser.isSet(outOption)) {
        const QString out = parser.value(outOption);
        copyFolder(nginx.hlsFolder(), QDir(out).filePath(QStringLiteral("hls")));
        if (!run.packetFile().isEmpty()) {
            QFile::remove(QDir(out).filePath(QStringLiteral("packets.bin")));
            QFile::copy(run.packetFile(), QDir(out).filePath(QStringLiteral("packets.bin")));
        }
        say(QStringLiteral("kept in %1: hls/%2.m3u8 and its segments, packets.bin (%3 packets pushed)").arg(out, key).arg(run.packets.size()));
    }
    // An OBS failure outranks the checker's verdict: with OBS failed and a checker code of 0 the
    // result is 1; with OBS fine and a checker code of 3 it is 3.
    return !obsOk ? 1 : checkerCode;
}
