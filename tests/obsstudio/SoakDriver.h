#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <random>

class ObsStudioRun;
class QProcess;
class QTcpSocket;
class QWebSocket;

// A streamer's evening, compressed, in one run of OBS Studio: at random intervals from a seeded
// generator the add-on quits and comes back, scenes switch (and transition, in studio mode too),
// the capture moves, hides and is cropped, the scene collection switches, streaming and recording
// start and stop, and viewers come and go on the packet WebSocket (one never reads, one sends
// garbage). It follows OBS through the test plug-in's progress file and checks as it goes: OBS's
// UI thread takes every step within 1 s, every action's front-end event comes within 1 s (an
// output's "started" or "stopped", which waits for the output, within 5 s), the gate reopens within 3 s of
// an add-on restart while live with the capture on air, nothing is sent while the gate is shut
// (neither is judged in studio mode while the program scene and the output's copy of it disagree);
// and OBS's resident memory is sampled every 5 s. Without the plug-in (Settings::withPlugin) it
// makes the same choices, drawing the same numbers, so that OBS's own figures can be compared. Lives in the thread that runs the OBS run.
class SoakDriver : public QObject {
    Q_OBJECT

public:
    struct Settings {
        int seconds = 180;
        quint32 seed = 1;
        // The same evening without the game handler plug-in: what OBS itself does with the
        // churn (its memory and its leak count); the plug-in's checks are left out.
        bool withPlugin = true;
    };

    SoakDriver(ObsStudioRun& run, const Settings& settings);

    // The collections the run opens: two, with the same three scenes each.
    static QList<QJsonObject> collections();
    // The run's Options::whileRunning.
    void begin(QProcess& obs, QProcess& addon);

    // After OBS has exited: the checks on what it left (OBS's exit, every packet decodes) added
    // to those made while it ran. The figures go to summary() (OBS's memory and its leak count
    // too, which are judged against the run without the plug-in), the memory samples to
    // memoryCsv().
    bool finish();
    QStringList failures;
    QJsonObject summary() const;
    QByteArray memoryCsv() const;
    // The evening on one clock, seconds since the driver began: the driver's steps and add-on
    // restarts, the add-on's lines as they appeared, and OBS's log file (the module's lines among
    // them) by OBS's own time of day; complete after finish().
    QByteArray timelineText() const;
    // For each failure, the timeline's lines around it (after finish()).
    QString failureContext() const;

private:
    using Steps = QList<QJsonObject>;
    void fail(const QString& why);
    double uniform(double from, double to);
    bool chance(double p);
    template <typename T> const T& pick(const QList<T>& list) { return list.at(int(uniform(0, list.size() - 0.001))); }

    // Appends the steps to the plan; `then` runs with the last one's record once it is done.
    void send(Steps steps, std::function<void(const QJsonObject& done)> then = {});
    static QJsonObject act(const QString& what, const QJsonObject& more = {});
    static QJsonObject waitNew(const QString& event);
    void poll();
    void onProgress(const QJsonObject& line);
    void sampleMemory();
    void scheduleChurn();
    void churn();
    void churnScene();
    void restartAddon();
    void checkShut();
    void churnViewers();
    void sendGarbage();
    void openNeverReader();
    int packetCount() const;
    void count(const QString& kind) { survived[kind] += 1; }
    void note(const QString& source, const QString& text, qint64 ms = -1);
    void readAddonLines();
    void readObsLog();
    int warmup() const; // seconds before the memory's reference sample

    ObsStudioRun& run;
    Settings settings;
    std::mt19937 rng;
    QProcess* obs = nullptr;
    QProcess* addon = nullptr;
    QElapsedTimer clock;
    QDateTime wallStart; // the time of day at which `clock` started
    struct TimelineLine {
        qint64 ms;
        QString source;
        QString text;
    };
    QList<TimelineLine> timeline;
    QList<qint64> failureMs;
    qint64 addonRead = 0;
    QTimer ticker;
    QTimer memoryTimer;
    QTimer churnTimer;
    bool ending = false;
    bool quitSent = false;

    // The plan as sent and followed.
    int nextId = 0;
    qint64 progressRead = 0;
    qint64 lastProgressAt = 0;
    int waitingFor = -1; // id of the last step of the group in flight
    std::function<void(const QJsonObject&)> waitingThen;
    qint64 groupSentAt = 0;
    qint64 groupActionMs = -1; // OBS's clock at the group's action
    QString groupAction;
    bool groupIsProbe = false; // a lone mark

    // What OBS is doing, as the steps' records and events say.
    bool streaming = false;
    bool recording = false;
    bool studio = false;
    int collection = 0;
    QString programScene = QStringLiteral("Gameplay");

    // Figures.
    QMap<QString, int> survived;        // churn done, by kind
    QMap<QString, int> events;          // front-end events, by name
    QMap<QString, qint64> eventLatency; // the longest time from an action to its event, ms
    qint64 markLatency = 0;             // the longest time from a step sent to its record, ms
    int restartsChecked = 0, restartsShut = 0, restartsUnsettled = 0;
    qint64 reopenLatency = 0;
    int shutChecks = 0;
    QList<QPair<qint64, qint64>> memory; // ms since start, resident kB
    qint64 memoryAtWarmup = -1, memoryLow = -1, memoryHigh = 0;
    int leaks = -1;
    QMap<QString, int> packetTypes;
    QSet<QString> hidden; // "collection/scene" whose capture the driver hid

    // Viewers.
    quint16 port = 0;
    QList<QPointer<QWebSocket>> viewers;
    int viewersOpened = 0, viewerPackets = 0, viewerBadPackets = 0;
    QPointer<QTcpSocket> neverReader;
    bool neverReaderClosed = false;
    int garbageSessions = 0, garbageClosedByServer = 0;
};
