#pragma once

#include <obs-frontend-api.h>

#include <QElapsedTimer>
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
// Steps: {"do": startStreaming | stopStreaming | startRecording | stopRecording | pauseRecording | unpauseRecording | scene |
// previewScene | transition | studioMode | collection | placement | visible | form | readTexts |
// checkItem | grab | windowCapture | size | quit, ...}, {"wait": event | packets | text | label |
// ms, ..., "timeoutMs"} and {"check": "text", "file", "text", "count"}
// (the text seen exactly that often by now). Widgets are found by object name below OBS's main
// window; what a form or readTexts step read goes to the result's "texts" under the step's label.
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

    QString planPath;
    QString resultPath;
    QJsonArray plan;
    int next = 0;
    qint64 stepStarted = 0;
    QElapsedTimer clock;
    QTimer ticker;
    QJsonArray done;
    QJsonArray events;
    QJsonObject placements;
    QJsonArray storms; // what each transition storm's probe saw
    QJsonObject captures; // what windowCapture and size steps found, by source name
    QJsonObject texts;
    QString lastLabel; // what the label a wait step follows said last
    QString failure;
    bool quitting = false;
    bool exited = false;
};
