#pragma once

#include "PluginStatus.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class BasicBusiness;
class PacketServer;
class PushModule;

// Gathers, twice a second, what the status dock shows, from what the host side legitimately sees:
// the announcement in shared memory (the add-on found), the module's discovery log lines (a
// handler made for a port, and dropped when its link ends: linked or not), the module's word on
// the capture it follows (its "GameDataHandler::capture followed" lines), the program scene's video
// sources in OBS's order, OBS's streaming state, the "isOpen" of the status reports the module
// asks to have signed (the overlay sent or paused), the packets pushed and the packet server.
// What used to fail silently is a current problem: said in OBS's log when it begins, shown on the
// dock with the time it began, and gone from the dock when its cause is gone (said again if it
// comes back). Lives in OBS's UI thread; the module's log lines may come from any thread and reach
// it through a mailbox of its own.
class StatusWatch : public QObject {
    Q_OBJECT

public:
    StatusWatch(BasicBusiness* basic, PushModule* push, PacketServer* server, QObject* parent = nullptr);
    ~StatusWatch() override;

    // A problem of the settings (read at the start, a save that failed, what the module would
    // not take): OBS's log (warning, the plug-in's prefix) and the dock, until settings are saved.
    void report(const QString& problem);
    // The packet server cannot serve on `port`: until it serves, or saved settings want no
    // WebSocket.
    void reportWebSocket(int port, const QString& error);
    // The dialog saved and applied settings: their problems are gone.
    void settingsApplied(bool webSocketWanted);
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
    enum class Cause { Settings, WebSocket, NoRoom, NoAddon, NoCapture, NoSize };
    struct Problem {
        Cause cause;
        QString text;   // on the dock
        QDateTime since;
    };
    // Begins a problem (its log line said now) unless the same one is current already.
    void raise(Cause cause, const QString& text, const QString& logLine);
    void clear(Cause cause);
    QString problemsText() const;

    void watchLive(bool living);
    static QString announcementName();
    QString addonText(bool* announced, bool* linked) const;
    QString packetsText() const;
    QString packetCountsText() const;
    QString webSocketText() const;
    QString reportText() const;

    BasicBusiness* basic;
    PushModule* push;
    PacketServer* server;
    QTimer ticker;
    PluginStatus status;
    bool reportsOn = false;
    QList<Problem> problems; // oldest first
    bool wasLiving = false;
    QElapsedTimer liveFor;
    QElapsedTimer withoutCapture; // live and no capture of the game since; invalid while there is one
};
