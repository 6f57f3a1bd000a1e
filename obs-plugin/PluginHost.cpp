#include "PluginHost.h"

#include "PacketServer.h"
#include "PluginLog.h"
#include "QtLogBridge.h"
#include "SettingsDialog.h"
#include "StatusDock.h"
#include "StatusWatch.h"

#include <obs-module.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QEvent>
#include <QThread>
#include <QWidget>

namespace {

QString configPath(const char* file)
{
    char* path = obs_module_config_path(file);
    const QString result = path ? QString::fromUtf8(path) : QString();
    bfree(path);
    return result;
}

} // namespace

PluginHost::~PluginHost()
{
    unloadModule();
}

LiveModule::ILiveModule* PluginHost::getModule(const char* name, int64_t minApiVersion)
{
    if (!name || minApiVersion > 202203240)
        return nullptr;
    if (qstrcmp(name, "basic_bussiness") == 0)
        return basic.get();
    if (qstrcmp(name, "push") == 0)
        return push.get();
    return nullptr;
}

void PluginHost::onFrontendEvent(enum obs_frontend_event event, void* self)
{
    auto* host = static_cast<PluginHost*>(self);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        host->handle(event);
        return;
    }
    // Streaming events come from the output's threads; the module lives in the UI thread.
    // OBS waits for nothing here, so a queued call is enough, except for the exit, whose work
    // must be done before OBS goes on to tear libobs down.
    const Qt::ConnectionType type = event == OBS_FRONTEND_EVENT_EXIT ? Qt::BlockingQueuedConnection : Qt::QueuedConnection;
    QMetaObject::invokeMethod(host, [host, event] { host->handle(event); }, type);
}

void PluginHost::handle(enum obs_frontend_event event)
{
    switch (event) {
    case OBS_FRONTEND_EVENT_FINISHED_LOADING:
        loadModule();
        break;
    case OBS_FRONTEND_EVENT_STREAMING_STARTED:
        // Before the gate opens: the first packets of the broadcast go into the stream too.
        carrier.start();
        if (basic && module && !basic->living())
            basic->raiseLivingStarted();
        break;
    case OBS_FRONTEND_EVENT_STREAMING_STOPPED:
        carrier.stop();
        if (basic && module && basic->living())
            basic->raiseLivingStopped();
        // The gate is shut: a viewer joining now must not get the cards of a game gone by.
        if (server)
            server->forgetLatest();
        break;
    case OBS_FRONTEND_EVENT_RECORDING_STARTED:
        track.start();
        // A recording that shares the stream's encoder has just joined it: the carrier joins
        // again after it, and the recording gets the packets in its video too.
        carrier.rejoin();
        break;
    case OBS_FRONTEND_EVENT_RECORDING_STOPPED:
        track.stop();
        break;

    case OBS_FRONTEND_EVENT_EXIT:
        unloadModule();
        // OBS stops a running recording only after this: the track ends with the module's
        // closing packets, and the tap lets go of the recording's encoder while libobs is up.
        track.stop();
        carrier.stop();
        break;
    default:
        break;
    }
}

QString PluginHost::modulePath() const
{
    const QString chosen = qEnvironmentVariable("GHM_MODULE_PATH");
    if (!chosen.isEmpty())
        return chosen;
    // Per user the module sits beside the plug-in in bin/64bit; system-wide it has a folder of its
    // own beside the plug-in, since OBS takes every library directly in obs-plugins for a plug-in.
    const QDir folder(ModuleLibrary::folderOf(reinterpret_cast<const void*>(&PluginHost::onFrontendEvent)));
    const QString beside = folder.filePath(QStringLiteral("libGameHandlerModule.so"));
    const QString own = folder.filePath(QStringLiteral("gamehandler-obs/libGameHandlerModule.so"));
    return QFileInfo::exists(beside) || !QFileInfo::exists(own) ? beside : own;
}

void PluginHost::loadModule()
{
    if (module || unloaded)
        return;
    settingsPath = configPath("settings.json");
    QStringList problems;
    settings = HostSettings::read(settingsPath, &problems);

    basic = std::make_unique<BasicBusiness>(settings);
    push = std::make_unique<PushModule>();
    // The server is there from the start, listening or not, so that a port set later in the
    // dialog needs nothing but a listen.
    server = new PacketServer(this);
    server->setAllowedOrigins(settings.allowedOrigins);
    push->setServer(server);
    push->setTrack(&track);
    push->setCarrier(&carrier);
    watch = new StatusWatch(basic.get(), push.get(), server, this);
    for (const QString& problem : problems)
        watch->report(QStringLiteral("settings: %1").arg(problem));
    watch->setStatusService(settings.statusServiceUrl);

    QString error;
    // A new file each session, made at its first packet: the last session's packets stay for
    // whoever reads them later.
    const QString packetFolder = settings.packetFolderOr(QFileInfo(settingsPath).absolutePath());
    if (settings.packetFolder.isEmpty() && !settings.packetFile.isEmpty())
        PluginLog::info(QStringLiteral("push: \"packetFile\" now names only the folder; each session writes a new file there (\"packetFolder\" sets the folder)"));
    push->setPacketFolder(packetFolder, QDateTime::currentDateTime());

    serveOn(settings.webSocketPort);
    addSettingsDialog();
    addStatusDock();

    QtLogBridge::install();
    const QString path = modulePath();
    if (!library.open(path, &error)) {
        PluginLog::warning(error);
        return;
    }
    module = library.load(this);
    if (!module) {
        PluginLog::warning(QStringLiteral("LiveModuleLoad returned no module"));
        return;
    }
    PluginLog::info(QStringLiteral("loaded %1 %2 from %3, room %4")
                        .arg(QString::fromUtf8(module->moduleName()), QString::fromUtf8(module->moduleVersion()), path)
                        .arg(settings.roomId));
    applyStatusService();
    module->onModuleLoaded(basic.get());
    module->start();
    basic->raiseStatusWatch();
    if (obs_frontend_streaming_active())
        basic->raiseLivingStarted();
}

void PluginHost::serveOn(int port)
{
    server->close();
    if (port < 0)
        return;
    QString error;
    if (server->listen(port, &error))
        PluginLog::info(QStringLiteral("push: packets served on ws://127.0.0.1:%1").arg(server->port()));
    else
        watch->reportWebSocket(port, error);
}

QString PluginHost::webSocketNow() const
{
    if (!server || server->port() == 0)
        return QString::fromUtf8(obs_module_text("GameHandler.WebSocket.Off"));
    return QString::fromUtf8(obs_module_text("GameHandler.WebSocket.Served"))
        .arg(QStringLiteral("ws://127.0.0.1:%1").arg(server->port()))
        .arg(server->clientCount());
}

void PluginHost::addSettingsDialog()
{
    auto* window = static_cast<QWidget*>(obs_frontend_get_main_window());
    SettingsDialog::Host callbacks;
    callbacks.current = [this] { return settings; };
    callbacks.saveAndApply = [this](const HostSettings& next, QString* error) { return saveAndApply(next, error); };
    callbacks.webSocketNow = [this] { return webSocketNow(); };
    dialog = new SettingsDialog(window, callbacks);
    obs_frontend_add_tools_menu_item(obs_module_text("GameHandler.Settings.Menu"),
                                     [](void* data) { static_cast<SettingsDialog*>(data)->toggleShowHide(); }, dialog);
}

void PluginHost::addStatusDock()
{
    auto* window = static_cast<QWidget*>(obs_frontend_get_main_window());
    auto* dock = new QDockWidget(window);
    // The name OBS's saved dock state knows it by.
    dock->setObjectName(QStringLiteral("GameHandlerStatusDock"));
    dock->setWindowTitle(QString::fromUtf8(obs_module_text("GameHandler.Dock.Title")));
    auto* content = new StatusDock(dock);
    dock->setWidget(content);
    connect(watch, &StatusWatch::changed, content, &StatusDock::showStatus);
    connect(content, &StatusDock::markRequested, watch, &StatusWatch::setMarked);
    connect(&carrier, &StreamCarrier::stateChanged, content, &StatusDock::showStream);
    content->showStream(carrier.stateText());
    connect(content, &StatusDock::settingsRequested, dialog, [this] {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
    content->showStatus(watch->current());
    // OBS 29 saves the main window's dock state at its exit and restores it before its plug-ins'
    // docks exist (this one comes once OBS has loaded): Qt keeps what it restored for a dock that
    // is added later, which restoreDockWidget puts back (its place, size, floating or docked,
    // shown or not). OBS's Docks menu lists it, but OBS 29 leaves it out of the main window's
    // layout, where its state would not be saved: it is added here. The first time, it floats
    // over the main window at the size of its rows, hidden until the streamer opens it.
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main || !main->restoreDockWidget(dock)) {
        if (main)
            main->addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->setFloating(true);
        dock->resize(content->contentSizeHint() + QSize(24, 48));
        dock->move(window->geometry().center() - QPoint(dock->width() / 2, dock->height() / 2));
        dock->hide();
    }
    obs_frontend_add_dock(dock);
}

void PluginHost::applyStatusService()
{
    if (watch)
        watch->setStatusService(settings.statusServiceUrl);
    if (!module)
        return;
    // The host interfaces have no say in where the module reports; the module takes it through
    // its meta-object. Empty: no reports, since stock OBS Studio has no platform behind it.
    auto* object = dynamic_cast<QObject*>(module);
    bool taken = false;
    if (!object
        || !QMetaObject::invokeMethod(object, "setStatusService", Qt::DirectConnection, Q_RETURN_ARG(bool, taken),
                                      Q_ARG(QString, settings.statusServiceUrl))
        || !taken)
        watch->report(QStringLiteral("settings: the module did not take the status service address; its reports may go to the "
                                     "platform's built-in address"));
}

bool PluginHost::saveAndApply(const HostSettings& form, QString* error)
{
    // What the dialog does not show (the older packet file) stays as it is.
    HostSettings next = form;
    next.packetFile = settings.packetFile;
    const QString settingsFolder = QFileInfo(settingsPath).absolutePath();

    // What cannot be put to use fails the whole Apply before anything is saved or let go: the
    // port is bound beside the one served now, which goes on serving until the new one can.
    const bool portChanges = next.webSocketPort != settings.webSocketPort || (next.webSocketPort >= 0 && server->port() == 0);
    QString why;
    if (portChanges && next.webSocketPort >= 0 && !server->listenPending(next.webSocketPort, &why)) {
        PluginLog::warning(QStringLiteral("settings not saved: WebSocket port %1 cannot be served: %2").arg(next.webSocketPort).arg(why));
        *error = QString::fromUtf8(obs_module_text("GameHandler.Settings.PortFailed")).arg(next.webSocketPort).arg(why);
        return false;
    }
    const QString nextFolder = next.packetFolderOr(settingsFolder);
    const bool folderChanges = nextFolder != settings.packetFolderOr(settingsFolder);
    if (folderChanges && (!QDir().mkpath(nextFolder) || !QFileInfo(nextFolder).isWritable())) {
        server->dropPending();
        PluginLog::warning(QStringLiteral("settings not saved: the packet folder %1 cannot be written").arg(nextFolder));
        *error = QString::fromUtf8(obs_module_text("GameHandler.Settings.FolderFailed")).arg(nextFolder);
        return false;
    }
    if (!next.write(settingsPath, &why)) {
        server->dropPending();
        watch->report(QStringLiteral("settings: %1").arg(why));
        *error = QString::fromUtf8(obs_module_text("GameHandler.Settings.SaveFailed")).arg(why);
        return false;
    }
    const HostSettings previous = settings;
    settings = next;
    basic->apply(settings);
    watch->settingsApplied(settings.webSocketPort >= 0);
    // The token is the platform's secret: the log names the room and the port, nothing more.
    PluginLog::info(QStringLiteral("settings saved to %1: room %2, WebSocket port %3")
                        .arg(settingsPath)
                        .arg(settings.roomId)
                        .arg(settings.webSocketPort));
    server->setAllowedOrigins(settings.allowedOrigins);
    if (portChanges && settings.webSocketPort >= 0) {
        server->servePending();
        PluginLog::info(QStringLiteral("push: packets served on ws://127.0.0.1:%1").arg(server->port()));
    } else if (portChanges) {
        server->close();
    }
    if (folderChanges)
        push->setPacketFolder(nextFolder, QDateTime::currentDateTime());
    if (previous.statusServiceUrl != settings.statusServiceUrl)
        applyStatusService();
    return true;
}

void PluginHost::unloadModule()
{
    if (unloaded)
        return;
    unloaded = true;
    if (module) {
        // OBS stops its outputs only after this event and sends no "streaming stopped" then: the
        // broadcast ends here as far as the module can tell, and the add-on hears the gate close.
        if (basic->living())
            basic->raiseLivingStopped();
        // Joins the module's threads; the handlers' closing packets reach push from inside.
        library.unload(module);
        module = nullptr;
        // Objects the module handed to deleteLater go now, while libobs is still up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PluginLog::info(QStringLiteral("unloaded the module; %1 packets pushed").arg(push->packetCount()));
    }
    delete watch;
    watch = nullptr;
    QtLogBridge::remove();
    if (push)
        push->closeAll();
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
    // The main window deletes the dialog; its callbacks must not reach this host after now.
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
        dialog = nullptr;
    }
}
