#pragma once

#include <obs-frontend-api.h>

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

// Drives OBS Studio through a scripted plan (a JSON array of steps, from $GHM_OBS_PLAN) once OBS
// has finished loading, records the front end's events, and writes what happened to the result
// file ($GHM_OBS_RESULT) after every step and at OBS's exit. Lives in OBS's UI thread; events
// raised on other threads are queued to it.
//
// Steps: {"do": startStreaming | stopStreaming | startRecording | stopRecording | pauseRecording |
// unpauseRecording | scene | previewScene | transition | studioMode | collection | placement |
// visible | item | form | readTexts | checkItem | grab | windowCapture | size | counters | mark |
// moduleLine | dock | readWidget | click | quit, ...}, {"wait": event | packets | text | label | ms, ...,
// "timeoutMs"} and {"check": "text", "file", "text", "count"} (the text seen exactly that often by
// now). Widgets are found by object name below OBS's main window; what a form or readTexts step
// read goes to the result's "texts" under the step's label, what readWidget found (shown,
// floating, frame, labels cut short) to "widgets". An item step moves, shows or hides, or
// crops a scene's item ({"scene", "name", "visible", "x", "y", "crop": [l, t, r, b]}); a mark's
// record tells "streaming", "recording", "studioMode", "onAir" (a game capture visible in the
// program scene), "scene", "preview" and "collection". An event wait with "new": true counts only
// events since the last action began.
//
// With $GHM_OBS_PROGRESS set, the plan is followed instead: $GHM_OBS_PLAN is read as JSON lines
// that a driver outside keeps appending (until its "quit"), and every step done and every event
// is appended to the progress file as one JSON line ({"done": step with "ms"}, {"event", "ms",
// "scene"}, {"failure"}); the result file is written at exit only.
//
// With $GHM_OBS_COUNTERS set, OBS's frame counters ("lagged" of "rendered", "skipped" of "output",
// "averageFrameNs" over the last second) are appended to that file every second, and with the
// step's "label" at each counters step.
class PlanRunner : public QObject {
    Q_OBJECT

public:
    PlanRunner();

    static void onFrontendEvent(enum obs_frontend_event event, void* self);

private:
    // `onUiThread`: whether OBS raised the event there, or it was queued over from another thread.
    void handle(enum obs_frontend_event event, bool onUiThread);
    void begin();
    void tick();
    bool perform(const QJsonObject& step, QString* error);
    bool satisfied(const QJsonObject& step);
    void fail(const QString& why);
    void quit();
    void writeResult();
    int eventCount(const QString& name) const;
    void readMorePlan();
    void writeProgress(const QJsonObject& record);
    void writeCounters(const QString& label);
    static QString what(const QJsonObject& step);

    QString planPath;
    QString resultPath;
    QJsonArray plan;
    int next = 0;
    qint64 stepStarted = 0;
    QElapsedTimer clock;
    QTimer ticker;
    QJsonArray done;
    QJsonArray events;
    QHash<QString, int> eventCounts;
    QHash<QString, int> countsAtAction; // eventCounts as the last action began
    QString progressPath;
    bool follow = false;   // the plan grows while OBS runs
    QString countersPath;
    QTimer countersTimer;
    qint64 planOffset = 0; // how much of a followed plan file has been read
    QJsonObject placements;
    QJsonArray storms; // what each transition storm's probe saw
    QJsonObject captures; // what windowCapture and size steps found, by source name
    QJsonObject texts;
    QJsonObject widgets; // what readWidget steps found, by label
    QString lastLabel; // what the label a wait step follows said last
    QString failure;
    bool quitting = false;
    bool exited = false;
};
