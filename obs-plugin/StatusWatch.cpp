/*
 * Turns scattered state into one PluginStatus and a list of current problems. Log lines arrive
 * through observeModuleLine on whichever thread logs them and are kept in a static record behind a
 * mutex; a timer in the object's own thread runs refresh, which copies from that record, reads
 * shared memory, walks the program scene and asks the packet and server objects. refresh then
 * picks the texts, raises or clears problems and emits changed. Problems reported from outside
 * take the same raise and clear path. The record outlives the object, so the constructor resets
 * it.
 */
#include "StatusWatch.h"

#include "BasicBusiness.h"
#include "PacketServer.h"
#include "PluginLog.h"
#include "PushModule.h"
#include "QtLogBridge.h"

#include "platform/SharedMemory.h"
#include "scene/GameCaptureMark.h"
#include "scene/WindowIdentity.h"

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <obs.hpp>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The module's announcement block for the game, and the variable a test run names its own with.
const char* const AnnouncementName = "Zorva_hsoa-zorva";
const char* const AnnouncementNameVariable = "GHM_ANNOUNCEMENT_NAME";

QString text(const char* key)
{
    return QString::fromUtf8(obs_module_text(key));
}

// What the module's discovery says of its handler, from its fixed log lines: a handler made for
// the add-on's port ("PluginMgr::sltGameFinded type=1, port=N") links to it; its link's end drops
// it ("PluginMgr::sltGameExited"). Static, so that a line logged on any thread at any time finds
// it alive.
struct ModuleLines {
    QMutex mutex;
    int handlerPort = 0; // 0: no handler
    // The status reports' replies: a failed one logs "NetworkError: ..." first, then every one
    // logs "hearthStone response data:...".
    QString replyError;   // of the reply being logged
    bool replied = false; // since the status service was last set
    bool lastFailed = false;
    QString lastError;
    QDateTime lastAt;
    QString followed;    // the capture the module follows; empty: none
};
// The mutex sits in the record it guards, and whoever reads or writes a field locks it first. It
// is not recursive: code that already holds it must not call a function that locks it again.
ModuleLines& moduleLines()
{
    static ModuleLines lines;
    return lines;
}

// Pairs two log lines into one result. "NetworkError: QNetworkReply::TimeoutError" is cut to
// "TimeoutError" and kept; the response line that follows takes it as its error and marks the
// reply failed. A response line with no error before it counts as answered.
void observeReplyLine(const QString& message)
{
    QMutexLocker lock(&moduleLines().mutex);
    ModuleLines& lines = moduleLines();
    if (message.startsWith(QLatin1String("NetworkError:"))) {
        lines.replyError = message.mid(int(qstrlen("NetworkError:"))).trimmed().remove(QStringLiteral("QNetworkReply::"));
        return;
    }
    lines.replied = true;
    lines.lastFailed = !lines.replyError.isEmpty();
    lines.lastAt = QDateTime::currentDateTime();
    lines.lastError = lines.replyError;
    // The error belongs to the reply just finished. Left in place, it would make the next good
    // reply count as failed.
    lines.replyError.clear();
}

// The capture the module follows, in its own words: "GameDataHandler::capture followed: "<name>""
// each time it changes, "... followed: none" when it follows none any more. The name is
// everything between the first and the last double quote.
void observeFollowedLine(const QString& message)
{
    // A line saying followed: "My "big" window" gives My "big" window, inner quotes kept. The word
    // none leaves the name empty, which clears the capture. Other wording returns early and keeps
    // the capture known so far.
    const QString rest = message.mid(int(qstrlen("GameDataHandler::capture followed: ")));
    const int first = rest.indexOf(QLatin1Char('"'));
    const int last = rest.lastIndexOf(QLatin1Char('"'));
    QString followed;
    if (first >= 0 && last > first)
        followed = rest.mid(first + 1, last - first - 1);
    else if (rest != QLatin1String("none"))
        return;
    QMutexLocker lock(&moduleLines().mutex);
    moduleLines().followed = followed;
}

// Sorts a log line by its prefix, on the thread that logged it. "PluginMgr::sltGameFinded type=1,
// port=50321" sets the handler port to 50321; the same line with type=2 matches neither branch and
// changes nothing. The cheap prefix tests come first, so that unrelated lines cost neither a
// regular expression nor the lock.
void observeModuleLine(const QString& message)
{
    static const QRegularExpression found(QStringLiteral("^PluginMgr::sltGameFinded type=1, port=(\\d+)"));
    // These two kinds are passed on before the lock below is taken, because their functions lock
    // the same mutex themselves.
    if (message.startsWith(QLatin1String("NetworkError:")) || message.startsWith(QLatin1String("hearthStone response data:"))) {
        observeReplyLine(message);
        return;
    }
    if (message.startsWith(QLatin1String("GameDataHandler::capture followed: "))) {
        observeFollowedLine(message);
        return;
    }
    if (!message.startsWith(QLatin1String("PluginMgr::sltGame")))
        return;
    const QRegularExpressionMatch match = found.match(message);
    QMutexLocker lock(&moduleLines().mutex);
    if (match.hasMatch())
        moduleLines().handlerPort = match.captured(1).toInt();
    else if (message.startsWith(QLatin1String("PluginMgr::sltGameExited"))) {
        // The handler goes with its link, and so does the capture it followed.
        moduleLines().handlerPort = 0;
        moduleLines().followed.clear();
    }
}

// One video source of the program scene, as the dock and the capture rule see it.
struct SceneVideo {
    QString name;
    QString typeId;
    bool visible = true; // the item and every group or scene above it
    bool marked = false;
    // Judged from the executable of the captured window, independent of the mark.
    bool showsGame = false;
    quint32 width = 0;
    quint32 height = 0;
};

// The state handed down the recursion. parentVisible and depth describe the level being walked,
// and walkItem puts both back after a nested scene, so that the siblings after it are judged by
// their own parents.
struct SceneWalk {
    QList<SceneVideo> videos;
    bool parentVisible = true;
    int depth = 0;
};

// Declared ahead because walkItem and walkScene call each other.
void walkScene(obs_scene_t* scene, SceneWalk* walk);

// Returning true makes libobs go on to the next item; false would end the list at the first.
bool collectItem(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    static_cast<QList<obs_sceneitem_t*>*>(param)->append(item);
    return true;
}

// Adds one entry for a plain video source, or goes into a group or nested scene and adds what is
// inside instead of the container. A visible item in a hidden group is recorded as not visible.
// Entries are made per item, so a source placed twice is listed twice.
void walkItem(obs_sceneitem_t* item, SceneWalk* walk)
{
    obs_source_t* source = obs_sceneitem_get_source(item);
    const bool visible = walk->parentVisible && obs_sceneitem_visible(item);
    // A group keeps its items in a scene of its own that obs_scene_from_source does not return,
    // hence the separate call. For an ordinary source the result is null.
    obs_scene_t* inner = obs_sceneitem_is_group(item) ? obs_sceneitem_group_get_scene(item) : obs_scene_from_source(source);
    // Bounds the recursion: the program scene is depth 0, and scenes are entered down to depth 8.
    // A container deeper than that falls through and is handled like a plain source.
    if (inner && walk->depth < 8) {
        const bool outerVisible = walk->parentVisible;
        walk->parentVisible = visible;
        ++walk->depth;
        walkScene(inner, walk);
        --walk->depth;
        walk->parentVisible = outerVisible;
        return;
    }
    // Sources without a picture, such as a microphone, cannot be a capture and are left out.
    if (!source || !(obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO))
        return;
    SceneVideo video;
    video.name = QString::fromUtf8(obs_source_get_name(source));
    video.typeId = QString::fromUtf8(obs_source_get_id(source));
    video.visible = visible;
    video.marked = GameCaptureMark::isMarked(source);
    video.showsGame = GameCaptureMark::isGameExecutable(WindowIdentity::of(source).executable);
    video.width = obs_source_get_width(source);
    video.height = obs_source_get_height(source);
    walk->videos.append(video);
}

// A scene's items as OBS's Sources list shows them: the topmost first (libobs goes bottom up),
// a group's or a nested scene's own items below it.
void walkScene(obs_scene_t* scene, SceneWalk* walk)
{
    QList<obs_sceneitem_t*> items;
    obs_scene_enum_items(scene, collectItem, &items);
    for (int i = items.size() - 1; i >= 0; --i)
        walkItem(items.at(i), walk);
}

// The scene's reference is held until the walk is over. The entries are copies of names and
// numbers, so they stay usable after it is released. With no program scene the list is empty.
QList<SceneVideo> programSceneVideos()
{
    SceneWalk walk;
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene(); // a new reference
    if (obs_scene_t* program = obs_scene_from_source(scene))
        walkScene(program, &walk);
    return walk.videos;
}

// The capture the module follows (`followed`, empty: none), or why there is none.
struct CaptureState {
    QString text;
    bool followed = false;
    // Width and height are both above 0; stays false when none is followed.
    bool sized = false;
    bool hidden = false; // none followed, and a capture of the game (the ticked one first) is hidden
};

// Works in two halves. With a followed name it looks up size and mark to word the text; without
// one it searches the scene for the most telling reason.
CaptureState captureState(const QList<SceneVideo>& videos, const QString& followed)
{
    CaptureState state;
    if (!followed.isEmpty()) {
        state.followed = true;
        // Both stay 0 when no source of that name is found, which then reads as a capture without
        // a size.
        quint32 width = 0, height = 0;
        bool marked = false;
        // Sources of the program scene are tried first, as their values are already at hand. A
        // followed capture that is not among them is looked up in OBS by name.
        auto known = std::find_if(videos.begin(), videos.end(), [&](const SceneVideo& video) { return video.name == followed; });
        if (known != videos.end()) {
            width = known->width;
            height = known->height;
            marked = known->marked;
        } else if (OBSSourceAutoRelease source = obs_get_source_by_name(followed.toUtf8().constData())) { // a new reference
            width = obs_source_get_width(source);
            height = obs_source_get_height(source);
            marked = GameCaptureMark::isMarked(source);
        }
        state.sized = width > 0 && height > 0;
        state.text = !state.sized ? text("GameHandler.Dock.Capture.NoSize").arg(followed)
                                  : text(marked ? "GameHandler.Dock.Capture.Marked" : "GameHandler.Dock.Capture.Found").arg(followed).arg(width).arg(height);
        return state;
    }
    // None followed: the ticked capture hidden says most, then a hidden capture of the game's window.
    const SceneVideo* hidden = nullptr;
    const SceneVideo* pipeWire = nullptr;
    bool shown = false;
    for (const SceneVideo& video : videos) {
        // The first hidden marked source wins and replaces a hidden one that merely shows the
        // game, whichever comes first in the list. The pointers lead into the caller's list, which
        // outlives them.
        if (!video.visible && video.marked && (!hidden || !hidden->marked))
            hidden = &video;
        if (!video.visible && video.showsGame && !hidden)
            hidden = &video;
        if (video.visible && (video.marked || video.showsGame))
            shown = true;
        // Matters only if nothing visible is marked or shows the game, since that case is answered
        // first below. It names a PipeWire capture the user could tick.
        if (video.visible && video.typeId.startsWith(QLatin1String("pipewire")) && !pipeWire)
            pipeWire = &video;
    }
    // A visible candidate outranks a hidden one, so state.hidden stays false when both exist, and
    // the overlay text does not blame the hidden one.
    if (shown) {
        state.text = text("GameHandler.Dock.Capture.NotFollowed");
    } else if (hidden) {
        state.hidden = true;
        state.text = text("GameHandler.Dock.Capture.Hidden").arg(hidden->name);
    } else if (pipeWire) {
        state.text = text("GameHandler.Dock.Capture.PipeWire").arg(pipeWire->name);
    } else {
        state.text = text("GameHandler.Dock.Capture.None");
    }
    return state;
}

} // namespace

StatusWatch::StatusWatch(BasicBusiness* basic, PushModule* push, PacketServer* server, QObject* parent)
    : QObject(parent), basic(basic), push(push), server(server)
{
    {
        // Drops what an earlier watch left in the static record. The last reply's error and time
        // need no reset: they are read only once replied is true, and the response line that sets
        // it writes them too.
        QMutexLocker lock(&moduleLines().mutex);
        moduleLines().handlerPort = 0;
        moduleLines().replied = false;
        moduleLines().replyError.clear();
        moduleLines().followed.clear();
    }
    // Comes after the reset, which would otherwise wipe a line logged in between.
    QtLogBridge::setObserver(observeModuleLine);
    status.problem = problemsText();
    ticker.setInterval(500);
    connect(&ticker, &QTimer::timeout, this, &StatusWatch::refresh);
    ticker.start();
}

StatusWatch::~StatusWatch()
{
    // The observer is a free function that works on static data, not on this object; removing it
    // ends the recording.
    QtLogBridge::setObserver(nullptr);
}

// Cause and text together identify a problem. refresh may raise the same one twice a second: it is
// logged once and keeps its first time. The same cause with another text becomes a further entry,
// and clear removes both together. Emitting changed is left to the callers.
void StatusWatch::raise(Cause cause, const QString& text, const QString& logLine)
{
    for (const Problem& problem : qAsConst(problems)) {
        if (problem.cause == cause && problem.text == text)
            return;
    }
    PluginLog::warning(logLine);
    problems.append({cause, text, QDateTime::currentDateTime()});
    status.problem = problemsText();
}

// Removes the entries of this cause, whatever their text, and keeps the others in order, oldest
// first. The dock text is rebuilt only if something went, so calling it on each tick costs little.
void StatusWatch::clear(Cause cause)
{
    const int before = problems.size();
    problems.erase(std::remove_if(problems.begin(), problems.end(), [cause](const Problem& problem) { return problem.cause == cause; }), problems.end());
    if (problems.size() != before)
        status.problem = problemsText();
}

QString StatusWatch::problemsText() const
{
    if (problems.isEmpty())
        return text("GameHandler.Dock.Problem.None");
    QStringList lines;
    // Time and text are filled in by one arg call with two values, so a percent sign in the
    // problem's text is not taken for a placeholder.
    for (const Problem& problem : problems)
        lines.append(text("GameHandler.Dock.Problem.Since").arg(problem.since.time().toString(QStringLiteral("HH:mm:ss")), problem.text));
    return lines.join(QLatin1Char('\n'));
}

void StatusWatch::report(const QString& problem)
{
    raise(Cause::Settings, problem, problem);
    emit changed(status);
}

// Clearing first lets a new port or error replace the former message instead of standing beside
// it. It also means that a repeated report is logged again and gets a new time.
void StatusWatch::reportWebSocket(int port, const QString& error)
{
    clear(Cause::WebSocket);
    raise(Cause::WebSocket, text("GameHandler.Dock.Problem.WebSocket").arg(port).arg(error),
          QStringLiteral("push: no WebSocket on port %1: %2").arg(port).arg(error));
    emit changed(status);
}

// Settings problems go at once. The WebSocket's problem goes only if none is wanted or the server
// has a port; a wanted server that still does not serve keeps its message. refresh then emits the
// result.
void StatusWatch::settingsApplied(bool webSocketWanted)
{
    clear(Cause::Settings);
    if (!webSocketWanted || (server && server->port() != 0))
        clear(Cause::WebSocket);
    refresh();
}
QString StatusWatch::announcementName()
{
    // A variable that is set but empty counts as not set, and the built-in name is used.
    const QString chosen = qEnvironmentVariable(AnnouncementNameVariable);
    return chosen.isEmpty() ? QString::fromLatin1(AnnouncementName) : chosen;
}

// Writes both out values before the first return, as refresh needs them whatever the text says.
// The missing room is tested first and outranks a link. After that, a handler port gives Linked,
// and an announcement of port 50321 without a handler gives NotLinked with 50321.
QString StatusWatch::addonText(bool* announced, bool* linked) const
{
    const QString name = announcementName();
    QByteArray content;
    *announced = SharedMemory::readText(name, content) == SharedMemory::ReadResult::Read;
    // Content that is not a JSON object, or has no number under Port, gives 0. The text then falls
    // through to NotFound, although announced stays true.
    const int port = *announced ? QJsonDocument::fromJson(content).object().value(QStringLiteral("Port")).toInt(0) : 0;
    int handlerPort = 0;
    {
        // The lock is held just for the copy, not while the texts are looked up.
        QMutexLocker lock(&moduleLines().mutex);
        handlerPort = moduleLines().handlerPort;
    }
    *linked = handlerPort > 0;
    if (basic->roomId() <= 0)
        return *announced ? text("GameHandler.Dock.Addon.NoRoomFound").arg(port) : text("GameHandler.Dock.Addon.NoRoom");
    if (handlerPort > 0)
        return text("GameHandler.Dock.Addon.Linked").arg(handlerPort);
    if (*announced && port > 0)
        return text("GameHandler.Dock.Addon.NotLinked").arg(port);
    return text("GameHandler.Dock.Addon.NotFound").arg(name);
}

// Iterating the map yields its values, so counts of 3 and 5 for two types give a total of 8.
QString StatusWatch::packetsText() const
{
    int total = 0;
    for (int count : push->packetCountByType())
        total += count;
    return total == 0 ? text("GameHandler.Dock.Packets.None") : text("GameHandler.Dock.Packets.Sent").arg(total);
}

// The map is sorted by key, so the lines come in ascending packet type. A type missing from the
// table below still gets a line, with its number in decimal: 0x40 shows as 64. A new kind needs an
// entry here and a locale text.
QString StatusWatch::packetCountsText() const
{
    const QMap<int, int> counts = push->packetCountByType();
    if (counts.isEmpty())
        return text("GameHandler.Dock.Packets.None");
    // The kinds in the streamer's words; the packet types are docs/protocol.md's, for players.
    static const QMap<int, const char*> kinds {
        {0x10, "GameHandler.Dock.Packet.0x10"}, {0x11, "GameHandler.Dock.Packet.0x11"}, {0x1F, "GameHandler.Dock.Packet.0x1F"},
        {0x20, "GameHandler.Dock.Packet.0x20"}, {0x21, "GameHandler.Dock.Packet.0x21"}, {0x22, "GameHandler.Dock.Packet.0x22"},
        {0x23, "GameHandler.Dock.Packet.0x23"}, {0x24, "GameHandler.Dock.Packet.0x24"}, {0x25, "GameHandler.Dock.Packet.0x25"},
        {0x2F, "GameHandler.Dock.Packet.0x2F"}, {0x30, "GameHandler.Dock.Packet.0x30"}, {0x31, "GameHandler.Dock.Packet.0x31"},
    };
    QStringList lines;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const char* kind = kinds.value(it.key(), nullptr);
        lines.append(text("GameHandler.Dock.Packets.Count")
                         .arg(kind ? text(kind) : text("GameHandler.Dock.Packet.Other").arg(it.key()))
                         .arg(it.value()));
    }
    return lines.join(QLatin1Char('\n'));
}

// Forgetting the reply makes reportText say that none has come until a response line is logged
// again. reportsOn is set outside the lock because the log observer does not use it.
void StatusWatch::setStatusService(const QString& url)
{
    reportsOn = !url.isEmpty();
    QMutexLocker lock(&moduleLines().mutex);
    moduleLines().replied = false;
    moduleLines().replyError.clear();
}

// Off outranks a recorded reply. The lock is kept to the end because the fields are read through a
// reference to the shared record.
QString StatusWatch::reportText() const
{
    if (!reportsOn)
        return text("GameHandler.Dock.Report.Off");
    QMutexLocker lock(&moduleLines().mutex);
    const ModuleLines& lines = moduleLines();
    if (!lines.replied)
        return text("GameHandler.Dock.Report.None");
    const QString at = lines.lastAt.toString(QStringLiteral("HH:mm:ss"));
    return lines.lastFailed ? text("GameHandler.Dock.Report.Failed").arg(at, lines.lastError)
                            : text("GameHandler.Dock.Report.Answered").arg(at);
}

// A null server and port 0 both mean that nothing is served.
QString StatusWatch::webSocketText() const
{
    if (!server || server->port() == 0)
        return text("GameHandler.WebSocket.Off");
    return text("GameHandler.WebSocket.Served").arg(QStringLiteral("ws://127.0.0.1:%1").arg(server->port())).arg(server->clientCount());
}

// Starts the clock only when live begins; restarting it on each tick would keep the elapsed time
// near zero. The clock is not stopped when live ends, so its readers have to test living as well.
void StatusWatch::watchLive(bool living)
{
    if (living && !wasLiving)
        liveFor.start();
    wasLiving = living;
}

// Gathers first, then judges, then emits. The live state is read once, so that the texts and the
// problems of one pass agree, and watchLive runs before liveFor is read below.
void StatusWatch::refresh()
{
    const bool living = basic->living();
    watchLive(living);

    bool announced = false;
    bool linked = false;
    status.addon = addonText(&announced, &linked);

    QString followed;
    {
        QMutexLocker lock(&moduleLines().mutex);
        followed = moduleLines().followed;
    }
    const QList<SceneVideo> videos = programSceneVideos();
    const CaptureState capture = captureState(videos, followed);
    status.capture = capture.text;
    status.videoSources.clear();
    for (const SceneVideo& video : videos)
        status.videoSources.append({video.name, video.marked});

    const bool open = basic->reportedOpen() == 1;
    // The first condition that holds gives the reason, so the order is the ranking. Live and not
    // open, with a hidden capture and no link, says Hidden rather than NotLinked. Paused is left
    // for when link and capture are both there.
    if (!living)
        status.overlay = text("GameHandler.Dock.Overlay.NotLive");
    else if (open)
        status.overlay = text("GameHandler.Dock.Overlay.Sending");
    else if (capture.hidden)
        status.overlay = text("GameHandler.Dock.Overlay.Hidden");
    else if (!linked)
        status.overlay = text("GameHandler.Dock.Overlay.NotLinked");
    else if (!capture.followed)
        status.overlay = text("GameHandler.Dock.Overlay.NoCapture");
    else
        status.overlay = text("GameHandler.Dock.Overlay.Paused");
    status.packets = packetsText();
    status.packetCounts = packetCountsText();
    status.webSocket = webSocketText();
    status.report = reportText();

    if (server && server->port() != 0)
        clear(Cause::WebSocket);
    // The clock is valid exactly while live with no capture followed. It starts on the first such
    // pass and is not restarted on later ones, so it measures one unbroken stretch.
    if (!living || capture.followed)
        withoutCapture.invalidate();
    else if (!withoutCapture.isValid())
        withoutCapture.start();
    // Each live problem lasts while its cause does, and is said again when it comes back.
    if (living && capture.followed && !capture.sized)
        raise(Cause::NoSize, text("GameHandler.Dock.Problem.NoSize").arg(followed),
              QStringLiteral("live, but the capture of the game \"%1\" has no size yet: its cards cannot be placed (a window "
                             "capture on a machine without a GPU draws nothing)")
                  .arg(followed));
    else
        clear(Cause::NoSize);
    // There are three cases: past the limit the problem is raised, an invalid clock clears it, and
    // a running clock below the limit does nothing. At 9500 ms nothing is said yet; from 10000 ms
    // on it is, with 10 as the seconds in the text.
    if (withoutCapture.isValid() && withoutCapture.elapsed() >= NoCaptureAfterMs)
        raise(Cause::NoCapture, text("GameHandler.Dock.Problem.NoCapture").arg(NoCaptureAfterMs / 1000).arg(status.capture),
              QStringLiteral("live for %1 s with no capture of the game in the program scene (%2); nothing is sent until there is one")
                  .arg(NoCaptureAfterMs / 1000)
                  .arg(status.capture));
    else if (!withoutCapture.isValid())
        clear(Cause::NoCapture);
    // The wait gives the add-on time to appear after live begins. Testing living first matters, as
    // liveFor has not been started before the first live.
    const bool longLive = living && liveFor.elapsed() >= NoAddonAfterMs;
    if (longLive && basic->roomId() <= 0)
        raise(Cause::NoRoom, text("GameHandler.Dock.Problem.NoRoom"),
              QStringLiteral("live without a room: the add-on is not looked for (set the room in Tools, Game Handler Settings)"));
    else if (!living || basic->roomId() > 0)
        clear(Cause::NoRoom);
    // With no room the add-on is not looked for, so this problem needs a room and is cleared
    // without one; NoRoom and NoAddon therefore do not stand together. Either an announcement or a
    // link is enough to end it.
    if (longLive && basic->roomId() > 0 && !announced && !linked)
        raise(Cause::NoAddon, text("GameHandler.Dock.Problem.NoAddon").arg(announcementName()),
              QStringLiteral("live, but the add-on was not found: no announcement \"%1\" in shared memory (is the game's add-on running?)")
                  .arg(announcementName()));
    else if (!living || announced || linked || basic->roomId() <= 0)
        clear(Cause::NoAddon);
    // Sent on each pass, changed or not. It comes last because raise and clear above still rewrite
    // status.problem.
    emit changed(status);
}

// Finds the source by name in OBS as a whole, not just in the program scene. If it was removed or
// renamed since the list was drawn, nothing happens.
void StatusWatch::setMarked(const QString& name, bool marked)
{
    OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData()); // a new reference
    if (!source)
        return;
    GameCaptureMark::setMarked(source, marked);
    PluginLog::info(marked ? QStringLiteral("\"%1\" marked as the capture of the game").arg(name)
                           : QStringLiteral("\"%1\" no longer marked as the capture of the game").arg(name));
    // Shows the new mark at once instead of at the next tick.
    refresh();
}
