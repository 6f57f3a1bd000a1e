#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;
class WebServiceStub;

// One run of stock OBS Studio, headless: its own HOME and configuration (a profile that streams
// to a local udp:// target, the given scene collections, the plug-ins linked in), the simulated
// add-on announcing itself under a name of this run's own, the test plug-in's plan, and the
// platform's web service played on loopback, so that no status report leaves the machine.
// Everything it leaves (OBS's output and log file, the add-on's output, the packet file, the
// result file) is read back once OBS has exited. Test thread only.
class ObsStudioRun {
public:
    struct Options {
        QJsonArray plan;
        QList<QJsonObject> collections; // the first is the one OBS opens
        bool withHost = true;           // the game handler plug-in
        bool withAddon = true;
        // UnknownKey: written, plus "roomID"; RelativeFolder: written, "packetFolder" "packets".
        enum class Settings { Written, Missing, Unreadable, UnknownKey, RelativeFolder };
        Settings settings = Settings::Written; // the plug-in's settings file
        int roomId = 123456;
        int webSocketPort = 0;          // in the settings file; below 0: no WebSocket
        // The settings file names the run's local web service as the status service (its
        // requests: statusReports); false: none, and the plug-in has the module send no reports.
        bool reportToRunsService = true;
        int timeoutMs = 180000;         // a last resort against a hang
        QString samplePath = QStringLiteral(GHM_SAMPLE_FILE); // the game the add-on plays and the capture shows
        double replaySpeed = 4;         // the game plays this much faster than it was recorded
        bool viewer = false;            // a WebSocket client follows the plug-in's packet server
        QStringList obsArguments;       // more of OBS's command line, such as --startstreaming
        QMap<QString, QString> environment; // more of OBS's environment, such as OBS_PLUGINS_PATH
        QSize privateScreen;            // a display of the run's own, of this size (none: the shared one)
        bool windowManager = false;     // openbox on that display
        bool obsOnPrivateScreen = true; // false: only the game is there, OBS's own window stays off it
        // The game under Wine (WineGame) on the run's display, stepped and its frames kept by the
        // test plug-in (framesFolder): in a window of its own, or borderless filling the screen.
        enum class Game { None, Window, FillingTheScreen };
        Game wineGame = Game::None;
        // A profile that records: x264 at 30 fps, 640x360, Matroska, named recordingFile(), with
        // the stream's encoder ("Stream") or one of its own ("Small").
        bool recordingProfile = false;
        QString recordingQuality = QStringLiteral("Stream");
        // OBS's Automatic File Splitting of that recording ("Size", at 1 MB, or "Manual": at the
        // plan's "splitRecording" steps): its Advanced output mode then, with the stream's
        // encoder. The next parts are recordingFile() with " (2)", " (3)"... before ".mkv".
        QString recordingSplit;
        QStringList addonArguments;     // more of the add-on's command line, such as --loop
        // The profile's output video (the canvas is 1920x1080) and the x264 bit rate, which the
        // recording shares with the stream.
        int outputWidth = 320, outputHeight = 180, fps = 10, videoBitrate = 300;
        // Where OBS streams: empty for a udp:// target nobody listens on, else an rtmp:// server
        // (a local one) with this stream key; more x264 options (such as "bframes=3").
        QString streamServer;
        QString streamKey;
        QString x264Options;
        // The stream's video encoder by its libobs id (OBS's Advanced output mode, such as
        // "ffmpeg_svt_av1"); empty: x264 in the Simple mode.
        QString streamEncoderId;
        bool followPackets = true;      // the stand-in captures show what the packets answer
        // A driver of the run's own: the plan is followed (planFile() grows as the driver appends
        // JSON lines, progressFile() tells what was done) and this is called once OBS has
        // started, in the thread whose event loop then serves the run until OBS ends, with OBS's
        // process and the add-on's (the driver may stop and start it again).
        std::function<void(QProcess& obs, QProcess& addon)> whileRunning;
    };

    explicit ObsStudioRun(const QString& name);
    ObsStudioRun(const ObsStudioRun&) = delete;
    ObsStudioRun& operator=(const ObsStudioRun&) = delete;
    // Keeps the run's folder when the test failed, for a look afterwards.
    ~ObsStudioRun();

    // Starts the add-on and OBS and waits for OBS to end. False with `error` when something
    // could not even start; the outcome itself is read from the accessors.
    bool run(const Options& options, QString* error);

    // Where the settings file sends the packets ("packetFolder"); without one the plug-in writes
    // them beside it. The plan's packet steps and the stand-in captures follow the newest
    // session file in the folder.
    QString packetFolder() const { return dir.filePath(QStringLiteral("packets")); }
    QString defaultPacketFolder() const;
    // The session's packet file the plug-in wrote, once OBS has exited (empty: none).
    QString packetFile() const { return sessionPacketFile; }
    QString settingsFile() const;
    // The frames the test plug-in kept of the game under Wine, with "frames.jsonl".
    QString framesFolder() const { return dir.filePath(QStringLiteral("frames")); }
    QString addonLogFile() const { return dir.filePath(QStringLiteral("addon.log")); }
    // What the recording profile records to.
    QString recordingFile() const { return dir.filePath(QStringLiteral("sample-game.mkv")); }
    // Says "connected" each time the viewer's WebSocket opens; it follows the address the
    // plug-in's log named last.
    QString viewerFile() const { return dir.filePath(QStringLiteral("viewer.txt")); }
    // A followed plan (see Options::whileRunning) and what the test plug-in did of it.
    QString planFile() const { return dir.filePath(QStringLiteral("plan.jsonl")); }
    QString progressFile() const { return dir.filePath(QStringLiteral("progress.jsonl")); }

    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QByteArray obsOutput;   // OBS's stdout and stderr, its log included
    QByteArray addonOutput;
    QJsonObject result;     // the test plug-in's result file
    QList<QByteArray> packets;
    QList<QByteArray> viewerPackets; // the binary messages the viewer received
    QString packetFileError;
    // The status reports that reached the run's local web service, in arrival order (the query
    // of each: isOpen=…&roomId=…).
    QList<QByteArray> statusReports;

    // "Number of memory leaks: N" from OBS's shutdown, -1 when OBS did not print it.
    int leakCount() const;
    // Lines of OBS's output that contain `text`.
    QStringList outputLines(const QString& text) const;
    int addonCount(const QString& text) const;
    QString path(const QString& name) const { return dir.filePath(name); }
    QString describe() const; // for failure messages: the tail of OBS's output
    // Lines of OBS's output that show a name lookup or a connection meant for somewhere other
    // than this machine (a host not found, an unreachable network, a request to an address that
    // is not loopback). Every run is to have none.
    QStringList outsideNetworkLines() const;
    // OBS's own log file of the run (each line with OBS's time of day), empty before OBS wrote one.
    QString obsLogFile() const;
    // The address of the run's local web service, which OBS's environment names for the reports.
    QString statusServiceUrl() const;

    // A game capture's "sample" setting that names this; the run puts its recorded game there.
    static constexpr const char* SamplePlaceholder = "@sample@";
    // A source's "server" setting that names this; the run puts its private display there.
    static constexpr const char* DisplayPlaceholder = "@display@";

    static QJsonObject collection(const QString& name, const QString& currentScene, const QJsonArray& sources);

    // A copy of the game handler plug-in installed for the whole system (the .deb), which every
    // OBS run loads besides the build's; empty when there is none. A measurement with it is void.
    static QString systemPluginCopy();

private:
    void writeConfig(const Options& options, const QString& display);

    QString name;
    QTemporaryDir dir;
    std::unique_ptr<WebServiceStub> statusService;
    QString sessionPacketFile;
};
