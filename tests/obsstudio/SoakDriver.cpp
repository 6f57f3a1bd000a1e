/*
 * Drives a long random session of OBS Studio from a seed. It appends groups of steps to the run's
 * plan file and follows the progress file the test plug-in writes, with a 50 ms tick reading both
 * that and the add-on's log. When a group's last step is reported done, its callback normally arms
 * the timer for the next random change, and the "mark" step that ends most groups refreshes the
 * driver's picture of OBS. Failures are collected without stopping the run. begin() comes first;
 * finish() needs the ended run's results, and summary() needs the totals finish() works out.
 */
#include "SoakDriver.h"

#include "ObsStudioRun.h"
#include "PacketCodec.h"
#include "PacketFile.h"
#include "SceneCollection.h"
#include "SessionPacketFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTime>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace {

// The order matters: churn() takes the first two with mid(0, 2) as the scenes that hold the "Game"
// item, so a scene without that item has to stay behind them.
const QStringList SceneNames {QStringLiteral("Gameplay"), QStringLiteral("Close-up"), QStringLiteral("Break")};
// Exactly two names: the driver switches by going to index 1 - collection, so 0 leads to 1 and 1
// back to 0.
const QStringList CollectionNames {QStringLiteral("Evening A"), QStringLiteral("Evening B")};
constexpr qint64 EventLimitMs = 1000;   // an action's front-end event, a step's turn on the UI thread
// An output's "started" and "stopped" wait for the output itself (a recording's file is finished
// first): bounded too, more loosely, and reported.
constexpr qint64 OutputLimitMs = 5000;

// The "ing" events are not meant here: "recordingStopped" gets the 5000 ms limit,
// "recordingStopping" the 1000 ms one. Both the step's timeout and the verdict in finish() ask
// this function, so the two agree.
bool waitsForOutput(const QString& event)
{
    return event.endsWith(QLatin1String("Started")) || event.endsWith(QLatin1String("Stopped"));
}
constexpr qint64 ReopenLimitMs = 3000;  // the gate after an add-on restart
// Ten times the limit for an ordinary event and twice that for an output, so a slow step runs into
// its own timeout before OBS is taken to hang.
constexpr qint64 HangMs = 10000;        // no progress at all for this long: OBS hangs

// The item named "Game" must be in both scenes that churn() moves, crops and hides it in; "Break"
// stays empty, which gives the evening a scene with no capture on air.
QJsonObject eveningCollection(const QString& name)
{
    using namespace SceneCollection;
    const QJsonArray sources {gameSource(), addonSource(),
                              scene(QStringLiteral("Gameplay"), {item(QStringLiteral("Game"), 1, 240, 135, 0.75),
                                                             item(QStringLiteral("Deck tracker"), 2, 1560, 180, 1)}),
                              scene(QStringLiteral("Close-up"), {item(QStringLiteral("Game"), 1, 0, 0, 1)}),
                              scene(QStringLiteral("Break"), {})};
    return ObsStudioRun::collection(name, QStringLiteral("Gameplay"), sources);
}

// A file that is not there yet, or cannot be read, gives the same empty result as one with nothing
// new, so callers simply look again at the next tick.
QByteArray readFrom(const QString& path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.readAll();
}

// Reads Linux's /proc entry of the process. The result is -1 when the process is gone or the line
// is missing, and sampleMemory() drops such a reading rather than plotting it.
qint64 residentKb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = rss.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

// The timers are only set up here; none runs before begin(), because poll() and sampleMemory()
// need the processes and the clock it sets. The seed fixes the sequence of random numbers behind
// the choices.
SoakDriver::SoakDriver(ObsStudioRun& run, const Settings& settings) : run(run), settings(settings), rng(settings.seed)
{
    ticker.setInterval(50);
    connect(&ticker, &QTimer::timeout, this, &SoakDriver::poll);
    memoryTimer.setInterval(5000);
    connect(&memoryTimer, &QTimer::timeout, this, &SoakDriver::sampleMemory);
    // Single shot, so that one change has to finish and call scheduleChurn() before the next is
    // due; a repeating timer would pile changes onto a slow OBS.
    churnTimer.setSingleShot(true);
    connect(&churnTimer, &QTimer::timeout, this, &SoakDriver::churn);
}

QList<QJsonObject> SoakDriver::collections()
{
    return {eveningCollection(CollectionNames.at(0)), eveningCollection(CollectionNames.at(1))};
}

// Keeps pointers to both processes, so they have to outlive the driver's work. The progress and
// add-on logs are then followed from the ticker, on this object's thread.
void SoakDriver::begin(QProcess& obsProcess, QProcess& addonProcess)
{
    obs = &obsProcess;
    addon = &addonProcess;
    // The clock and the wall time are taken one after the other, as the same moment: readObsLog()
    // turns OBS's times of day into milliseconds of this clock by subtracting wallStart.
    clock.start();
    wallStart = QDateTime::currentDateTime();
    note(QStringLiteral("driver"), QStringLiteral("began at %1, seed %2").arg(wallStart.toString(QStringLiteral("HH:mm:ss.zzz"))).arg(settings.seed));
    ticker.start();
    memoryTimer.start();
    // The first steps: OBS has loaded, goes live, and the game is on air.
    send({waitNew(QStringLiteral("finishedLoading")), act(QStringLiteral("mark"))}, [this](const QJsonObject&) { scheduleChurn(); });
}

// Records and carries on, so that one run can report several failures. The two lists grow
// together: failureContext() finds the time of failure i at the same index in failureMs.
void SoakDriver::fail(const QString& why)
{
    failures.append(QStringLiteral("%1 s: %2").arg(clock.elapsed() / 1000.0, 0, 'f', 1).arg(why));
    failureMs.append(clock.elapsed());
    note(QStringLiteral("driver"), QStringLiteral("FAILED: %1").arg(why));
    qWarning().noquote() << "soak: FAILED:" << failures.last();
}

// Each call moves the shared generator on. Adding, dropping or reordering a draw anywhere
// therefore changes every later choice a given seed leads to.
double SoakDriver::uniform(double from, double to)
{
    return std::uniform_real_distribution<double>(from, to)(rng);
}

// The draw lies from 0 up to but not including 1, so p = 0 never comes true and p = 1 does each
// time.
bool SoakDriver::chance(double p)
{
    return uniform(0, 1) < p;
}

// "do" is written last, so it wins over a field of that name in `more`.
QJsonObject SoakDriver::act(const QString& what, const QJsonObject& more)
{
    QJsonObject step = more;
    step[QStringLiteral("do")] = what;
    return step;
}

// Three limits: 60000 ms for OBS to load, 5000 ms for an output, 1000 ms for the rest.
// "streamingStarting" thus has 1000 ms, and "streamingStarted" after it 5000 ms.
QJsonObject SoakDriver::waitNew(const QString& event)
{
    return {{QStringLiteral("wait"), QStringLiteral("event")}, {QStringLiteral("event"), event},
            {QStringLiteral("new"), true},
            {QStringLiteral("timeoutMs"), event == QLatin1String("finishedLoading") ? 60000 : waitsForOutput(event) ? OutputLimitMs : EventLimitMs}};
}

// One group is awaited at a time: a second call before the first group is done replaces its
// callback, which then never runs. That is why churn() and the ending in poll() look at waitingFor
// first.
void SoakDriver::send(Steps steps, std::function<void(const QJsonObject&)> then)
{
    QByteArray lines;
    for (QJsonObject& step : steps) {
        // Ids run on through the whole session. With nextId at 7, a group of three gets 7, 8 and
        // 9, and waitingFor becomes 9: the group counts as done when its last step is.
        step[QStringLiteral("id")] = nextId++;
        const QByteArray line = QJsonDocument(step).toJson(QJsonDocument::Compact);
        note(QStringLiteral("driver"), QStringLiteral("step %1").arg(QString::fromUtf8(line)));
        lines += line + '\n';
    }
    // The lines are gathered first and appended with a single write, each ending in a newline. The
    // earlier steps stay in the file.
    QFile file(run.planFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(lines) != lines.size())
        fail(QStringLiteral("cannot append to the plan %1").arg(run.planFile()));
    // Only a mark sent alone measures OBS's response: behind other steps it would also count the
    // time those steps and their waits took.
    groupIsProbe = steps.size() == 1 && steps.first().value(QStringLiteral("do")).toString() == QLatin1String("mark");
    waitingFor = nextId - 1;
    waitingThen = std::move(then);
    groupSentAt = clock.elapsed();
    // Forgets the last group's action; otherwise a wait at the head of this group would be timed
    // from an action it has nothing to do with.
    groupActionMs = -1;
    groupAction.clear();
}

// A negative `ms` means now. Lines are appended as they are found, not in order of time: OBS's log
// comes in at the very end, so the readers of the timeline sort a copy.
void SoakDriver::note(const QString& source, const QString& text, qint64 ms)
{
    timeline.append({ms < 0 ? clock.elapsed() : ms, source, text});
}

void SoakDriver::readAddonLines()
{
    // Stamped as they appear, within a tick: the add-on prints no time of its own.
    const QByteArray bytes = readFrom(run.addonLogFile(), addonRead);
    // Only whole lines are taken. From "a\nbc" the newline is at 1, so addonRead moves on by 2 and
    // "bc" is read again, with its rest, at a later call.
    const int end = bytes.lastIndexOf('\n');
    if (end < 0)
        return;
    addonRead += end + 1;
    for (const QByteArray& line : bytes.left(end).split('\n'))
        note(QStringLiteral("add-on"), QString::fromUtf8(line));
}

// Takes the whole file from its start, so it is meant for one call, once OBS has ended; another
// call would put each line into the timeline again.
void SoakDriver::readObsLog()
{
    // OBS's log file gives each line its time of day ("HH:MM:SS.mmm: text"), on the same clock as
    // wallStart; a line without one (a continuation) takes the time of the line before.
    QFile file(run.obsLogFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression stamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d): (.*)$"));
    const qint64 dayMs = 24 * 3600 * 1000;
    const qint64 startOfDay = wallStart.time().msecsSinceStartOfDay();
    // Kept outside the loop so that a line without a time inherits the one before. Lines ahead of
    // the first stamped one count as the start of the run.
    qint64 ms = 0;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamped.match(line);
        QString text = line;
        if (match.hasMatch()) {
            // An example: begun at 23:50:00, a line at 00:05:00 gives 300 s - 85800 s = -85500 s.
            // That is far below minus one hour, so a day of 86400 s is added and the line lands at
            // 900 s, 15 minutes in.
            const qint64 at = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss.zzz")).msecsSinceStartOfDay() - startOfDay;
            // Past midnight the time of day starts again; an hour before the start is the last run's.
            ms = at < -3600 * 1000 ? at + dayMs : at;
            text = match.captured(2);
        }
        if (!text.trimmed().isEmpty())
            note(QStringLiteral("obs"), text, ms);
    }
}

QByteArray SoakDriver::timelineText() const
{
    QList<TimelineLine> lines = timeline;
    // A stable sort, so that lines of the same millisecond keep the order they were noted in; the
    // lines of one tick often share a time.
    std::stable_sort(lines.begin(), lines.end(), [](const TimelineLine& a, const TimelineLine& b) { return a.ms < b.ms; });
    QByteArray text;
    for (const TimelineLine& line : qAsConst(lines))
        text += QStringLiteral("%1  %2  %3\n").arg(line.ms / 1000.0, 9, 'f', 3).arg(line.source, -6).arg(line.text).toUtf8();
    return text;
}

// Sorts once, then goes through the whole timeline for each failure, so failures close together
// repeat the lines their windows share. With no failures the text is empty.
QString SoakDriver::failureContext() const
{
    QList<TimelineLine> lines = timeline;
    std::stable_sort(lines.begin(), lines.end(), [](const TimelineLine& a, const TimelineLine& b) { return a.ms < b.ms; });
    QStringList context;
    for (int i = 0; i < failures.size(); ++i) {
        // A check looks back over up to ReopenLimitMs and its probes: from 6 s before to 1 s after.
        const qint64 at = failureMs.value(i);
        context.append(QStringLiteral("around \"%1\":").arg(failures.at(i)));
        for (const TimelineLine& line : qAsConst(lines)) {
            if (line.ms >= at - 6000 && line.ms <= at + 1000)
                context.append(QStringLiteral("  %1  %2  %3").arg(line.ms / 1000.0, 9, 'f', 3).arg(line.source, -6).arg(line.text));
        }
    }
    return context.join(QLatin1Char('\n'));
}

// The order counts: progress is taken in before the hang check, so a report that has just arrived
// clears it, and callbacks run from onProgress() may already have sent the next group when the
// ending is looked at.
void SoakDriver::poll()
{
    readAddonLines();
    const QByteArray bytes = readFrom(run.progressFile(), progressRead);
    const int end = bytes.lastIndexOf('\n');
    if (end >= 0) {
        progressRead += end + 1;
        lastProgressAt = clock.elapsed();
        // A line that is not valid JSON turns into an empty object, which matches nothing in
        // onProgress() and is passed over.
        for (const QByteArray& line : bytes.left(end).split('\n'))
            onProgress(QJsonDocument::fromJson(line).object());
    }
    // The port is known only from what OBS prints, so the output is searched on each tick until
    // the line appears. While it is 0 no viewer connects, and in a run without that line it stays
    // 0.
    if (port == 0) {
        static const QRegularExpression served(QStringLiteral("packets served on ws://127\\.0\\.0\\.1:(\\d+)"));
        const QRegularExpressionMatch match = served.match(QString::fromUtf8(run.obsOutput));
        if (match.hasMatch()) {
            port = quint16(match.captured(1).toUInt());
            openNeverReader();
        }
    }
    // Counted from the later of the last progress and the sending of the group, so a quiet spell
    // between groups is not held against OBS. With progress last seen at 20 s and a group sent at
    // 28 s, a hang is reported only after 38 s.
    if (waitingFor >= 0 && clock.elapsed() - std::max(lastProgressAt, groupSentAt) > HangMs && obs->state() == QProcess::Running) {
        fail(QStringLiteral("OBS did nothing of the plan for %1 s: it hangs (waiting for step %2)").arg(HangMs / 1000).arg(waitingFor));
        obs->kill();
    }
    // Set once and never taken back. A group already under way still finishes; its callback's
    // scheduleChurn() then does nothing, because `ending` is set.
    if (!ending && clock.elapsed() >= qint64(settings.seconds) * 1000) {
        ending = true;
        churnTimer.stop();
    }
    if (ending && !quitSent && waitingFor < 0) {
        // The evening ends as a streamer ends it: the outputs stopped, then OBS closed (as the
        // run without the plug-in does, whose leak count this run's is held against).
        if (recording) {
            // No callback is needed: the mark at the end updates `recording` and `streaming`, and
            // a later tick takes the next branch. With both outputs running it takes three groups:
            // the recording stopped, the stream stopped, then the quit.
            send({act(QStringLiteral("stopRecording")), waitNew(QStringLiteral("recordingStopped")), act(QStringLiteral("mark"))});
        } else if (streaming) {
            send({act(QStringLiteral("stopStreaming")), waitNew(QStringLiteral("streamingStopped")), act(QStringLiteral("mark"))});
        } else {
            // Set before the sending, so that no later tick asks OBS to quit a second time.
            quitSent = true;
            for (const QPointer<QWebSocket>& viewer : qAsConst(viewers)) {
                if (viewer)
                    viewer->close();
            }
            send({act(QStringLiteral("mark")), act(QStringLiteral("quit"))});
        }
    }
}

// A progress line is one of three things: a failure, a front-end event, which is only counted, or
// a finished step. Anything else has no "done" object and is left alone.
void SoakDriver::onProgress(const QJsonObject& line)
{
    if (line.contains(QStringLiteral("failure"))) {
        fail(QStringLiteral("the plan: %1").arg(line.value(QStringLiteral("failure")).toString()));
        return;
    }
    if (line.contains(QStringLiteral("event"))) {
        events[line.value(QStringLiteral("event")).toString()] += 1;
        return;
    }
    const QJsonObject done = line.value(QStringLiteral("done")).toObject();
    if (done.isEmpty())
        return;
    const qint64 ms = qint64(done.value(QStringLiteral("ms")).toDouble());
    const QString what = done.value(QStringLiteral("do")).toString();
    // In a group with two actions the later one counts. In the studio mode transition,
    // "sceneChanged" is thus timed from "transition", not from "previewScene".
    if (!what.isEmpty() && what != QLatin1String("mark")) {
        groupActionMs = ms;
        groupAction = what;
    } else if (done.value(QStringLiteral("wait")).toString() == QLatin1String("event") && groupActionMs >= 0) {
        // Both times come from the progress file, so the driver's 50 ms tick does not blur the
        // difference. An action done at 12000 and its event at 12140 give 140 ms; the longest for
        // each event is kept.
        const QString event = done.value(QStringLiteral("event")).toString();
        eventLatency[event] = std::max(eventLatency.value(event), ms - groupActionMs);
    }
    if (what == QLatin1String("mark")) {
        // These flags change only here, so they show OBS as of the last mark. A group that alters
        // one of them must end in a mark, or the next choice rests on the old state.
        streaming = done.value(QStringLiteral("streaming")).toBool();
        recording = done.value(QStringLiteral("recording")).toBool();
        studio = done.value(QStringLiteral("studioMode")).toBool();
        programScene = done.value(QStringLiteral("scene")).toString();
        // A name that is not one of the two gives -1 from indexOf, raised to 0 so that
        // CollectionNames.at(collection) stays in range.
        collection = std::max(0, int(CollectionNames.indexOf(done.value(QStringLiteral("collection")).toString())));
        // From the moment the driver sent a lone mark to OBS's record of it: the UI thread's turn.
        if (groupIsProbe)
            markLatency = std::max(markLatency, clock.elapsed() - groupSentAt);
    }
    if (done.value(QStringLiteral("id")).toInt(-1) == waitingFor) {
        // Cleared before the callback runs, since the callback usually calls send(), which sets
        // both again. Clearing them afterwards would wipe out the new group, and its end would
        // never be noticed.
        waitingFor = -1;
        auto then = std::move(waitingThen);
        waitingThen = {};
        if (then)
            then(done);
    }
}

// Stops sampling once OBS is no longer running, and keeps only real readings, each with its time
// on the driver's clock.
void SoakDriver::sampleMemory()
{
    if (!obs || obs->state() != QProcess::Running)
        return;
    const qint64 kb = residentKb(obs->processId());
    if (kb > 0)
        memory.append({clock.elapsed(), kb});
}

// Each path of a change has to end here, or the churn stops for the rest of the run. Once the
// evening is ending, the call does nothing and so lets the chain run out.
void SoakDriver::scheduleChurn()
{
    if (ending)
        return;
    // Mostly a few seconds apart, now and then in quick succession or after a long quiet spell.
    const double seconds = std::clamp(std::exponential_distribution<double>(1 / 2.5)(rng), 0.2, 8.0);
    churnTimer.start(int(seconds * 1000));
}

void SoakDriver::churn()
{
    if (ending)
        return;
    // A group is still under way: try again in 100 ms. Nothing has been drawn yet, so the wait
    // does not disturb the seed's sequence.
    if (waitingFor >= 0) {
        churnTimer.start(100);
        return;
    }
    const auto next = [this](const QJsonObject&) { scheduleChurn(); };
    // Kinds and their weights; going live is likelier while off air, so that most of the evening
    // is live.
    const QList<QPair<QString, double>> kinds {
        {QStringLiteral("addon restart"), 1}, {QStringLiteral("scene"), 4}, {QStringLiteral("studio mode"), 1},
        {QStringLiteral("capture moved"), 2}, {QStringLiteral("capture shown or hidden"), 2}, {QStringLiteral("capture cropped"), 1},
        {QStringLiteral("collection"), 0.7}, {QStringLiteral("streaming"), streaming ? 0.8 : 4}, {QStringLiteral("recording"), 1},
        {QStringLiteral("viewer"), 2}, {QStringLiteral("garbage viewer"), 0.7}, {QStringLiteral("gate shut check"), 0.7}};
    // The weights stand in the order of `kinds`, as the distribution returns an index into them.
    // They need not add up to 1: off air they sum to 20.1, so going live has 4 / 20.1, about 20 %;
    // on air the sum is 16.9 and stopping has 0.8 / 16.9, about 5 %.
    std::vector<double> weights;
    for (const auto& kind : kinds)
        weights.push_back(kind.second);
    const QString kind = kinds.at(int(std::discrete_distribution<int>(weights.begin(), weights.end())(rng))).first;

    if (kind == QLatin1String("addon restart")) {
        restartAddon();
    } else if (kind == QLatin1String("scene")) {
        churnScene();
    } else if (kind == QLatin1String("studio mode")) {
        // The direction follows from the state at the last mark, and the event waited for has to
        // match it: asking for studio mode on and waiting for the "disabled" event would run into
        // the timeout.
        count(studio ? QStringLiteral("studio mode off") : QStringLiteral("studio mode on"));
        send({act(QStringLiteral("studioMode"), {{QStringLiteral("on"), !studio}}),
              waitNew(studio ? QStringLiteral("studioModeDisabled") : QStringLiteral("studioModeEnabled")), act(QStringLiteral("mark"))},
             next);
    } else if (kind.startsWith(QLatin1String("capture"))) {
        // Seven times in ten the change is made in the scene on air, where it shows; otherwise in
        // one of the two scenes with the game, which may be off air.
        QJsonObject item {{QStringLiteral("scene"), chance(0.7) ? programScene : pick(SceneNames.mid(0, 2))}, {QStringLiteral("name"), QStringLiteral("Game")}};
        // "Break" holds no item called "Game", so when it is on air the change goes to "Gameplay"
        // instead.
        if (item.value(QStringLiteral("scene")).toString() == QLatin1String("Break"))
            item[QStringLiteral("scene")] = QStringLiteral("Gameplay");
        if (kind == QLatin1String("capture moved")) {
            item[QStringLiteral("x")] = std::round(uniform(0, 1200));
            item[QStringLiteral("y")] = std::round(uniform(0, 700));
        } else if (kind == QLatin1String("capture cropped")) {
            // Three times in ten all four sides go back to 0, so the capture does not stay cropped
            // for good. Otherwise the values are whole numbers, up to 299 for the first and third
            // and up to 199 for the others.
            const bool none = chance(0.3);
            item[QStringLiteral("crop")] = QJsonArray {none ? 0 : int(uniform(0, 300)), none ? 0 : int(uniform(0, 200)),
                                                       none ? 0 : int(uniform(0, 300)), none ? 0 : int(uniform(0, 200))};
        } else {
            // Hidden now and then, shown again soon: mostly the capture is on air.
            const QString key = CollectionNames.at(collection) + QLatin1Char('/') + item.value(QStringLiteral("scene")).toString();
            // A visible capture is always hidden here; a hidden one is shown again four times in
            // five and otherwise just stays hidden. The second draw is made only for a hidden one.
            const bool visible = hidden.contains(key) && chance(0.8);
            if (visible)
                hidden.remove(key);
            else
                hidden.insert(key);
            item[QStringLiteral("visible")] = visible;
        }
        count(kind);
        send({act(QStringLiteral("item"), item), act(QStringLiteral("mark"))}, next);
    } else if (kind == QLatin1String("collection")) {
        count(kind);
        send({act(QStringLiteral("collection"), {{QStringLiteral("name"), CollectionNames.at(1 - collection)}}),
              waitNew(QStringLiteral("sceneCollectionChanged")), act(QStringLiteral("mark"))},
             next);
    } else if (kind == QLatin1String("streaming")) {
        const bool start = !streaming;
        count(start ? QStringLiteral("streaming started") : QStringLiteral("streaming stopped"));
        // Both waits are timed from the one action: the "ing" event shows that OBS took the
        // request, the second that the output itself got there, under its looser limit.
        send({act(start ? QStringLiteral("startStreaming") : QStringLiteral("stopStreaming")),
              waitNew(start ? QStringLiteral("streamingStarting") : QStringLiteral("streamingStopping")),
              waitNew(start ? QStringLiteral("streamingStarted") : QStringLiteral("streamingStopped")), act(QStringLiteral("mark"))},
             [this, start](const QJsonObject&) {
                 // Off air now: nothing may be sent until the broadcast starts again.
                 if (!start && chance(0.5))
                     checkShut();
                 else
                     scheduleChurn();
             });
    } else if (kind == QLatin1String("recording")) {
        const bool start = !recording;
        count(start ? QStringLiteral("recording started") : QStringLiteral("recording stopped"));
        send({act(start ? QStringLiteral("startRecording") : QStringLiteral("stopRecording")),
              waitNew(start ? QStringLiteral("recordingStarting") : QStringLiteral("recordingStopping")),
              waitNew(start ? QStringLiteral("recordingStarted") : QStringLiteral("recordingStopped")), act(QStringLiteral("mark"))},
             next);
    } else if (kind == QLatin1String("viewer")) {
        churnViewers();
        // The viewers are the driver's own work, with no step for OBS in it. The lone mark keeps
        // the churn going and also measures how quickly OBS answers just after.
        send({act(QStringLiteral("mark"))}, next);
    } else if (kind == QLatin1String("garbage viewer")) {
        sendGarbage();
        send({act(QStringLiteral("mark"))}, next);
    } else {
        // Sends its own marks and goes back to scheduleChurn() by itself on each of its paths, so
        // `next` is not passed on.
        checkShut();
    }
}

// Outside studio mode one step switches the program. In studio mode a scene is put into the
// preview and then moved to the program, with an event awaited after each.
void SoakDriver::churnScene()
{
    const auto next = [this](const QJsonObject&) { scheduleChurn(); };
    // The game's scenes are likelier than the break.
    auto choose = [this](const QStringList& not_) {
        // The scenes in use are left out, so that the switch is a real change and the event waited
        // for can come.
        QStringList candidates;
        for (const QString& name : SceneNames) {
            if (!not_.contains(name))
                candidates.append(name);
        }
        // The break is dropped only when another scene is left. With "Gameplay" on air the choice
        // is "Close-up" or "Break", and the break is out of it six times in ten. In studio mode
        // with both game scenes in use, only the break remains and is taken.
        if (candidates.size() > 1 && candidates.contains(QStringLiteral("Break")) && chance(0.6))
            candidates.removeAll(QStringLiteral("Break"));
        return pick(candidates);
    };
    if (!studio) {
        count(QStringLiteral("scene switch"));
        send({act(QStringLiteral("scene"), {{QStringLiteral("name"), choose({programScene})}}), waitNew(QStringLiteral("sceneChanged")),
              act(QStringLiteral("mark"))},
             next);
        return;
    }
    // Studio mode: the preview first, then a transition puts it on the program.
    send({act(QStringLiteral("mark"))}, [this, choose, next](const QJsonObject& done) {
        const QString preview = done.value(QStringLiteral("preview")).toString();
        count(QStringLiteral("studio mode transition"));
        send({act(QStringLiteral("previewScene"), {{QStringLiteral("name"), choose({programScene, preview})}}),
              waitNew(QStringLiteral("previewSceneChanged")), act(QStringLiteral("transition")), waitNew(QStringLiteral("sceneChanged")),
              act(QStringLiteral("mark"))},
             next);
    });
}

// Stopping and starting block the driver, so no tick runs meanwhile. The gate is then watched for
// 3 s between two marks, and the result judged only by what OBS reported at both ends.
void SoakDriver::restartAddon()
{
    count(QStringLiteral("addon restart"));
    // Takes in what the add-on has printed so far, so those lines stand in the timeline before the
    // restart and with their own times.
    readAddonLines();
    note(QStringLiteral("driver"), QStringLiteral("add-on restart: stopping pid %1").arg(addon->processId()));
    addon->terminate();
    if (!addon->waitForFinished(10000)) {
        fail(QStringLiteral("the add-on did not stop"));
        addon->kill();
        addon->waitForFinished(5000);
    }
    readAddonLines();
    // The end of the old add-on's output. The watch below reads from here on, so a line the old
    // process printed cannot pass for the new one's.
    const qint64 logAt = QFileInfo(run.addonLogFile()).size();
    // Append, since the default would truncate the file on start: the old output would be lost,
    // and addonRead and logAt would point past its end.
    addon->setStandardOutputFile(run.addonLogFile(), QIODevice::Append);
    addon->start(addon->program(), addon->arguments());
    if (!addon->waitForStarted(10000)) {
        fail(QStringLiteral("the add-on did not start again: %1").arg(addon->errorString()));
        scheduleChurn();
        return;
    }
    const qint64 startedAt = clock.elapsed();
    note(QStringLiteral("driver"), QStringLiteral("add-on restart: started pid %1").arg(addon->processId()));
    // Nothing else changes for the next 3 s: whether the gate must reopen is what OBS shows now.
    send({act(QStringLiteral("mark"))}, [this, logAt, startedAt](const QJsonObject& before) {
        const bool live = before.value(QStringLiteral("streaming")).toBool() && before.value(QStringLiteral("onAir")).toBool();
        const bool unsettledBefore = before.value(QStringLiteral("onAirUnsettled")).toBool();
        // Shared, because the timer and the later callbacks use them long after this function has
        // returned. The timer's own handler does not hold `watch`, which would otherwise keep
        // itself alive.
        auto reopened = std::make_shared<qint64>(-1);
        auto watch = std::make_shared<QTimer>();
        watch->setInterval(50);
        connect(watch.get(), &QTimer::timeout, this, [this, logAt, startedAt, reopened] {
            // Only the first sighting counts, at a precision of the 50 ms interval. The time runs
            // from the start of the process, not from the mark, and so includes the add-on's own
            // start-up.
            if (*reopened < 0 && readFrom(run.addonLogFile(), logAt).contains("\"allow\":true"))
                *reopened = clock.elapsed() - startedAt;
        });
        watch->start();
        QTimer::singleShot(int(ReopenLimitMs), this, [this, live, unsettledBefore, reopened, watch] {
            watch->stop();
            // A second mark, to see that OBS was in the same state at the end as at the beginning.
            // Were it live at one end only, either outcome could be right, and the restart is not
            // counted at all.
            send({act(QStringLiteral("mark"))}, [this, live, unsettledBefore, reopened](const QJsonObject& after) {
                const bool stillLive = after.value(QStringLiteral("streaming")).toBool() && after.value(QStringLiteral("onAir")).toBool();
                if (!settings.withPlugin) {
                    // Nothing to reopen: no module.
                } else if (unsettledBefore || after.value(QStringLiteral("onAirUnsettled")).toBool()) {
                    // Studio mode between transitions: the scene and the output's copy of it
                    // disagree on the capture, and so neither outcome is wrong.
                    ++restartsUnsettled;
                } else if (live && stillLive) {
                    ++restartsChecked;
                    if (*reopened < 0)
                        fail(QStringLiteral("the gate did not reopen within 3 s of an add-on restart while live with the capture on air"));
                    else
                        reopenLatency = std::max(reopenLatency, *reopened);
                } else if (!live && !stillLive) {
                    // The opposite case: off air, or with the capture not showing, at both ends,
                    // so the new add-on must not have been given leave.
                    ++restartsShut;
                    if (*reopened >= 0)
                        fail(QStringLiteral("the gate opened after an add-on restart while not live with the capture on air"));
                }
                scheduleChurn();
            });
        });
    });
}

// Counts from the file each time it is called, so a check compares two counts. With no file yet,
// or one that cannot be opened, the count is 0.
int SoakDriver::packetCount() const
{
    const QString path = SessionPacketFile::newestIn(run.packetFolder());
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    QString error; // a record being written is cut short: the complete ones count
    return PacketFile::readRecords(file, &error).size();
}

// The check means something only while the gate should be shut, so it gives up at once if OBS is
// live with the capture on air, or unsettled. No change is scheduled until it is over.
void SoakDriver::checkShut()
{
    send({act(QStringLiteral("mark"))}, [this](const QJsonObject& before) {
        if ((before.value(QStringLiteral("streaming")).toBool() && before.value(QStringLiteral("onAir")).toBool())
            || before.value(QStringLiteral("onAirUnsettled")).toBool()) {
            scheduleChurn();
            return;
        }
        // The closing packets of a gate that just shut come first; then, for 4 s with nothing
        // changing, nothing at all.
        QTimer::singleShot(1500, this, [this] {
            // Taken after 1.5 s, once the closing packets are in. With 120 here and 120 four
            // seconds later the check passes; 123 would be reported as 3 packets sent.
            const int from = packetCount();
            QTimer::singleShot(4000, this, [this, from] {
                send({act(QStringLiteral("mark"))}, [this, from](const QJsonObject& after) {
                    // Asked again at the end: had the gate been allowed to open in the meantime,
                    // packets would be in order, so the check is then neither counted nor judged.
                    if (!(after.value(QStringLiteral("streaming")).toBool() && after.value(QStringLiteral("onAir")).toBool())
                        && !after.value(QStringLiteral("onAirUnsettled")).toBool()) {
                        ++shutChecks;
                        count(QStringLiteral("gate shut check"));
                        const int sent = packetCount() - from;
                        if (sent != 0)
                            fail(QStringLiteral("%1 packets were sent in 4 s while the gate was shut").arg(sent));
                    }
                    scheduleChurn();
                });
            });
        });
    });
}

void SoakDriver::churnViewers()
{
    // Viewers that were disconnected have deleted themselves and left null pointers behind; they
    // go first, so that they do not count towards the three.
    viewers.removeAll(nullptr);
    // The same draws with or without a server: a run without the plug-in makes the same choices.
    const double leaveDraw = uniform(0, 1);
    const double whichDraw = uniform(0, 1);
    if (port == 0)
        return;
    // With three viewers one always leaves, with none one always joins; in between one leaves four
    // times in ten.
    if (viewers.size() >= 3 || (!viewers.isEmpty() && leaveDraw < 0.4)) {
        count(QStringLiteral("viewer left"));
        // The draw picks the place in the list: 0.7 with three viewers gives 2.1, so the one at
        // index 2. The min keeps the index inside the list.
        QWebSocket* viewer = viewers.at(std::min(int(whichDraw * viewers.size()), int(viewers.size()) - 1));
        viewers.removeAll(viewer);
        viewer->close();
        viewer->deleteLater();
        return;
    }
    count(QStringLiteral("viewer joined"));
    auto* viewer = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(viewer, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        ++viewerPackets;
        const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(message);
        // An empty packet is in order without JSON; one with a body has to be JSON. The ticks only
        // count the bad ones, and finish() turns the count into a failure.
        if (!packet.valid || packet.gameId != 23 || (packet.length > 0 && !packet.isJson))
            ++viewerBadPackets;
    });
    connect(viewer, &QWebSocket::disconnected, viewer, &QObject::deleteLater);
    viewer->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    viewers.append(viewer);
    ++viewersOpened;
}

namespace {

// The upgrade request a WebSocket client opens with, written by hand for the plain TCP sockets,
// which can then misbehave in ways QWebSocket does not offer. The empty line at the end completes
// the request.
QByteArray handshake(quint16 port)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: c29hayB2aWV3ZXIgMDAwMQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
}

} // namespace

void SoakDriver::openNeverReader()
{
    // It takes nothing from its socket after the handshake: what the server sends piles up.
    count(QStringLiteral("never-reading viewer"));
    neverReader = new QTcpSocket(this);
    // Without a limit Qt would keep reading into its own memory even though nobody asks for the
    // data. With one byte the system's buffers fill up instead, and the server feels a reader that
    // has stopped.
    neverReader->setReadBufferSize(1);
    connect(neverReader, &QTcpSocket::connected, neverReader, [this] { neverReader->write(handshake(port)); });
    connect(neverReader, &QTcpSocket::disconnected, this, [this] { neverReaderClosed = true; });
    neverReader->connectToHost(QHostAddress::LocalHost, port);
}

// The junk is drawn up in full before the port is looked at, so the generator moves on equally
// whether or not there is a server.
void SoakDriver::sendGarbage()
{
    QByteArray junk;
    const int size = int(uniform(1, 3000));
    for (int i = 0; i < size; ++i)
        junk.append(char(rng() & 0xff));
    // Half the time a well-formed masked text message comes first: ignored, then the junk.
    if (chance(0.5))
        junk.prepend(QByteArray::fromHex("8185") + QByteArray::fromHex("01020304") + QByteArray::fromHex("6967686d6e"));
    if (port == 0)
        return; // drawn all the same, see churnViewers
    count(QStringLiteral("garbage viewer"));
    ++garbageSessions;
    auto* socket = new QTcpSocket(this);
    // Shared by the handler's calls, so that the junk goes out once only, and after the server has
    // accepted the upgrade: it then arrives as WebSocket data rather than as a broken HTTP
    // request.
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::connected, socket, [this, socket] { socket->write(handshake(port)); });
    connect(socket, &QTcpSocket::readyRead, socket, [socket, junk, answered] {
        const QByteArray got = socket->readAll();
        if (!*answered && got.startsWith("HTTP/1.1 101")) {
            *answered = true;
            socket->write(junk);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        ++garbageClosedByServer;
        socket->deleteLater();
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
    // One that the server did not close goes after 5 s.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
}

// To be called once, after OBS has ended and the run's exit code, packets and reports are filled
// in. It stops the timers first, so nothing more is sent or sampled, and returns true only if no
// failure was recorded at any time.
bool SoakDriver::finish()
{
    ticker.stop();
    memoryTimer.stop();
    churnTimer.stop();
    readAddonLines();
    readObsLog();
    const QStringList outside = run.outsideNetworkLines();
    if (!outside.isEmpty())
        fail(QStringLiteral("OBS reached for a name or an address off this machine %1 times, first: %2").arg(outside.size()).arg(outside.first()));
    if (run.crashed)
        fail(QStringLiteral("OBS crashed"));
    if (run.timedOut)
        fail(QStringLiteral("OBS did not end in time"));
    if (run.exitCode != 0)
        fail(QStringLiteral("OBS exited with %1").arg(run.exitCode));
    if (!run.result.value(QStringLiteral("exit")).toBool())
        fail(QStringLiteral("OBS's exit event never reached the test plug-in"));
    if (!run.packetFileError.isEmpty())
        fail(QStringLiteral("the packet file: %1").arg(run.packetFileError));
    if (run.packets.isEmpty() && settings.withPlugin)
        fail(QStringLiteral("no packet was pushed"));
    int bad = 0;
    // The whole packet file is judged more strictly than the viewers' packets: the type must also
    // be one with a name. The good ones are counted by that name, which the check on the add-on
    // below relies on.
    for (const QByteArray& bytes : qAsConst(run.packets)) {
        const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(bytes);
        if (!packet.valid || packet.gameId != 23 || PacketCodec::packetTypeName(packet.type).isEmpty() || (packet.length > 0 && !packet.isJson))
            ++bad;
        else
            packetTypes[PacketCodec::packetTypeName(packet.type)] += 1;
    }
    if (bad > 0)
        fail(QStringLiteral("%1 of %2 packets in the packet file do not decode").arg(bad).arg(run.packets.size()));
    // The module reports the add-on open once the add-on has spoken, which it does only while OBS
    // streams: a packet of the game says it did. A schedule that streams only at its very end
    // may leave the add-on no time to.
    bool addonSpoke = false;
    // Packets of the two types named here do not show that the add-on spoke; one of any other type
    // is enough.
    for (auto it = packetTypes.cbegin(); it != packetTypes.cend(); ++it)
        addonSpoke = addonSpoke || (it.key() != PacketCodec::packetTypeName(0x30) && it.key() != PacketCodec::packetTypeName(0x31));
    if (settings.withPlugin && addonSpoke && run.statusReports.isEmpty())
        fail(QStringLiteral("no status report reached the local web service"));
    if (viewerBadPackets > 0)
        fail(QStringLiteral("%1 of the viewers' %2 packets do not decode").arg(viewerBadPackets).arg(viewerPackets));
    // Holds the longest time of each event against the limit its wait had. A "recordingStopped"
    // after 3200 ms passes, while a "recordingStopping" after 1200 ms is a failure.
    for (auto it = eventLatency.cbegin(); it != eventLatency.cend(); ++it) {
        if (it.value() > (waitsForOutput(it.key()) ? OutputLimitMs : EventLimitMs))
            fail(QStringLiteral("%1 came %2 ms after its action").arg(it.key()).arg(it.value()));
    }
    if (markLatency > EventLimitMs)
        fail(QStringLiteral("a step waited %1 ms for its turn on OBS's UI thread").arg(markLatency));

    // The memory after the warm-up and OBS's leak count at exit are OBS's figures: judged
    // against the same churn without the plug-in (scripts/soak-report.py).
    const qint64 warmupMs = warmup() * 1000;
    // The samples are in order of time, so the first one at or after the warm-up becomes the
    // starting figure; the low and the high are taken from there on.
    for (const auto& sample : qAsConst(memory)) {
        if (sample.first < warmupMs)
            continue;
        if (memoryAtWarmup < 0)
            memoryAtWarmup = sample.second;
        memoryLow = memoryLow < 0 ? sample.second : std::min(memoryLow, sample.second);
        memoryHigh = std::max(memoryHigh, sample.second);
    }
    if (memoryAtWarmup < 0)
        fail(QStringLiteral("no memory sample after the warm-up of %1 s").arg(warmup()));
    leaks = run.leakCount();
    if (leaks < 0)
        fail(QStringLiteral("OBS did not say its memory leak count at exit"));
    // Asked only of runs of ten minutes or more that did restart the add-on: in a shorter one
    // chance may well not have put a restart into a live stretch.
    if (settings.withPlugin && survived.value(QStringLiteral("addon restart")) > 0 && restartsChecked == 0 && settings.seconds >= 600)
        fail(QStringLiteral("no add-on restart happened while live with the capture on air"));
    return failures.isEmpty();
}

int SoakDriver::warmup() const
{
    // Five minutes; a run shorter than ten has the window scaled to its first half.
    return settings.seconds >= 600 ? 300 : settings.seconds / 2;
}

// Meant for after finish(), which fills in the packet types, the memory figures and the leak count
// and adds the last failures; called earlier, it would show them as they stood.
QJsonObject SoakDriver::summary() const
{
    // Works for each of the counting maps, whatever integer they hold; the values become doubles,
    // as JSON numbers are in Qt.
    auto toJson = [](const auto& map) {
        QJsonObject object;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[it.key()] = double(it.value());
        return object;
    };
    // Two signs are accepted that the never-reading viewer was dropped: OBS's output saying so, or
    // the socket itself reporting the end. A socket that takes nothing in may not notice the
    // closing.
    const int closedSlow = run.outputLines(QStringLiteral("cannot keep up")).size();
    return QJsonObject {
        {QStringLiteral("seed"), double(settings.seed)},
        {QStringLiteral("seconds"), settings.seconds},
        {QStringLiteral("ranSeconds"), clock.elapsed() / 1000.0},
        {QStringLiteral("warmupSeconds"), warmup()},
        {QStringLiteral("passed"), failures.isEmpty()},
        {QStringLiteral("withPlugin"), settings.withPlugin},
        {QStringLiteral("failures"), QJsonArray::fromStringList(failures)},
        {QStringLiteral("churn"), toJson(survived)},
        {QStringLiteral("frontendEvents"), toJson(events)},
        {QStringLiteral("longestEventMs"), toJson(eventLatency)},
        {QStringLiteral("longestStepTurnMs"), double(markLatency)},
        {QStringLiteral("addonRestartsCheckedLive"), restartsChecked},
        {QStringLiteral("addonRestartsCheckedShut"), restartsShut},
        {QStringLiteral("addonRestartsUnsettled"), restartsUnsettled},
        {QStringLiteral("longestReopenMs"), double(reopenLatency)},
        {QStringLiteral("gateShutChecks"), shutChecks},
        {QStringLiteral("packets"), run.packets.size()},
        {QStringLiteral("packetsByType"), toJson(packetTypes)},
        {QStringLiteral("viewersOpened"), viewersOpened},
        {QStringLiteral("viewerPackets"), viewerPackets},
        {QStringLiteral("neverReaderClosedByServer"), closedSlow > 0 || neverReaderClosed},
        {QStringLiteral("serverClosedSlowViewers"), closedSlow},
        {QStringLiteral("garbageSessions"), garbageSessions},
        {QStringLiteral("garbageClosedByServer"), garbageClosedByServer},
        {QStringLiteral("memoryAtWarmupKb"), double(memoryAtWarmup)},
        {QStringLiteral("memoryLowKb"), double(memoryLow)},
        {QStringLiteral("memoryHighKb"), double(memoryHigh)},
        {QStringLiteral("memoryLeaks"), leaks},
        {QStringLiteral("statusReports"), run.statusReports.size()},
    };
}

// One row for each sample, warm-up included. A sample of 307200 kB at 5000 ms becomes
// "5.0,300.00".
QByteArray SoakDriver::memoryCsv() const
{
    QByteArray csv = "seconds,resident_mib\n";
    for (const auto& sample : memory)
        csv += QByteArray::number(sample.first / 1000.0, 'f', 1) + ',' + QByteArray::number(sample.second / 1024.0, 'f', 2) + '\n';
    return csv;
}
