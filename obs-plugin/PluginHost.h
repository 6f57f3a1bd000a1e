#pragma once

#include "BasicBusiness.h"
#include "ModuleLibrary.h"
#include "PushModule.h"
#include "RecordingTrack.h"
#include "StreamCarrier.h"

#include "host/ILiveHost.h"

#include <obs-frontend-api.h>

#include <QObject>
#include <QString>

#include <memory>

class PacketServer;
class SettingsDialog;
class StatusWatch;

// OBS Studio as the live-streaming host: it answers for "basic_bussiness" and "push", loads the
// game handler module once OBS has finished loading, follows OBS's streaming state, writes the
// packet track of each recording, and unloads the module at OBS's exit, while libobs is still
// up. It adds the settings dialog (Tools menu), whose new settings it saves and applies at once,
// and the status dock with the watch that fills it. Lives in OBS's UI thread, which is the
// module's thread; getModule is also called from the module's discovery thread and only reads
// pointers that are set before the module exists and cleared after it is gone.
class PluginHost : public QObject, public LiveModule::ILiveHost {
    Q_OBJECT

public:
    PluginHost() = default;
    ~PluginHost() override;

    LiveModule::ILiveModule* getModule(const char* name, int64_t minApiVersion) override;

    // The front end's event callback: events arrive on the thread that caused them and are
    // handled on the UI thread.
    static void onFrontendEvent(enum obs_frontend_event event, void* self);

private:
    void handle(enum obs_frontend_event event);
    void loadModule();
    void addSettingsDialog();
    void addStatusDock();
    // The settings dialog's OK or Apply: written to the settings file, then in use at once.
    bool saveAndApply(const HostSettings& form, QString* error);
    // The WebSocket on `port` (below 0: none), closing what was served before.
    void serveOn(int port);
    // Tells the module and the watch where the status reports go (none when empty).
    void applyStatusService();
    QString webSocketNow() const;
    void unloadModule();
    QString modulePath() const;

    std::unique_ptr<BasicBusiness> basic;
    std::unique_ptr<PushModule> push;
    QString settingsPath;
    HostSettings settings;          // what is in use
    RecordingTrack track;
    StreamCarrier carrier;
    PacketServer* server = nullptr; // owned (child)
    SettingsDialog* dialog = nullptr; // owned by OBS's main window
    StatusWatch* watch = nullptr;     // owned (child)
    ModuleLibrary library;
    LiveModule::ILiveModule* module = nullptr;
    bool unloaded = false;
};
