#include "ObsStudioRun.h"

#include "PacketFile.h"
#include "PrivateDisplay.h"
#include "WineGame.h"

#include "GamePicture.h"
#include "WinGamePictures.h"
#include "SampleGame.h"
#include "SessionPacketFile.h"
#include "WebServiceStub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// Creates missing parent folders first, so a caller can name a path deep inside a configuration
// that is not laid out yet. An existing file is replaced.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool appendFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty bytes, the same as an empty file. run() builds on
// this: a result file that was never written parses to an empty object.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Links a built plug-in and its data (the locale) into OBS's per-user plug-in folder, as a person
// installing it would copy them.
void linkPlugin(const QString& configDir, const QString& pluginRoot, const QString& pluginName)
{
    const QString target = QStringLiteral("%1/obs-studio/plugins/%2").arg(configDir, pluginName);
    QDir().mkpath(target + QStringLiteral("/bin/64bit"));
    // A symbolic link, so OBS loads the built library itself and no copy can go stale.
    QFile::link(QStringLiteral("%1/bin/64bit/%2.so").arg(pluginRoot, pluginName),
                QStringLiteral("%1/bin/64bit/%2.so").arg(target, pluginName));
    // Made in the build tree when the plug-in has no data, so that the link to it does not dangle.
    QDir().mkpath(pluginRoot + QStringLiteral("/data"));
    QFile::link(pluginRoot + QStringLiteral("/data"), target + QStringLiteral("/data"));
}

// The settings file holds the platform token: owner-only, as the plug-in itself writes it.
bool writeSettings(const QString& path, const QByteArray& bytes)
{
    return writeFile(path, bytes) && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Works on a copy of the array, so the caller's options keep their placeholders. A setting is
// replaced only when its whole text equals the placeholder.
QJsonArray withSample(QJsonArray sources, const QString& samplePath, const QString& display)
{
    for (QJsonValueRef value : sources) {
        QJsonObject source = value.toObject();
        QJsonObject settings = source.value(QStringLiteral("settings")).toObject();
        if (settings.value(QStringLiteral("sample")).toString() == QLatin1String(ObsStudioRun::SamplePlaceholder))
            settings[QStringLiteral("sample")] = samplePath;
        if (settings.value(QStringLiteral("server")).toString() == QLatin1String(ObsStudioRun::DisplayPlaceholder))
            settings[QStringLiteral("server")] = display;
        // The JSON objects taken out above are copies: the settings have to go back into the
        // source, and the source into the array, or the change is lost. A source without settings
        // gets an empty object.
        source[QStringLiteral("settings")] = settings;
        value = source;
    }
    return sources;
}

// The recorded game with its pauses shortened: the module does not depend on the pace of the
// messages (only deck codes are rate-limited), and a run takes seconds fewer.
bool writeFasterSample(const QString& from, const QString& to, double speed)
{
    QList<SampleMessage> messages = SampleGame::load(from, nullptr);
    // At the default speed of 4 a pause of 1000 ms becomes 250 ms, and one of 1 ms rounds to 0.
    for (SampleMessage& message : messages)
        message.delayMs = qRound(message.delayMs / speed);
    // A recording that yields no messages counts as a failure, and nothing is saved for it.
    return !messages.isEmpty() && SampleGame::save(to, messages);
}

} // namespace

// QTemporaryDir replaces the X's with random characters, so runs side by side get separate
// folders. A folder that could not be made is reported by run(), not here.
ObsStudioRun::ObsStudioRun(const QString& name) : name(name), dir(QDir::temp().filePath(QStringLiteral("ghm-obs-XXXXXX")))
{
}

ObsStudioRun::~ObsStudioRun()
{
    // The removal has to be switched off here, because dir's own destructor deletes the folder
    // right after this body.
    if (QTest::currentTestFailed()) {
        dir.setAutoRemove(false);
        qInfo().noquote() << QStringLiteral("kept the run's folder %1").arg(dir.path());
    }
}

// The scene order is derived from the sources whose id is "scene", in the order of the array:
// scene A, a capture, scene B give A, B.
QJsonObject ObsStudioRun::collection(const QString& name, const QString& currentScene, const QJsonArray& sources)
{
    QJsonArray order;
    for (const QJsonValue& source : sources) {
        if (source.toObject().value(QStringLiteral("id")).toString() == QLatin1String("scene"))
            order.append(QJsonObject {{QStringLiteral("name"), source.toObject().value(QStringLiteral("name"))}});
    }
    return QJsonObject {{QStringLiteral("name"), name},
                        {QStringLiteral("current_scene"), currentScene},
                        {QStringLiteral("current_program_scene"), currentScene},
                        {QStringLiteral("scene_order"), order},
                        {QStringLiteral("sources"), sources}};
}

// Lies under the folder that run() sets as XDG_CONFIG_HOME, where OBS looks for "obs-studio".
// Changing one of the two means changing the other.
QString ObsStudioRun::settingsFile() const
{
    return dir.filePath(QStringLiteral("config/obs-studio/plugin_config/gamehandler-obs/settings.json"));
}

void ObsStudioRun::writeConfig(const Options& options, const QString& display)
{
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString obs = config + QStringLiteral("/obs-studio");
    const QString first = options.collections.value(0).value(QStringLiteral("name")).toString();
    // A later run in the same folder is OBS started again: the window and dock state it saved at
    // its exit stays.
    const QString previous = QString::fromUtf8(readFile(obs + QStringLiteral("/global.ini")));
    const int windowState = previous.indexOf(QLatin1String("[BasicWindow]"));
    const int afterState = windowState < 0 ? -1 : previous.indexOf(QLatin1String("\n["), windowState);
    const QString keptState = windowState < 0 ? QString() : previous.mid(windowState, afterState < 0 ? -1 : afterState + 1 - windowState);
    // No first-run wizard, no questions on start, stop or exit: nobody is there to answer.
    writeFile(obs + QStringLiteral("/global.ini"),
              (QStringLiteral("[General]\nFirstRun=true\nLastVersion=486539266\nConfirmOnExit=false\n"
                              "WarnBeforeStartingStream=false\nWarnBeforeStoppingStream=false\n"
                              "[Basic]\nProfile=Test\nProfileDir=Test\nSceneCollection=%1\nSceneCollectionFile=%1\n")
                   .arg(first)
               + (keptState.endsWith(QLatin1Char('\n')) || keptState.isEmpty() ? keptState : keptState + QLatin1Char('\n')))
                  .toUtf8());
    // A udp:// server makes OBS stream MPEG-TS through its ffmpeg output: no network, no RTMP
    // failure dialog, and "streaming started/stopped" happen for real.
    // A recording with the stream's x264 encoder ("Stream" quality) or one of its own, a keyframe
    // every 2 s as streaming sites ask, at a frame rate and size where a frame is short and the cards still
    // measure several pixels. Otherwise too a keyframe every 2 s: a recording that joins the
    // running stream's encoder starts, and stops, at a keyframe (x264's own default is one in 250
    // frames, 25 s at 10 fps); "UseAdvanced" makes OBS take the preset and these settings at all.
    const QString video = options.recordingProfile
        ? QStringLiteral("OutputCX=640\nOutputCY=360\nFPSCommon=30\n")
        : QStringLiteral("OutputCX=%1\nOutputCY=%2\nFPSCommon=%3\n").arg(options.outputWidth).arg(options.outputHeight).arg(options.fps);
    const QString recording = options.recordingProfile
        ? QStringLiteral("RecFormat=mkv\nRecQuality=%1\nRecEncoder=x264\nx264Settings=keyint=60\n").arg(options.recordingQuality)
        : QStringLiteral("UseAdvanced=true\nx264Settings=keyint=%1%2\nRecQuality=Stream\nRecFormat=mkv\n")
              .arg(2 * options.fps)
              .arg(options.x264Options.isEmpty() ? QString() : QLatin1Char(' ') + options.x264Options);
    // OBS 29 splits only in its Advanced output mode; its x264 settings then sit in the profile's
    // streamEncoder.json.
    const QString split = options.recordingProfile && !options.recordingSplit.isEmpty()
        ? QStringLiteral("[AdvOut]\nEncoder=obs_x264\nRecType=Standard\nRecEncoder=none\nRecFormat=mkv\nRecFilePath=%1\n"
                         "RecSplitFile=true\nRecSplitFileType=%2\nRecSplitFileSize=1\n")
              .arg(dir.path(), options.recordingSplit)
        : QString();
    // Another stream encoder: the Advanced output mode, which takes the encoder by its id.
    const QString advanced = !split.isEmpty() ? split
        : options.streamEncoderId.isEmpty() ? QString()
                                            : QStringLiteral("[AdvOut]\nEncoder=%1\nRecType=Standard\nRecEncoder=none\nRecFormat=mkv\nRecFilePath=%2\n")
                                                  .arg(options.streamEncoderId, dir.path());
    if (!split.isEmpty())
        writeFile(obs + QStringLiteral("/basic/profiles/Test/streamEncoder.json"),
                  QByteArrayLiteral("{\"rate_control\":\"CBR\",\"bitrate\":2500,\"preset\":\"veryfast\",\"keyint_sec\":2}"));
    else if (!advanced.isEmpty()) // the fastest of SVT-AV1's presets; the others take what they know
        writeFile(obs + QStringLiteral("/basic/profiles/Test/streamEncoder.json"),
                  QStringLiteral("{\"rate_control\":\"CBR\",\"bitrate\":%1,\"preset\":12,\"keyint_sec\":2}").arg(options.videoBitrate).toUtf8());
    writeFile(obs + QStringLiteral("/basic/profiles/Test/basic.ini"),
              QStringLiteral("[General]\nName=Test\n[Output]\nMode=%7\nFilenameFormatting=%1\n%8[SimpleOutput]\nStreamEncoder=x264\n"
                             "Preset=%2\nVBitrate=%3\nABitrate=64\nFilePath=%4\n%5[Video]\nBaseCX=1920\nBaseCY=1080\n%6")
                  .arg(QFileInfo(recordingFile()).completeBaseName(), options.recordingProfile ? QStringLiteral("veryfast") : QStringLiteral("ultrafast"),
                       QString::number(options.recordingProfile ? 2500 : options.videoBitrate), dir.path(), recording, video,
                       advanced.isEmpty() ? QStringLiteral("Simple") : QStringLiteral("Advanced"), advanced)
                  .toUtf8());
    const QJsonObject service {{QStringLiteral("type"), QStringLiteral("rtmp_custom")},
                               {QStringLiteral("settings"), QJsonObject {{QStringLiteral("server"), options.streamServer.isEmpty() ? QStringLiteral("udp://127.0.0.1:9") : options.streamServer},
                                                                         {QStringLiteral("key"), options.streamKey}}}};
    writeFile(obs + QStringLiteral("/basic/profiles/Test/service.json"), QJsonDocument(service).toJson(QJsonDocument::Compact));
    for (QJsonObject collection : options.collections) {
        collection[QStringLiteral("sources")] = withSample(collection.value(QStringLiteral("sources")).toArray(), options.samplePath, display);
        writeFile(obs + QStringLiteral("/basic/scenes/%1.json").arg(collection.value(QStringLiteral("name")).toString()),
                  QJsonDocument(collection).toJson());
    }
    linkPlugin(config, QStringLiteral(GHM_OBS_TESTKIT_ROOT), QStringLiteral("ghm-obs-testkit"));
    if (options.withHost)
        linkPlugin(config, QStringLiteral(GHM_OBS_PLUGIN_ROOT), QStringLiteral("gamehandler-obs"));
    const QString settingsPath = settingsFile();
    if (options.settings == Options::Settings::Unreadable)
        writeSettings(settingsPath, QByteArrayLiteral("{\"roomId\": 123456,"));
    if (options.settings == Options::Settings::Written || options.settings == Options::Settings::UnknownKey
        || options.settings == Options::Settings::RelativeFolder) {
        QJsonObject settings {{QStringLiteral("roomId"), options.roomId},
                              {QStringLiteral("token"), QStringLiteral("test-token")},
                              {QStringLiteral("signature"), QStringLiteral("test-signature")},
                              {QStringLiteral("packetFolder"), packetFolder()},
                              {QStringLiteral("webSocketPort"), options.webSocketPort}};
        if (options.settings == Options::Settings::UnknownKey)
            settings[QStringLiteral("roomID")] = 5;
        if (options.settings == Options::Settings::RelativeFolder)
            settings[QStringLiteral("packetFolder")] = QStringLiteral("packets");
        if (options.reportToRunsService)
            settings[QStringLiteral("statusServiceUrl")] = statusServiceUrl();
        writeSettings(settingsPath, QJsonDocument(settings).toJson());
    }
    writeFile(dir.filePath(QStringLiteral("plan.json")), QJsonDocument(options.plan).toJson());
    if (options.whileRunning) {
        QByteArray lines;
        for (const QJsonValue& step : options.plan)
            lines += QJsonDocument(step.toObject()).toJson(QJsonDocument::Compact) + '\n';
        writeFile(planFile(), lines);
    }
}

bool ObsStudioRun::run(const Options& options, QString* error)
{
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    Options prepared = options;
    prepared.samplePath = dir.filePath(QStringLiteral("game.jsonl"));
    if (!writeFasterSample(options.samplePath, prepared.samplePath, options.replaySpeed)) {
        *error = QStringLiteral("cannot copy the recorded game %1").arg(options.samplePath);
        return false;
    }
    // The platform's web service on loopback: the module's reports go there instead of the
    // built-in production address, and are counted.
    statusService = std::make_unique<WebServiceStub>();
    if (!statusService->listenLocal()) {
        *error = QStringLiteral("the local status service could not listen: %1").arg(statusService->errorString());
        return false;
    }
    statusService->onRequest = [this](const WebServiceStub::Request& request) { statusReports.append(request.query + request.body); };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GHM_STATUS_ENDPOINT"), statusServiceUrl());
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("GHM_ANNOUNCEMENT_NAME"),
                       QStringLiteral("ghm-obs-%1-%2").arg(QCoreApplication::applicationPid()).arg(name));
    environment.insert(QStringLiteral("GHM_OBS_PLAN"), options.whileRunning ? planFile() : dir.filePath(QStringLiteral("plan.json")));
    if (options.whileRunning)
        environment.insert(QStringLiteral("GHM_OBS_PROGRESS"), progressFile());
    environment.insert(QStringLiteral("GHM_OBS_RESULT"), dir.filePath(QStringLiteral("result.json")));
    if (options.followPackets)
        environment.insert(QStringLiteral("GHM_OBS_FOLLOW_PACKETS"),
                           options.settings == Options::Settings::Written ? packetFolder() : defaultPacketFolder());
    // Declared before the processes that use them, so that they go after those processes.
    PrivateDisplay display;
    WineGame game;
    if (!options.privateScreen.isEmpty() && !display.start(options.privateScreen, options.windowManager, error))
        return false;
    writeConfig(prepared, display.name());
    QProcessEnvironment obsEnvironment = environment;
    // OBS's own RTMP services list updates itself from the internet at every start (libcurl): a
    // proxy on a closed loopback port keeps that lookup on this machine, and loopback goes direct.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        obsEnvironment.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9"));
    for (const char* name : {"no_proxy", "NO_PROXY"})
        obsEnvironment.insert(QString::fromLatin1(name), QStringLiteral("127.0.0.1,localhost,::1"));
    if (!options.privateScreen.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        if (options.obsOnPrivateScreen)
            obsEnvironment.insert(QStringLiteral("DISPLAY"), display.name());
    }
    if (options.wineGame != Options::Game::None) {
        GamePicture picture;
        const QString pictures = dir.filePath(QStringLiteral("game/pictures.txt"));
        QDir().mkpath(dir.filePath(QStringLiteral("game")));
        if (!picture.loadSample(prepared.samplePath, error) || !WinGamePictures::write(picture, pictures, error))
            return false;
        if (!game.start(dir.filePath(QStringLiteral("game")), environment.value(QStringLiteral("DISPLAY")), pictures,
                        options.wineGame == Options::Game::FillingTheScreen, error))
            return false;
        obsEnvironment.insert(QStringLiteral("GHM_OBS_GAME_CONTROL"), game.controlFile());
        obsEnvironment.insert(QStringLiteral("GHM_OBS_GAME_SHOWN"), game.shownFile());
        obsEnvironment.insert(QStringLiteral("GHM_OBS_GAME_SAMPLE"), prepared.samplePath);
        obsEnvironment.insert(QStringLiteral("GHM_OBS_FRAMES"), framesFolder());
    }
    QProcess addon;
    addon.setProcessEnvironment(environment);
    addon.setProcessChannelMode(QProcess::MergedChannels);
    addon.setStandardOutputFile(addonLogFile());
    if (options.withAddon) {
        addon.start(QStringLiteral(GHM_ADDON_SIM), QStringList {QStringLiteral("--sample"), prepared.samplePath} + options.addonArguments);
        if (!addon.waitForStarted(30000)) {
            *error = QStringLiteral("the simulated add-on did not start: %1").arg(addon.errorString());
            return false;
        }
    }

    QProcess obs;
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        obsEnvironment.insert(it.key(), it.value());
    // OBS itself is not built with the sanitizers that the plug-ins of a sanitizer build use:
    // their runtime has to be loaded first, before OBS's own libraries. Its options differ from
    // the test's own: $GHM_OBS_ASAN_OPTIONS and the like replace them for OBS
    // (scripts/test-sanitizers.sh).
    for (const char* name : {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const QString value = qEnvironmentVariable(QByteArray("GHM_OBS_") + (qstrcmp(name, "LD_PRELOAD") == 0 ? "PRELOAD" : name));
        if (!value.isEmpty())
            obsEnvironment.insert(QLatin1String(name), value);
    }
    obs.setProcessEnvironment(obsEnvironment);
    // A working folder of the run's own keeps whatever OBS writes beside it out of the build tree.
    obs.setWorkingDirectory(dir.path());
    obs.setProcessChannelMode(QProcess::MergedChannels);
    const QString scene = options.collections.value(0).value(QStringLiteral("current_scene")).toString();
    obs.start(QStringLiteral("obs"), QStringList {QStringLiteral("--multi"), QStringLiteral("--collection"),
                                                  options.collections.value(0).value(QStringLiteral("name")).toString(),
                                                  QStringLiteral("--profile"), QStringLiteral("Test"), QStringLiteral("--scene"), scene,
                                                  QStringLiteral("--disable-updater"), QStringLiteral("--disable-missing-files-check")}
                                         + options.obsArguments);
    if (!obs.waitForStarted(30000)) {
        *error = QStringLiteral("OBS Studio did not start: %1").arg(obs.errorString());
        addon.kill();
        addon.waitForFinished(10000);
        return false;
    }
    // OBS runs while this thread's event loop serves the viewer: once the plug-in names its
    // WebSocket in OBS's log, a client connects and says so in the viewer file, which the plan
    // can wait for before going live.
    QEventLoop loop;
    QWebSocket viewer;
    QString viewerAddress;
    static const QRegularExpression served(QStringLiteral("packets served on (ws://127\\.0\\.0\\.1:\\d+)"));
    const auto follow = [&] {
        if (!options.viewer || viewer.state() != QAbstractSocket::UnconnectedState || !viewerPackets.isEmpty())
            return;
        // The address named last: a port moved by the settings dialog is followed.
        QString address;
        for (QRegularExpressionMatchIterator it = served.globalMatch(QString::fromUtf8(obsOutput)); it.hasNext();)
            address = it.next().captured(1);
        if (!address.isEmpty() && address != viewerAddress) {
            viewerAddress = address;
            viewer.open(QUrl(address));
        }
    };
    QObject::connect(&obs, &QProcess::readyRead, &loop, [&] {
        obsOutput += obs.readAll();
        follow();
    });
    QObject::connect(&viewer, &QWebSocket::disconnected, &loop, follow);
    QObject::connect(&viewer, &QWebSocket::connected, &loop, [&] { appendFile(viewerFile(), "connected\n"); });
    QObject::connect(&viewer, &QWebSocket::binaryMessageReceived, &loop,
                     [&](const QByteArray& message) { viewerPackets.append(message); });
    QObject::connect(&obs, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(options.timeoutMs, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (options.whileRunning)
        options.whileRunning(obs, addon);
    if (obs.state() != QProcess::NotRunning)
        loop.exec();
    if (timedOut) {
        obs.terminate();
        if (!obs.waitForFinished(20000)) {
            obs.kill();
            obs.waitForFinished(10000);
        }
    }
    // What the viewer's socket still holds arrives before its end.
    QElapsedTimer draining;
    draining.start();
    while (viewer.state() != QAbstractSocket::UnconnectedState && draining.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    exitCode = obs.exitCode();
    crashed = obs.exitStatus() == QProcess::CrashExit;
    obsOutput += obs.readAll();

    if (addon.state() != QProcess::NotRunning) {
        addon.terminate();
        if (!addon.waitForFinished(20000)) {
            addon.kill();
            addon.waitForFinished(10000);
        }
    }
    addonOutput = readFile(addonLogFile());
    result = QJsonDocument::fromJson(readFile(dir.filePath(QStringLiteral("result.json")))).object();
    sessionPacketFile = SessionPacketFile::newestIn(options.settings == Options::Settings::Written || options.settings == Options::Settings::UnknownKey ? packetFolder() : defaultPacketFolder());
    QFile file(sessionPacketFile);
    if (!sessionPacketFile.isEmpty() && file.open(QIODevice::ReadOnly))
        packets = PacketFile::readRecords(file, &packetFileError);
    writeFile(dir.filePath(QStringLiteral("obs-output.txt")), obsOutput);
    statusService.reset();
    return true;
}

QString ObsStudioRun::defaultPacketFolder() const
{
    return dir.filePath(QStringLiteral("config/obs-studio/plugin_config/gamehandler-obs"));
}

// The first folder that has the file wins. A dangling link counts as no copy, since exists()
// follows links.
QString ObsStudioRun::systemPluginCopy()
{
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/obs-plugins", "/usr/lib/obs-plugins", "/usr/local/lib/obs-plugins"}) {
        const QString path = QStringLiteral("%1/gamehandler-obs.so").arg(QLatin1String(folder));
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// Takes the first such line. A test for "no leaks" has to compare with 0: -1 means that the line
// never came, as after a crash before OBS's shutdown.
int ObsStudioRun::leakCount() const
{
    static const QRegularExpression pattern(QStringLiteral("Number of memory leaks: (\\d+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(obsOutput));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The match is case-sensitive plain text, not a pattern. A line that holds the text twice is
// returned once.
QStringList ObsStudioRun::outputLines(const QString& text) const
{
    QStringList found;
    for (const QString& line : QString::fromUtf8(obsOutput).split(QLatin1Char('\n'))) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

// Counts occurrences, not lines: a line that holds the text twice adds 2.
int ObsStudioRun::addonCount(const QString& text) const
{
    return QString::fromUtf8(addonOutput).count(text);
}

QString ObsStudioRun::describe() const
{
    const QStringList lines = QString::fromUtf8(obsOutput).split(QLatin1Char('\n'));
    // OBS's output goes in with the last arg() call, so percent signs in it are not taken for
    // markers. Of 100 lines the tail starts at index 75; with 25 or fewer, qMax() keeps the start
    // at 0 and all are shown.
    return QStringLiteral("run %1 in %2; exit %3%4%5; failure \"%6\"; OBS's last lines:\n%7")
        .arg(name, dir.path())
        .arg(exitCode)
        .arg(crashed ? QStringLiteral(", crashed") : QString(), timedOut ? QStringLiteral(", timed out") : QString(),
             result.value(QStringLiteral("failure")).toString(), lines.mid(qMax(0, lines.size() - 25)).join(QLatin1Char('\n')));
}

QString ObsStudioRun::statusServiceUrl() const
{
    return statusService ? statusService->url() : QString();
}

QString ObsStudioRun::obsLogFile() const
{
    const QDir logs(dir.filePath(QStringLiteral("config/obs-studio/logs")));
    const QStringList files = logs.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : logs.filePath(files.first());
}

QStringList ObsStudioRun::outsideNetworkLines() const
{
    // What Qt's network layer and the module's request log say when a name is looked up or an
    // address off this machine is tried; a request URL is named in "error URL:" lines.
    static const QRegularExpression outside(
        QStringLiteral("HostNotFoundError|NetworkUnreachable|Temporary failure in name resolution|Name or service not known|Could not resolve host"
                       "|error URL: (?!https?://(127\\.\\d+\\.\\d+\\.\\d+|localhost|\\[::1\\])[:/])"));
    QStringList found;
    for (const QString& line : QString::fromUtf8(obsOutput).split(QLatin1Char('\n'))) {
        if (outside.match(line).hasMatch())
            found.append(line);
    }
    return found;
}
