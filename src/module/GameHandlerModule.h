#pragma once

#include "host/IBusinessListener.h"
#include "host/ILiveBasicBusiness.h"
#include "host/ILiveHost.h"
#include "host/ILiveModule.h"
#include "host/ILivePush.h"
#include "platform/StopSignal.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

Q_DECLARE_INTERFACE(LiveModule::ILiveModule, "ILiveModule")
Q_DECLARE_INTERFACE(LiveModule::IBusinessListener, "IBusinessListener")

class GameDataHandler;
class QTimer;
class pluginStatusRequest;

namespace LiveModule {

// The object the host creates and destroys: identity, links to the host's "basic_bussiness" and
// "push" modules (looked up at every use), business events and living state, status poll, game
// discovery and the list of game handlers. Lives in the thread that loaded it; the discovery
// thread shares pendingTypes and handlers with it under listLock and reaches it otherwise only
// through the queued sglGameFinded and sglLogout.
class GameHandlerModule : public QObject, public ILiveModule, public IBusinessListener {
    Q_OBJECT
    Q_INTERFACES(LiveModule::ILiveModule LiveModule::IBusinessListener)

public:
    static constexpr int64_t BasicBusinessMinApi = 202110210;
    static constexpr int64_t PushMinApi = 202203090;
    static constexpr int DiscoveryIntervalMs = 1000;
    static constexpr int StatusPollIntervalMs = 1000;

    explicit GameHandlerModule(ILiveHost* host);
    ~GameHandlerModule() override;

    // ILiveModule
    bool start() override;
    const char* moduleName() override;
    const wchar_t* moduleWideName() override;
    const char* moduleVersion() override;
    int64_t apiVersion() override;
    const char* moduleInfo() override;
    void hostNotify(int32_t code) override;
    bool hostQuery() override;
    void onModuleLoaded(ILiveModule* other) override;

    // IBusinessListener
    void onStatusWatch() override;
    void onBusinessNotice() override;
    void onLivingStarted() override;
    void onLivingStopped() override;

    // For the status requester; each asks the "basic_bussiness" module anew.
    int roomId();
    QString token();
    int64_t requestTime();
    const char* signRequest(const char* path, const SignParams* params);

    // Read-only views for diagnostics and tests.
    QList<int> pendingGameTypes();
    QList<GameDataHandler*> gameHandlers();
    pluginStatusRequest* getStatusRequester() const { return statusRequester; }
    // The living state of the host's last living callback (false before the first).
    bool isLiving() const { return living; }
    bool statusPollActive() const;

    // The shared-memory block that discovery reads for `gameType`: "Zorva_" + the add-on's name,
    // unless overridden.
    QString announcementName(int gameType);
    // Test and tool seam: read `gameType`'s announcement from the block `name` instead, so that
    // runs on one machine (suites of two build trees, a demo beside them) never meet. Not
    // reachable from the host; the module never calls it.
    void overrideAnnouncementName(int gameType, const QString& name);

    // Development builds outside Windows also take the Hearthstone block's name from this
    // variable of the environment, for tools that load the library as the host does.
    static constexpr const char* AnnouncementNameVariable = "GHM_ANNOUNCEMENT_NAME";
    // And the status report's address from this one, for a tool that answers the reports through
    // a local stub; only an address on this machine (loopback) is taken. The built-in address
    // stays the default.
    static constexpr const char* StatusEndpointVariable = "GHM_STATUS_ENDPOINT";

    // Where the status reports go, for a host whose interfaces have no say in it (the OBS Studio
    // plug-in, which has no platform behind it): an https address, or an http one on this machine,
    // replaces the built-in address; an empty text stops the reports: each is still built and
    // signed by the host, so the host sees what would have gone, and nothing is sent. Any other
    // address is refused (false) and changes nothing. Reached through Qt's meta-object system; a
    // host that never calls it keeps the built-in address. Module thread.
    Q_INVOKABLE bool setStatusService(const QString& url);

signals:
    void sglGameFinded(int type, int port);
    void sglLogout();
    bool livingStatusChanged(bool isLiving);

private slots:
    void sltGameFinded(int type, int port);
    void sltGameExited();
    void sltLogout();
    void sltSendDataStream(quint8* data, int len);
    void sltTimeOut();
    void sltPluginStatusRequest(bool isOpened, QString gameType);

private:
    ILiveBasicBusiness* basicBusiness();
    ILivePush* pushModule();

    void discoveryLoop();
    void FindMatchedGame();
    bool CreateGameDataHandler(int type, int port);
    QString announcementNameLocked(int gameType) const;
    void stopDiscoveryThread();

    ILiveHost* host = nullptr;
    std::unique_ptr<std::thread> discoveryThread;
    QMutex listLock;
    QList<int> pendingTypes;
    QList<GameDataHandler*> handlers;
    QMap<int, QString> announcementOverrides; // under listLock
    std::atomic<bool> stopDiscovery {false};
    QTimer* statusTimer = nullptr;
    pluginStatusRequest* statusRequester = nullptr;
    bool living = false; // module thread only: the host's living callbacks come there

    StopSignal discoveryWake;                 // ends the discovery loop's pause at once
    QList<QPointer<GameDataHandler>> retiring; // dropped handlers whose deferred deletion is due
};

} // namespace LiveModule
