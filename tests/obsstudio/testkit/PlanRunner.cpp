#include "PlanRunner.h"

#include "CapturePlacement.h"
#include "CaptureSteps.h"
#include "SessionPacketFile.h"
#include "TransitionStorm.h"

#include <obs.hpp>

#include <QPushButton>
#include <QAction>
#include <QDockWidget>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QPixmap>
#include <QWidget>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

namespace {

// The returned names are the keys of eventCounts and the names an event wait uses, so changing one
// breaks the plans that wait for it. A null string means handle drops the event: not counted, not
// recorded.
QString eventName(enum obs_frontend_event event)
{
    switch (event) {
    case OBS_FRONTEND_EVENT_STREAMING_STARTING: return QStringLiteral("streamingStarting");
    case OBS_FRONTEND_EVENT_STREAMING_STARTED: return QStringLiteral("streamingStarted");
    case OBS_FRONTEND_EVENT_STREAMING_STOPPING: return QStringLiteral("streamingStopping");
    case OBS_FRONTEND_EVENT_STREAMING_STOPPED: return QStringLiteral("streamingStopped");
    case OBS_FRONTEND_EVENT_RECORDING_STARTED: return QStringLiteral("recordingStarted");
    case OBS_FRONTEND_EVENT_RECORDING_STOPPED: return QStringLiteral("recordingStopped");
    case OBS_FRONTEND_EVENT_RECORDING_PAUSED: return QStringLiteral("recordingPaused");
    case OBS_FRONTEND_EVENT_RECORDING_UNPAUSED: return QStringLiteral("recordingUnpaused");
    case OBS_FRONTEND_EVENT_SCENE_CHANGED: return QStringLiteral("sceneChanged");
    case OBS_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED: return QStringLiteral("previewSceneChanged");
    case OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED: return QStringLiteral("studioModeEnabled");
    case OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED: return QStringLiteral("studioModeDisabled");
    case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING: return QStringLiteral("sceneCollectionChanging");
    case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED: return QStringLiteral("sceneCollectionChanged");
    case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP: return QStringLiteral("sceneCollectionCleanup");
    case OBS_FRONTEND_EVENT_FINISHED_LOADING: return QStringLiteral("finishedLoading");
    case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN: return QStringLiteral("scriptingShutdown");
    case OBS_FRONTEND_EVENT_RECORDING_STARTING: return QStringLiteral("recordingStarting");
    case OBS_FRONTEND_EVENT_RECORDING_STOPPING: return QStringLiteral("recordingStopping");
    case OBS_FRONTEND_EVENT_EXIT: return QStringLiteral("exit");
    default: return QString();
    }
}

// The name is copied into the QString before the reference is released on return. In studio mode
// this is the program scene, not the preview.
QString currentSceneName()
{
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene(); // a new reference
    return scene ? QString::fromUtf8(obs_source_get_name(scene)) : QString();
}

// The result owns its reference and is null when no source has that name, so callers test it, or
// what they derive from it, before use.
OBSSourceAutoRelease sceneNamed(const QString& name)
{
    return obs_get_source_by_name(name.toUtf8().constData()); // a new reference
}

// Packet records [u32 LE length][packet]; byte 1 of a packet is its type. A folder stands for
// the newest session file in it.
int countPackets(const QString& path, int type)
{
    QFile file(QFileInfo(path).isDir() ? SessionPacketFile::newestIn(path) : path);
    // A file that cannot be opened counts as zero packets, so a wait may start before the file
    // exists.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    int count = 0;
    // With a 10-byte file whose first length is 6, the check below compares 0 + 4 + 6 with 10, the
    // packet is counted, `at` becomes 10 and the loop ends.
    for (int at = 0; at + 4 <= bytes.size();) {
        const auto length = qFromLittleEndian<quint32>(bytes.constData() + at);
        // A record whose end is not in the file yet stops the count, so a file still being written
        // yields only its complete packets. The sum is 64-bit because a 32-bit length could
        // overflow an int.
        if (qint64(at) + 4 + length > bytes.size())
            break;
        // A negative type counts every record. Otherwise the packet needs two bytes, since its
        // type is at offset 4 + 1 = 5 from the record's start, and in a shorter packet that offset
        // would fall outside it.
        if (type < 0 || (length >= 2 && quint8(bytes.at(at + 5)) == type))
            ++count;
        at += 4 + int(length);
    }
    return count;
}

// Matches are case-sensitive and may overlap: "aa" is found twice in "aaa". A file that cannot be
// opened gives 0, which also meets a check that expects 0.
int countText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(file.readAll()).count(text);
}

// A widget of the plug-ins' user interface, by its object name, anywhere below OBS's main window
// (a dock's content, a dialog parented to the window).
QWidget* widgetNamed(const QString& name)
{
    auto* window = static_cast<QWidget*>(obs_frontend_get_main_window());
    if (!window)
        return nullptr;
    // findChild searches only below the window, so the window's own name has to be compared first.
    if (window->objectName() == name)
        return window;
    return window->findChild<QWidget*>(name);
}

// Every label's text below `widget`, by the label's object name, every tool tip, by its
// widget's object name followed by ".toolTip", and every list's rows.
QJsonObject labelTexts(QWidget* widget)
{
    QJsonObject texts;
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->objectName().isEmpty())
            texts[label->objectName()] = label->text();
    }
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (!child->objectName().isEmpty() && !child->toolTip().isEmpty())
            texts[child->objectName() + QStringLiteral(".toolTip")] = child->toolTip();
    }
    // A list's rows, one a line, in the list's order.
    for (QListWidget* list : widget->findChildren<QListWidget*>()) {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows.append(list->item(i)->text());
        if (!list->objectName().isEmpty())
            texts[list->objectName()] = rows.join(QLatin1Char('\n'));
    }
    return texts;
}

// A widget's state as the streamer sees it: shown or not, floating or docked, where and how
// large, and the labels below it whose text does not fit them (word-wrapped text cut at the
// bottom, a line cut at the side).
QJsonObject widgetState(QWidget* widget)
{
    auto* dock = qobject_cast<QDockWidget*>(widget);
    const QRect frame = widget->isWindow() ? widget->frameGeometry() : widget->geometry();
    QJsonArray cut;
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->objectName().isEmpty())
            continue;
        const bool tooShort = label->wordWrap() ? label->height() < label->heightForWidth(label->width()) : label->height() < label->sizeHint().height();
        const bool tooNarrow = !label->wordWrap() && label->width() < label->sizeHint().width();
        if (tooShort || tooNarrow)
            cut.append(label->objectName());
    }
    return {{QStringLiteral("visible"), widget->isVisible()}, {QStringLiteral("floating"), dock ? dock->isFloating() : widget->isWindow()},
            {QStringLiteral("x"), frame.x()}, {QStringLiteral("y"), frame.y()}, {QStringLiteral("width"), widget->width()},
            {QStringLiteral("height"), widget->height()}, {QStringLiteral("cut"), cut}};
}

// Whether a scene shows a game capture: one of its own items of the stand-in game capture's type,
// visible.
bool showsCapture(obs_source_t* source)
{
    obs_scene_t* scene = obs_scene_from_source(source);
    if (!scene)
        return false;
    bool shown = false;
    obs_scene_enum_items(scene, [](obs_scene_t*, obs_sceneitem_t* item, void* found) {
        if (obs_sceneitem_visible(item) && qstrcmp(obs_source_get_id(obs_sceneitem_get_source(item)), "ghm_game_capture") == 0)
            *static_cast<bool*>(found) = true;
        return true;
    }, &shown);
    return shown;
}

// The program scene as the front end names it, and the scene the program output shows. Outside
// studio mode they are one. In studio mode OBS puts a copy of the program scene on the output at
// each transition (scene duplication, its default): a capture shown or hidden in the scene itself
// afterwards is not so on air until the next transition, and the two may disagree.
struct OnAir {
    bool named = false;  // the front end's program scene shows a capture
    bool output = false; // the scene on the program output does
};

OnAir captureOnAir()
{
    OBSSourceAutoRelease program = obs_frontend_get_current_scene(); // a new reference
    OBSSourceAutoRelease channel = obs_get_output_source(0);        // the transition
    OBSSourceAutoRelease shown = channel && obs_source_get_type(channel) == OBS_SOURCE_TYPE_TRANSITION
                                     ? obs_transition_get_active_source(channel)
                                     : obs_source_get_ref(channel);
    return {showsCapture(program), showsCapture(shown)};
}

// OBS's own frame counters, as its Stats dock shows them: frames missed due to rendering lag (of
// those rendered), frames skipped due to encoding lag (of those output), and the average time to
// render a frame over the last second.
QJsonObject frameCounters()
{
    video_t* video = obs_get_video();
    // JSON numbers are doubles, which hold whole counts exactly up to 2^53. Without a video output
    // the two output counters are 0.
    return {{QStringLiteral("lagged"), double(obs_get_lagged_frames())},
            {QStringLiteral("rendered"), double(obs_get_total_frames())},
            {QStringLiteral("skipped"), video ? double(video_output_get_skipped_frames(video)) : 0.0},
            {QStringLiteral("output"), video ? double(video_output_get_total_frames(video)) : 0.0},
            {QStringLiteral("averageFrameNs"), double(obs_get_average_frame_time_ns())}};
}

} // namespace

// Only reads the settings and connects the timers. Neither timer starts before OBS reports that it
// has finished loading.
PlanRunner::PlanRunner()
{
    clock.start();
    planPath = qEnvironmentVariable("GHM_OBS_PLAN");
    resultPath = qEnvironmentVariable("GHM_OBS_RESULT");
    progressPath = qEnvironmentVariable("GHM_OBS_PROGRESS");
    follow = !progressPath.isEmpty();
    countersPath = qEnvironmentVariable("GHM_OBS_COUNTERS");
    countersTimer.setInterval(1000);
    // The empty label keeps these periodic records apart from those of a counters step, which can
    // carry one.
    connect(&countersTimer, &QTimer::timeout, this, [this] { writeCounters({}); });
    // Waits are polled at this interval, so one may be noticed up to about 50 ms after it came
    // true.
    ticker.setInterval(50);
    connect(&ticker, &QTimer::timeout, this, &PlanRunner::tick);
}

// Static, so that it fits a C callback; `self` must be the PlanRunner. On the UI thread the event
// is handled before this returns, which lets the exit event be written out while OBS is still
// waiting for the callback.
void PlanRunner::onFrontendEvent(enum obs_frontend_event event, void* self)
{
    auto* runner = static_cast<PlanRunner*>(self);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        runner->handle(event, true);
        return;
    }
    // The event is passed by value, and the runner as context object means the call is dropped if
    // the runner is destroyed first. The time and scene in the record are those of the handling,
    // not of the raising.
    QMetaObject::invokeMethod(runner, [runner, event] { runner->handle(event, false); }, Qt::QueuedConnection);
}

void PlanRunner::handle(enum obs_frontend_event event, bool onUiThread)
{
    const QString name = eventName(event);
    if (name.isEmpty())
        return;
    QJsonObject record {{QStringLiteral("event"), name}, {QStringLiteral("ms"), clock.elapsed()},
                        {QStringLiteral("uiThread"), onUiThread}};
    // Around these two events OBS is unloading its scenes, so the current scene is not asked for.
    if (event != OBS_FRONTEND_EVENT_EXIT && event != OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP)
        record[QStringLiteral("scene")] = currentSceneName();
    // Counted in both modes, because event waits read the counts and not the list of events.
    eventCounts[name] += 1;
    // A plan that is followed can run for hours: its events go to the progress file only.
    if (follow)
        writeProgress(record);
    else
        events.append(record);

    // The plan begins only here, when the scenes and the main window that its steps use exist.
    if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING) {
        if (!countersPath.isEmpty())
            countersTimer.start();
        begin();
    } else if (event == OBS_FRONTEND_EVENT_EXIT) {
        // Set before writeResult, which derives "exit", "allHeld" and "streamingAtExit" from it.
        exited = true;
        ticker.stop();
        countersTimer.stop();
        // Leaving with steps still to do is a failure unless one is already known. A final quit
        // step does not trip this: the close it asks for is queued, so tick has already moved
        // `next` past it. The step number counts from 0.
        if (next < plan.size() && failure.isEmpty())
            failure = QStringLiteral("OBS exited at step %1 of %2").arg(next).arg(plan.size());
        writeResult();
        // A plan that did not hold makes OBS's exit status say so too.
        if (!failure.isEmpty())
            QCoreApplication::exit(1);
    }
}

// In follow mode a plan file that is not there yet is no error, as later ticks look again.
// Otherwise a plan that cannot be read or is not an array ends the run at once.
void PlanRunner::begin()
{
    if (follow) {
        // The clock has run since construction; resetting here keeps OBS's loading time out of the
        // first step's timeout.
        stepStarted = clock.elapsed();
        readMorePlan();
        ticker.start();
        return;
    }
    QFile file(planPath);
    if (planPath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("no plan at \"%1\"").arg(planPath));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray()) {
        fail(QStringLiteral("the plan %1 is not a JSON array").arg(planPath));
        return;
    }
    plan = document.array();
    stepStarted = clock.elapsed();
    // Written before the first step, so that a result exists even if no step completes.
    writeResult();
    ticker.start();
}

// Called only when no held step is left, so the old batch can be dropped. Each call takes the
// complete lines appended since the last one.
void PlanRunner::readMorePlan()
{
    // The steps done so far are gone: only what is still to come is held.
    plan = QJsonArray();
    // Step numbers in messages therefore count from the start of the newest batch.
    next = 0;
    QFile file(planPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(planOffset))
        return;
    const QByteArray bytes = file.readAll();
    // Only text up to the last newline is taken. From `{"do":"mark"}`, a newline and a
    // half-written line, the first step is read and the offset stops just after the newline, so
    // the half line is read again once it is complete.
    const int end = bytes.lastIndexOf('\n');
    if (end < 0)
        return;
    planOffset += end + 1;
    // left(end) leaves out the last newline, which would otherwise yield an extra empty line.
    // Blank lines between steps are skipped; other text that is not an object fails the run.
    for (const QByteArray& line : bytes.left(end).split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            plan.append(document.object());
        else if (!line.trimmed().isEmpty())
            fail(QStringLiteral("plan line \"%1\" is not a JSON object").arg(QString::fromUtf8(line.left(200))));
    }
}

void PlanRunner::writeProgress(const QJsonObject& record)
{
    // Opened and closed for each record, so that a driver reading along sees every line as soon as
    // it is written.
    QFile file(progressPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

void PlanRunner::writeCounters(const QString& label)
{
    QJsonObject record = frameCounters();
    record[QStringLiteral("ms")] = clock.elapsed();
    if (!label.isEmpty())
        record[QStringLiteral("label")] = label;
    QFile file(countersPath);
    // The path is tested first, so without a counters file a counters step does nothing and still
    // succeeds.
    if (!countersPath.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

void PlanRunner::tick()
{
    if (follow && !quitting && next >= plan.size())
        readMorePlan();
    while (!quitting && next < plan.size()) {
        const QJsonObject step = plan.at(next).toObject();
        if (step.contains(QStringLiteral("wait"))) {
            if (!satisfied(step)) {
                const qint64 timeout = qint64(step.value(QStringLiteral("timeoutMs")).toDouble(60000));
                if (clock.elapsed() - stepStarted > timeout)
                    fail(QStringLiteral("step %1 (%2) not met within %3 ms%4")
                             .arg(next).arg(QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact))).arg(timeout)
                             .arg(lastLabel.isNull() ? QString() : QStringLiteral("; the label says \"%1\"").arg(lastLabel)));
                return;
            }
        } else if (step.contains(QStringLiteral("check"))) {
            // A count that must be exactly so now: what must not have happened did not.
            const int expected = step.value(QStringLiteral("count")).toInt();
            const int seen = countText(step.value(QStringLiteral("file")).toString(), step.value(QStringLiteral("text")).toString());
            if (seen != expected) {
                fail(QStringLiteral("step %1: \"%2\" seen %3 times, expected %4")
                         .arg(next).arg(step.value(QStringLiteral("text")).toString()).arg(seen).arg(expected));
                return;
            }
        } else {
            QString error;
            countsAtAction = eventCounts;
            if (!perform(step, &error)) {
                fail(QStringLiteral("step %1: %2").arg(next).arg(error));
                return;
            }
        }
        QJsonObject record = step;
        record[QStringLiteral("ms")] = clock.elapsed();
        if (what(step) == QLatin1String("mark")) {
            // What a driver outside needs to judge the gate: is OBS live with a capture on air.
            record[QStringLiteral("streaming")] = obs_frontend_streaming_active();
            record[QStringLiteral("recording")] = obs_frontend_recording_active();
            record[QStringLiteral("studioMode")] = obs_frontend_preview_program_mode_active();
            // "onAir" where both agree that a capture is on air; "onAirUnsettled" where the program
            // scene and the output's copy of it disagree (studio mode, between transitions).
            const OnAir onAir = captureOnAir();
            record[QStringLiteral("onAir")] = onAir.named && onAir.output;
            record[QStringLiteral("onAirUnsettled")] = onAir.named != onAir.output;
            record[QStringLiteral("scene")] = currentSceneName();
            OBSSourceAutoRelease preview = obs_frontend_get_current_preview_scene(); // null outside studio mode
            record[QStringLiteral("preview")] = preview ? QString::fromUtf8(obs_source_get_name(preview)) : QString();
            char* collectionName = obs_frontend_get_current_scene_collection();
            record[QStringLiteral("collection")] = QString::fromUtf8(collectionName);
            bfree(collectionName);
        }
        ++next;
        lastLabel.clear();
        stepStarted = clock.elapsed();
        if (follow) {
            writeProgress(QJsonObject {{QStringLiteral("done"), record}});
        } else {
            done.append(record);
            writeResult();
        }
        // Actions take effect through the event loop; the next step starts at the next tick.
        if (step.contains(QStringLiteral("do")))
            return;
    }
}

bool PlanRunner::perform(const QJsonObject& step, QString* error)
{
    const QString what = step.value(QStringLiteral("do")).toString();
    const QString name = step.value(QStringLiteral("name")).toString();
    if (what == QLatin1String("startStreaming")) {
        obs_frontend_streaming_start();
    } else if (what == QLatin1String("stopStreaming")) {
        obs_frontend_streaming_stop();
    } else if (what == QLatin1String("startRecording")) {
        obs_frontend_recording_start();
    } else if (what == QLatin1String("stopRecording")) {
        obs_frontend_recording_stop();
    } else if (what == QLatin1String("splitRecording")) {
        if (!obs_frontend_recording_split_file()) {
            *error = QStringLiteral("the recording cannot be split now");
            return false;
        }
    } else if (what == QLatin1String("pauseRecording") || what == QLatin1String("unpauseRecording")) {
        obs_frontend_recording_pause(what == QLatin1String("pauseRecording"));
    } else if (what == QLatin1String("scene") || what == QLatin1String("previewScene")) {
        OBSSourceAutoRelease scene = sceneNamed(name);
        if (!scene) {
            *error = QStringLiteral("no scene \"%1\"").arg(name);
            return false;
        }
        if (what == QLatin1String("scene"))
            obs_frontend_set_current_scene(scene);
        else
            obs_frontend_set_current_preview_scene(scene);
    } else if (what == QLatin1String("transition")) {
        obs_frontend_preview_program_trigger_transition();
    } else if (what == QLatin1String("studioMode")) {
        obs_frontend_set_preview_program_mode(step.value(QStringLiteral("on")).toBool());
    } else if (what == QLatin1String("collection")) {
        obs_frontend_set_current_scene_collection(name.toUtf8().constData());
    } else if (what == QLatin1String("transitionStorm")) {
        storms.append(TransitionStorm::run(step.value(QStringLiteral("count")).toInt(1000), name,
                                           step.value(QStringLiteral("probe")).toBool()));
    } else if (what == QLatin1String("placement")) {
        const QJsonObject placement = CapturePlacement::read(step.value(QStringLiteral("source")).toString());
        if (placement.isEmpty()) {
            *error = QStringLiteral("\"%1\" is not in the program scene").arg(step.value(QStringLiteral("source")).toString());
            return false;
        }
        placements[step.value(QStringLiteral("label")).toString(name)] = placement;
    } else if (what == QLatin1String("visible")) {
        // An item of the program scene shown or hidden, as its eye in the sources list would.
        OBSSourceAutoRelease program = obs_frontend_get_current_scene(); // a new reference
        obs_sceneitem_t* item = obs_scene_find_source_recursive(obs_scene_from_source(program),
                                                                step.value(QStringLiteral("source")).toString().toUtf8().constData());
        if (!item) {
            *error = QStringLiteral("\"%1\" is not in the program scene").arg(step.value(QStringLiteral("source")).toString());
            return false;
        }
        obs_sceneitem_set_visible(item, step.value(QStringLiteral("on")).toBool());
    } else if (what == QLatin1String("menu")) {
        // A menu entry of OBS's main window chosen by its text, as a click on it would.
        auto* window = static_cast<QWidget*>(obs_frontend_get_main_window());
        QAction* chosen = nullptr;
        for (QAction* action : window ? window->findChildren<QAction*>() : QList<QAction*>()) {
            if (action->text() == name && !action->menu())
                chosen = action;
        }
        if (!chosen) {
            *error = QStringLiteral("no menu entry \"%1\"").arg(name);
            return false;
        }
        chosen->trigger();
    } else if (what == QLatin1String("form")) {
        // A dialog as a person fills it: shown, its line edits typed over, a button pressed;
        // what its labels say afterwards goes to the result.
        auto* dialog = widgetNamed(step.value(QStringLiteral("object")).toString());
        if (!dialog) {
            *error = QStringLiteral("no widget \"%1\"").arg(step.value(QStringLiteral("object")).toString());
            return false;
        }
        dialog->show();
        const QJsonObject fields = step.value(QStringLiteral("fields")).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (auto* edit = dialog->findChild<QLineEdit*>(it.key())) {
                edit->setText(it.value().toString());
            } else if (auto* lines = dialog->findChild<QPlainTextEdit*>(it.key())) {
                lines->setPlainText(it.value().toString());
            } else {
                *error = QStringLiteral("no field \"%1\"").arg(it.key());
                return false;
            }
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        const QString press = step.value(QStringLiteral("press")).toString();
        QAbstractButton* button = buttons ? buttons->button(press == QLatin1String("ok") ? QDialogButtonBox::Ok : QDialogButtonBox::Apply) : nullptr;
        if (!button) {
            *error = QStringLiteral("no button \"%1\"").arg(press);
            return false;
        }
        button->click();
        texts[step.value(QStringLiteral("label")).toString(name)] = labelTexts(dialog);
    } else if (what == QLatin1String("readTexts")) {
        auto* widget = widgetNamed(step.value(QStringLiteral("object")).toString());
        if (!widget) {
            *error = QStringLiteral("no widget \"%1\"").arg(step.value(QStringLiteral("object")).toString());
            return false;
        }
        texts[step.value(QStringLiteral("label")).toString(name)] = labelTexts(widget);
    } else if (what == QLatin1String("moduleLine")) {
        // A line as the module writes it, through Qt's message handler that the plug-in follows.
        qInfo().noquote() << step.value(QStringLiteral("text")).toString();
    } else if (what == QLatin1String("dock")) {
        // A dock shown or closed, floated and placed, or docked, as the streamer would.
        auto* dock = qobject_cast<QDockWidget*>(widgetNamed(step.value(QStringLiteral("object")).toString()));
        if (!dock) {
            *error = QStringLiteral("no dock \"%1\"").arg(step.value(QStringLiteral("object")).toString());
            return false;
        }
        if (step.contains(QStringLiteral("floating")))
            dock->setFloating(step.value(QStringLiteral("floating")).toBool());
        if (step.contains(QStringLiteral("x")))
            dock->move(step.value(QStringLiteral("x")).toInt(), step.value(QStringLiteral("y")).toInt());
        if (step.contains(QStringLiteral("width")))
            dock->resize(step.value(QStringLiteral("width")).toInt(), step.value(QStringLiteral("height")).toInt());
        if (step.contains(QStringLiteral("visible")))
            dock->setVisible(step.value(QStringLiteral("visible")).toBool());
    } else if (what == QLatin1String("readWidget")) {
        auto* widget = widgetNamed(step.value(QStringLiteral("object")).toString());
        if (!widget) {
            *error = QStringLiteral("no widget \"%1\"").arg(step.value(QStringLiteral("object")).toString());
            return false;
        }
        widgets[step.value(QStringLiteral("label")).toString(name)] = widgetState(widget);
    } else if (what == QLatin1String("click")) {
        auto* button = qobject_cast<QAbstractButton*>(widgetNamed(step.value(QStringLiteral("object")).toString()));
        if (!button) {
            *error = QStringLiteral("no button \"%1\"").arg(step.value(QStringLiteral("object")).toString());
            return false;
        }
        button->click();
    } else if (what == QLatin1String("checkItem")) {
        // A row of a list with check boxes, ticked or cleared as a click on its box would.
        auto* list = qobject_cast<QListWidget*>(widgetNamed(step.value(QStringLiteral("object")).toString()));
        const QList<QListWidgetItem*> items = list ? list->findItems(step.value(QStringLiteral("item")).toString(), Qt::MatchExactly) : QList<QListWidgetItem*>();
        if (items.isEmpty()) {
            *error = QStringLiteral("no row \"%1\" in \"%2\"").arg(step.value(QStringLiteral("item")).toString(), step.value(QStringLiteral("object")).toString());
            return false;
        }
        items.first()->setCheckState(step.value(QStringLiteral("checked")).toBool() ? Qt::Checked : Qt::Unchecked);
    } else if (what == QLatin1String("grab")) {
        auto* widget = widgetNamed(step.value(QStringLiteral("object")).toString());
        if (widget && !widget->isVisible())
            widget->show();
        if (widget && step.contains(QStringLiteral("width")))
            widget->resize(step.value(QStringLiteral("width")).toInt(), step.value(QStringLiteral("height")).toInt());
        if (!widget || !widget->grab().save(step.value(QStringLiteral("file")).toString())) {
            *error = QStringLiteral("cannot grab \"%1\"").arg(step.value(QStringLiteral("object")).toString());
            return false;
        }
    } else if (what == QLatin1String("windowCapture")) {
        QJsonObject record;
        const bool made = CaptureSteps::makeWindowCapture(step, &record, error);
        captures[name] = record;
        if (!made)
            return false;
    } else if (what == QLatin1String("size")) {
        const QString source = step.value(QStringLiteral("source")).toString();
        QJsonObject record = captures.value(source).toObject();
        record[QStringLiteral("size")] = CaptureSteps::sizeOf(source);
        captures[source] = record;
    } else if (what == QLatin1String("item")) {
        // A capture in a scene moved, shown or hidden, or cropped, as the streamer would in the
        // preview.
        OBSSourceAutoRelease sceneSource = sceneNamed(step.value(QStringLiteral("scene")).toString());
        obs_scene_t* scene = obs_scene_from_source(sceneSource);
        obs_sceneitem_t* item = scene ? obs_scene_find_source(scene, name.toUtf8().constData()) : nullptr;
        if (!item) {
            *error = QStringLiteral("no item \"%1\" in scene \"%2\"").arg(name, step.value(QStringLiteral("scene")).toString());
            return false;
        }
        if (step.contains(QStringLiteral("visible")))
            obs_sceneitem_set_visible(item, step.value(QStringLiteral("visible")).toBool());
        if (step.contains(QStringLiteral("x"))) {
            const vec2 pos {{{float(step.value(QStringLiteral("x")).toDouble()), float(step.value(QStringLiteral("y")).toDouble())}}};
            obs_sceneitem_set_pos(item, &pos);
        }
        if (step.contains(QStringLiteral("crop"))) {
            const QJsonArray values = step.value(QStringLiteral("crop")).toArray();
            const obs_sceneitem_crop crop {values.at(0).toInt(), values.at(1).toInt(), values.at(2).toInt(), values.at(3).toInt()};
            obs_sceneitem_set_crop(item, &crop);
        }
    } else if (what == QLatin1String("counters")) {
        writeCounters(step.value(QStringLiteral("label")).toString());
    } else if (what == QLatin1String("mark")) {
        // Nothing: its record says when the UI thread came round to it, and what is on air.
    } else if (what == QLatin1String("quit")) {
        quit();
    } else {
        *error = QStringLiteral("unknown action \"%1\"").arg(what);
        return false;
    }
    return true;
}

// Called at every tick until it returns true. Counts are lower limits, 1 by default, so happening
// more often also satisfies the wait.
bool PlanRunner::satisfied(const QJsonObject& step)
{
    const QString what = step.value(QStringLiteral("wait")).toString();
    const int count = step.value(QStringLiteral("count")).toInt(1);
    if (what == QLatin1String("event")) {
        // "new": only events since the last action began count.
        const QString event = step.value(QStringLiteral("event")).toString();
        // With two sceneChanged events before the last action, a wait with "new" and count 1 needs
        // the total to reach 3.
        const int before = step.value(QStringLiteral("new")).toBool() ? countsAtAction.value(event) : 0;
        return eventCount(event) - before >= count;
    }
    if (what == QLatin1String("packets")) {
        const QJsonValue type = step.value(QStringLiteral("type"));
        // A step without a type passes -1, which counts packets of every type.
        return countPackets(step.value(QStringLiteral("file")).toString(), type.isUndefined() ? -1 : type.toInt()) >= count;
    }
    if (what == QLatin1String("text"))
        return countText(step.value(QStringLiteral("file")).toString(), step.value(QStringLiteral("text")).toString()) >= count;
    if (what == QLatin1String("shown")) {
        QWidget* widget = widgetNamed(step.value(QStringLiteral("object")).toString());
        // A widget that does not exist never satisfies this, not even when the step waits for it
        // to be hidden.
        return widget && widget->isVisible() == step.value(QStringLiteral("on")).toBool(true);
    }
    if (what == QLatin1String("label")) {
        // A label below a widget saying (containing) a text, or matching a pattern.
        QWidget* widget = widgetNamed(step.value(QStringLiteral("object")).toString());
        auto* label = widget ? widget->findChild<QLabel*>(step.value(QStringLiteral("child")).toString()) : nullptr;
        if (!label)
            return false;
        // Kept for tick, which quotes it if the wait times out.
        lastLabel = label->text();
        // A pattern takes precedence over a text and may match anywhere in the label unless it is
        // anchored.
        if (step.contains(QStringLiteral("pattern")))
            return QRegularExpression(step.value(QStringLiteral("pattern")).toString()).match(label->text()).hasMatch();
        return label->text().contains(step.value(QStringLiteral("text")).toString());
    }
    // The timeout applies here too: a wait of 90000 ms without its own timeoutMs fails shortly
    // after 60000.
    if (what == QLatin1String("ms"))
        return clock.elapsed() - stepStarted >= qint64(step.value(QStringLiteral("ms")).toDouble());
    // Fails at once, since no amount of polling could make an unknown wait come true.
    fail(QStringLiteral("step %1: unknown wait \"%2\"").arg(next).arg(what));
    return false;
}

// A name not seen yet gives 0 and is not inserted into the hash.
int PlanRunner::eventCount(const QString& name) const
{
    return eventCounts.value(name);
}

// Empty for wait and check steps, so comparing the result with an action's name is false for them.
QString PlanRunner::what(const QJsonObject& step)
{
    return step.value(QStringLiteral("do")).toString();
}

// May be called more than once: the first reason is kept and later ones are ignored, so a
// consequence cannot hide the cause. Each call rewrites the result and asks OBS to close.
void PlanRunner::fail(const QString& why)
{
    if (failure.isEmpty()) {
        failure = why;
        if (follow)
            writeProgress(QJsonObject {{QStringLiteral("failure"), why}});
    }
    writeResult();
    quit();
}

void PlanRunner::quit()
{
    // Both a quit step and a failure lead here, and the window should be asked to close only once.
    if (quitting)
        return;
    // Stops tick's loop as well, which could otherwise go on to further steps. The close below is
    // queued, so the current tick returns before the shutdown begins.
    quitting = true;
    ticker.stop();
    // The main window's close runs OBS's whole shutdown, as a person closing it would.
    if (auto* window = static_cast<QObject*>(obs_frontend_get_main_window()))
        QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
    else
        QCoreApplication::exit(1);
}

void PlanRunner::writeResult()
{
    if (resultPath.isEmpty())
        return;
    QJsonObject result;
    result[QStringLiteral("steps")] = done;
    result[QStringLiteral("planSteps")] = plan.size();
    result[QStringLiteral("events")] = events;
    result[QStringLiteral("placements")] = placements;
    result[QStringLiteral("storms")] = storms;
    result[QStringLiteral("captures")] = captures;
    result[QStringLiteral("texts")] = texts;
    result[QStringLiteral("widgets")] = widgets;
    result[QStringLiteral("failure")] = failure;
    result[QStringLiteral("exit")] = exited;
    result[QStringLiteral("allHeld")] = exited && failure.isEmpty() && next == plan.size();
    result[QStringLiteral("streamingAtExit")] = exited && obs_frontend_streaming_active();
    QSaveFile file(resultPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(result).toJson());
        file.commit();
    }
}
