#pragma once

#include "PluginStatus.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class BasicBusiness;
class PacketServer;
class PushModule;

// Gathers, twice a second, what the status dock shows, from what the host side legitimately sees:
// the announcement in shared memory (the add-on found), the module's discovery log lines (a
// handler made for a port, and dropped when its link ends: linked or not), the program scene's
// video sources read by the module's own capture rule (WindowIdentity), OBS's streaming state, the
// "isOpen" of the status reports the module asks to have signed (the gate), the packets pushed and
// the packet server. What used to fail silently is said once, in OBS's log and as the dock's last
// problem. Lives in OBS's UI thread; the module's log lines may come from any thread and reach it
// through a mailbox of its own.
class StatusWatch : public QObject {
    Q_OBJECT

public:
    StatusWatch(BasicBusiness* basic, PushModule* push, PacketServer* server, QObject* parent = nullptr);
    ~StatusWatch() override;

    // A problem the streamer must hear of: OBS's log (warning, the plug-in's prefix) and the dock.
    void report(const QString& problem);
    void refresh();
    const PluginStatus& current() const { return status; }

    // Marks the program scene's video source `name` as the game's capture, or unmarks it.
    void setMarked(const QString& name, bool marked);
    // Where the module's status reports go now (empty: nowhere); what came of an earlier one no
    // longer counts.
    void setStatusService(const QString& url);

    // How long live on end without a capture of the game before that is said; how long live
    // without the add-on's announcement.
    static constexpr int NoCaptureAfterMs = 10000;
    static constexpr int NoAddonAfterMs = 3000;

signals:
    void changed(const PluginStatus& status);

private:
    void watchLive(bool living);
    static QString announcementName();
    QString addonText(bool* announced) const;
    QString packetsText() const;
    QString webSocketText() const;
    QString reportText() const;

    BasicBusiness* basic;
    PushModule* push;
    PacketServer* server;
    QTimer ticker;
    PluginStatus status;
    bool reportsOn = false;
    bool wasLiving = false;
    QElapsedTimer liveFor;
    QElapsedTimer withoutCapture; // live and no capture of the game since; invalid while there is one
    // Said once each broadcast.
    bool saidNoCapture = false;
    bool saidNoSize = false;
    bool saidNoAddon = false;
};
