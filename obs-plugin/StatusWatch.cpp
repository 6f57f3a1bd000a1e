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
};
ModuleLines& moduleLines()
{
    static ModuleLines lines;
    return lines;
}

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
    lines.replyError.clear();
}

void observeModuleLine(const QString& message)
{
    static const QRegularExpression found(QStringLiteral("^PluginMgr::sltGameFinded type=1, port=(\\d+)"));
    if (message.startsWith(QLatin1String("NetworkError:")) || message.startsWith(QLatin1String("hearthStone response data:"))) {
        observeReplyLine(message);
        return;
    }
    if (!message.startsWith(QLatin1String("PluginMgr::sltGame")))
        return;
    const QRegularExpressionMatch match = found.match(message);
    QMutexLocker lock(&moduleLines().mutex);
    if (match.hasMatch())
        moduleLines().handlerPort = match.captured(1).toInt();
    else if (message.startsWith(QLatin1String("PluginMgr::sltGameExited")))
        moduleLines().handlerPort = 0;
}

// One video source of the program scene, as the dock and the capture rule see it.
struct SceneVideo {
    QString name;
    QString typeId;
    bool visible = true; // the item and every group or scene above it
    bool marked = false;
    bool showsGame = false;
    quint32 width = 0;
    quint32 height = 0;
};

struct SceneWalk {
    QList<SceneVideo> videos;
    bool parentVisible = true;
    int depth = 0;
};

bool walkItem(obs_scene_t*, obs_sceneitem_t* item, void* param)
{
    auto* walk = static_cast<SceneWalk*>(param);
    obs_source_t* source = obs_sceneitem_get_source(item);
    const bool visible = walk->parentVisible && obs_sceneitem_visible(item);
    obs_scene_t* inner = obs_sceneitem_is_group(item) ? obs_sceneitem_group_get_scene(item) : obs_scene_from_source(source);
    if (inner && walk->depth < 8) {
        const bool outerVisible = walk->parentVisible;
        walk->parentVisible = visible;
        ++walk->depth;
        obs_scene_enum_items(inner, walkItem, walk);
        --walk->depth;
        walk->parentVisible = outerVisible;
        return true;
    }
    if (!source || !(obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO))
        return true;
    SceneVideo video;
    video.name = QString::fromUtf8(obs_source_get_name(source));
    video.typeId = QString::fromUtf8(obs_source_get_id(source));
    video.visible = visible;
    video.marked = GameCaptureMark::isMarked(source);
    video.showsGame = GameCaptureMark::isGameExecutable(WindowIdentity::of(source).executable);
    video.width = obs_source_get_width(source);
    video.height = obs_source_get_height(source);
    walk->videos.append(video);
    return true;
}

QList<SceneVideo> programSceneVideos()
{
    SceneWalk walk;
    OBSSourceAutoRelease scene = obs_frontend_get_current_scene(); // a new reference
    if (obs_scene_t* program = obs_scene_from_source(scene))
        obs_scene_enum_items(program, walkItem, &walk);
    return walk.videos;
}

// The capture of the game, or why there is none; `found` says which.
QString captureText(const QList<SceneVideo>& videos, bool* found, bool* sized, QString* name)
{
    *found = false;
    *sized = false;
    const SceneVideo* hidden = nullptr;
    const SceneVideo* pipeWire = nullptr;
    for (const SceneVideo& video : videos) {
        if (video.showsGame && video.visible) {
            *found = true;
            *name = video.name;
            *sized = video.width > 0 && video.height > 0;
            if (!*sized)
                return text("GameHandler.Dock.Capture.NoSize").arg(video.name);
            return text(video.marked ? "GameHandler.Dock.Capture.Marked" : "GameHandler.Dock.Capture.Found")
                .arg(video.name)
                .arg(video.width)
                .arg(video.height);
        }
        if (video.showsGame && !hidden)
            hidden = &video;
        if (video.visible && video.typeId.startsWith(QLatin1String("pipewire")) && !pipeWire)
            pipeWire = &video;
    }
    if (hidden)
        return text("GameHandler.Dock.Capture.Hidden").arg(hidden->name);
    if (pipeWire)
        return text("GameHandler.Dock.Capture.PipeWire").arg(pipeWire->name);
    return text("GameHandler.Dock.Capture.None");
}

} // namespace

StatusWatch::StatusWatch(BasicBusiness* basic, PushModule* push, PacketServer* server, QObject* parent)
    : QObject(parent), basic(basic), push(push), server(server)
{
    {
        QMutexLocker lock(&moduleLines().mutex);
        moduleLines().handlerPort = 0;
        moduleLines().replied = false;
        moduleLines().replyError.clear();
    }
    QtLogBridge::setObserver(observeModuleLine);
    status.problem = text("GameHandler.Dock.Problem.None");
    ticker.setInterval(500);
    connect(&ticker, &QTimer::timeout, this, &StatusWatch::refresh);
    ticker.start();
}

StatusWatch::~StatusWatch()
{
    QtLogBridge::setObserver(nullptr);
}

void StatusWatch::report(const QString& problem)
{
    PluginLog::warning(problem);
    status.problem = problem;
    emit changed(status);
}

QString StatusWatch::announcementName()
{
    const QString chosen = qEnvironmentVariable(AnnouncementNameVariable);
    return chosen.isEmpty() ? QString::fromLatin1(AnnouncementName) : chosen;
}

QString StatusWatch::addonText(bool* announced) const
{
    const QString name = announcementName();
    QByteArray content;
    *announced = SharedMemory::readText(name, content) == SharedMemory::ReadResult::Read;
    const int port = *announced ? QJsonDocument::fromJson(content).object().value(QStringLiteral("Port")).toInt(0) : 0;
    int handlerPort = 0;
    {
        QMutexLocker lock(&moduleLines().mutex);
        handlerPort = moduleLines().handlerPort;
    }
    if (basic->roomId() <= 0)
        return *announced ? text("GameHandler.Dock.Addon.NoRoomFound").arg(port) : text("GameHandler.Dock.Addon.NoRoom");
    if (handlerPort > 0)
        return text("GameHandler.Dock.Addon.Linked").arg(handlerPort);
    if (*announced && port > 0)
        return text("GameHandler.Dock.Addon.NotLinked").arg(port);
    return text("GameHandler.Dock.Addon.NotFound").arg(name);
}

QString StatusWatch::packetsText() const
{
    const QMap<int, int> counts = push->packetCountByType();
    if (counts.isEmpty())
        return text("GameHandler.Dock.Packets.None");
    QStringList parts;
    int total = 0;
    // The packet types' names in docs/protocol.md, which players read too.
    static const QMap<int, QString> names {
        {0x10, QStringLiteral("family200Start")}, {0x11, QStringLiteral("family200Board")}, {0x1F, QStringLiteral("family200End")},
        {0x20, QStringLiteral("family300Start")}, {0x21, QStringLiteral("deckCode")}, {0x22, QStringLiteral("family300Board")},
        {0x23, QStringLiteral("powers")}, {0x24, QStringLiteral("weapons")}, {0x25, QStringLiteral("hand")},
        {0x2F, QStringLiteral("family300End")}, {0x30, QStringLiteral("gameCaptureClosed")}, {0x31, QStringLiteral("addonCaptureRemoved")},
    };
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QString type = QStringLiteral("0x%1").arg(it.key(), 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
        parts.append(QStringLiteral("%1 %2: %3").arg(type, names.value(it.key(), QStringLiteral("?"))).arg(it.value()));
        total += it.value();
    }
    return text("GameHandler.Dock.Packets.Sent").arg(total).arg(parts.join(QStringLiteral(", ")));
}

void StatusWatch::setStatusService(const QString& url)
{
    reportsOn = !url.isEmpty();
    QMutexLocker lock(&moduleLines().mutex);
    moduleLines().replied = false;
    moduleLines().replyError.clear();
}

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

QString StatusWatch::webSocketText() const
{
    if (!server || server->port() == 0)
        return text("GameHandler.WebSocket.Off");
    return text("GameHandler.WebSocket.Served").arg(QStringLiteral("ws://127.0.0.1:%1").arg(server->port())).arg(server->clientCount());
}

void StatusWatch::watchLive(bool living)
{
    if (living && !wasLiving) {
        liveFor.start();
        saidNoCapture = saidNoSize = saidNoAddon = false;
    }
    wasLiving = living;
}

void StatusWatch::refresh()
{
    const bool living = basic->living();
    watchLive(living);

    bool announced = false;
    status.addon = addonText(&announced);

    const QList<SceneVideo> videos = programSceneVideos();
    bool found = false;
    bool sized = false;
    QString captureName;
    status.capture = captureText(videos, &found, &sized, &captureName);
    status.videoSources.clear();
    for (const SceneVideo& video : videos)
        status.videoSources.append({video.name, video.marked});

    const bool open = basic->reportedOpen() == 1;
    status.live = text(living ? (open ? "GameHandler.Dock.Live.Open" : "GameHandler.Dock.Live.Shut")
                              : (open ? "GameHandler.Dock.NotLive.Open" : "GameHandler.Dock.NotLive.Shut"));
    status.packets = packetsText();
    status.webSocket = webSocketText();
    status.report = reportText();

    if (!living || found)
        withoutCapture.invalidate();
    else if (!withoutCapture.isValid())
        withoutCapture.start();
    if (living) {
        const qint64 ms = liveFor.elapsed();
        if (found && !sized && !saidNoSize) {
            saidNoSize = true;
            report(QStringLiteral("live, but the capture of the game \"%1\" has no size yet: its cards cannot be placed (a window "
                                  "capture on a machine without a GPU draws nothing)")
                       .arg(captureName));
        }
        if (withoutCapture.isValid() && withoutCapture.elapsed() >= NoCaptureAfterMs && !saidNoCapture) {
            saidNoCapture = true;
            report(QStringLiteral("live for %1 s with no capture of the game in the program scene (%2); nothing is sent "
                                  "until there is one")
                       .arg(NoCaptureAfterMs / 1000)
                       .arg(status.capture));
        }
        if (ms >= NoAddonAfterMs && !saidNoAddon) {
            if (basic->roomId() <= 0) {
                saidNoAddon = true;
                report(QStringLiteral("live without a room: the add-on is not looked for (set the room in Tools, Game Handler Settings)"));
            } else if (!announced) {
                saidNoAddon = true;
                report(QStringLiteral("live, but the add-on was not found: no announcement \"%1\" in shared memory (is the game's "
                                      "add-on running?)")
                           .arg(announcementName()));
            }
        }
    }
    emit changed(status);
}

void StatusWatch::setMarked(const QString& name, bool marked)
{
    OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData()); // a new reference
    if (!source)
        return;
    GameCaptureMark::setMarked(source, marked);
    PluginLog::info(marked ? QStringLiteral("\"%1\" marked as the capture of the game").arg(name)
                           : QStringLiteral("\"%1\" no longer marked as the capture of the game").arg(name));
    refresh();
}
