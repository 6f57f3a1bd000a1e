#include "module/GameHandlerModule.h"

#include "gamedata/GameDataHandler.h"
#include "hearthstone/HearthstoneHandler.h"
#include "json/JsonHelper.h"
#include "platform/SharedMemory.h"
#include "status/pluginStatusRequest.h"

#include <QDebug>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTimer>
#include <QUrl>

namespace LiveModule {

namespace {
constexpr const char* BasicBusinessName = "basic_bussiness";
constexpr const char* PushName = "push";
constexpr const char* AnnouncementPrefix = "Zorva_";
// What the host may write into for a status query: the declared record and room after it.
constexpr size_t StatusRecordRoom = 256;

// A TCP port: 1 to 65535. Anything else would wrap to another port when narrowed to 16 bits.
bool isUsablePort(int port)
{
    return port >= 1 && port <= 65535;
}

bool isLoopbackHost(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// An address a report may go to: it carries the user's token, so https, or http only on this
// machine; no user, query or fragment (the query is the report's own).
bool isServiceUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    return url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()));
}

#if !defined(_WIN32)
// An http or https address on this machine: the reports carry the user's token, so a status
// address from the environment may only lead to a local stub.
bool isLoopbackUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    return isLoopbackHost(url.host());
}
#endif
} // namespace

GameHandlerModule::GameHandlerModule(ILiveHost* host) : QObject(nullptr), host(host)
{
    pendingTypes.append(GameDataHandler::HearthstoneGameType);

    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &GameHandlerModule::sltTimeOut);

    statusRequester = new pluginStatusRequest(this);

#if !defined(_WIN32)
    const QString privateName = qEnvironmentVariable(AnnouncementNameVariable);
    if (!privateName.isEmpty())
        announcementOverrides.insert(GameDataHandler::HearthstoneGameType, privateName);
    const QString statusAddress = qEnvironmentVariable(StatusEndpointVariable);
    if (!statusAddress.isEmpty()) {
        if (isLoopbackUrl(statusAddress)) {
            statusRequester->overrideEndpoint(statusAddress);
            qInfo().noquote() << QStringLiteral("[GameHandlerModule] status reports go to %1").arg(statusAddress);
        } else {
            qWarning().noquote() << QStringLiteral("[GameHandlerModule] %1 ignored: not an http or https address on this machine")
                                        .arg(QString::fromLatin1(StatusEndpointVariable));
        }
    }
#endif
}

GameHandlerModule::~GameHandlerModule()
{
    // The discovery thread reads the lists and signals this object: it goes first.
    stopDiscoveryThread();

    // The host must not call back into a destroyed listener.
    if (host) {
        if (auto* business = dynamic_cast<ILiveBasicBusiness*>(host->getModule(BasicBusinessName, BasicBusinessMinApi)))
            business->removeListener(this);
    }

    // Handlers send their closing packets from their destructors; the push module is still
    // reachable through the host now, so they are deleted here rather than left to the event loop.
    QList<GameDataHandler*> remaining;
    {
        QMutexLocker lock(&listLock);
        remaining = handlers;
        handlers.clear();
    }
    for (GameDataHandler* handler : remaining)
        delete handler;
    for (const QPointer<GameDataHandler>& handler : retiring)
        delete handler.data();
    retiring.clear();

    delete statusRequester;
    statusRequester = nullptr;
}

bool GameHandlerModule::setStatusService(const QString& url)
{
    if (url.isEmpty()) {
        statusRequester->stopSending();
        qInfo().noquote() << QStringLiteral("[GameHandlerModule] status reports are off: the host names no status service");
        return true;
    }
    if (!isServiceUrl(url)) {
        // The address may hold what its owner would not want logged; its kind is enough.
        qWarning().noquote() << QStringLiteral("[GameHandlerModule] status service refused: not an https address (or http on this "
                                               "machine); the reports go where they went");
        return false;
    }
    statusRequester->overrideEndpoint(url);
    qInfo().noquote() << QStringLiteral("[GameHandlerModule] status reports go to %1").arg(url);
    return true;
}

bool GameHandlerModule::start()
{
    // Unique: a second start() must not deliver each found game twice, which would make two
    // handlers for one add-on.
    const auto queuedOnce = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(this, &GameHandlerModule::sglGameFinded, this, &GameHandlerModule::sltGameFinded, queuedOnce);
    connect(this, &GameHandlerModule::sglLogout, this, &GameHandlerModule::sltLogout, queuedOnce);

    if (!discoveryThread) {
        stopDiscovery = false;
        discoveryWake.reset();
        discoveryThread = std::make_unique<std::thread>([this] { discoveryLoop(); });
    }
    return true;
}

const char* GameHandlerModule::moduleName()
{
    return "gameHandlerModule";
}

const wchar_t* GameHandlerModule::moduleWideName()
{
    return L"gameHandler_module";
}

const char* GameHandlerModule::moduleVersion()
{
    return "1.0.0.0";
}

int64_t GameHandlerModule::apiVersion()
{
    return 202203240;
}

const char* GameHandlerModule::moduleInfo()
{
    return "";
}

void GameHandlerModule::hostNotify(int32_t)
{
}

bool GameHandlerModule::hostQuery()
{
    return false;
}

void GameHandlerModule::onModuleLoaded(ILiveModule* other)
{
    if (!other || !host)
        return;
    const char* name = other->moduleName();
    if (!name || qstrcmp(name, BasicBusinessName) != 0)
        return;
    // A silent lookup: a missing module here is not worth a warning.
    auto* business = dynamic_cast<ILiveBasicBusiness*>(host->getModule(BasicBusinessName, BasicBusinessMinApi));
    if (business)
        business->addListener(this);
}

void GameHandlerModule::onStatusWatch()
{
    statusTimer->start(StatusPollIntervalMs);
}

void GameHandlerModule::onBusinessNotice()
{
}

void GameHandlerModule::onLivingStarted()
{
    living = true;
    emit livingStatusChanged(true);
}

void GameHandlerModule::onLivingStopped()
{
    living = false;
    emit livingStatusChanged(false);
}

ILiveBasicBusiness* GameHandlerModule::basicBusiness()
{
    ILiveModule* found = host ? host->getModule(BasicBusinessName, BasicBusinessMinApi) : nullptr;
    if (!found) {
        qWarning().noquote()
            << QStringLiteral("[GameHandlerModule] Get basic business module failed {min api version: %1}").arg(BasicBusinessMinApi);
        return nullptr;
    }
    return dynamic_cast<ILiveBasicBusiness*>(found);
}

ILivePush* GameHandlerModule::pushModule()
{
    ILiveModule* found = host ? host->getModule(PushName, PushMinApi) : nullptr;
    if (!found) {
        qWarning().noquote() << QStringLiteral("[GameHandlerModule] Get push module failed {min api version: %1}").arg(PushMinApi);
        return nullptr;
    }
    return dynamic_cast<ILivePush*>(found);
}

int GameHandlerModule::roomId()
{
    ILiveBasicBusiness* business = basicBusiness();
    return business ? business->roomId() : 0;
}

QString GameHandlerModule::token()
{
    ILiveBasicBusiness* business = basicBusiness();
    return business ? QString::fromUtf8(business->token()) : QString();
}

int64_t GameHandlerModule::requestTime()
{
    ILiveBasicBusiness* business = basicBusiness();
    return business ? business->requestTime() : 0;
}

const char* GameHandlerModule::signRequest(const char* path, const SignParams* params)
{
    ILiveBasicBusiness* business = basicBusiness();
    if (!business)
        return "";
    const char* signature = business->signRequest(path, params);
    return signature ? signature : "";
}

QList<int> GameHandlerModule::pendingGameTypes()
{
    QMutexLocker lock(&listLock);
    return pendingTypes;
}

QList<GameDataHandler*> GameHandlerModule::gameHandlers()
{
    QMutexLocker lock(&listLock);
    return handlers;
}

bool GameHandlerModule::statusPollActive() const
{
    return statusTimer->isActive();
}

QString GameHandlerModule::announcementName(int gameType)
{
    QMutexLocker lock(&listLock);
    return announcementNameLocked(gameType);
}

void GameHandlerModule::overrideAnnouncementName(int gameType, const QString& name)
{
    QMutexLocker lock(&listLock);
    announcementOverrides.insert(gameType, name);
}

QString GameHandlerModule::announcementNameLocked(int gameType) const
{
    const auto found = announcementOverrides.constFind(gameType);
    if (found != announcementOverrides.constEnd())
        return found.value();
    return QLatin1String(AnnouncementPrefix) + GameDataHandler::addonName(gameType);
}

void GameHandlerModule::sltTimeOut()
{
    ILiveBasicBusiness* business = basicBusiness();
    if (!business) {
        statusTimer->stop();
        return;
    }
    // The host's record may have more fields than the two declared here, and the host fills all
    // of them: it writes into a block with ample room after the declared fields.
    struct {
        StatusRecord record;
        unsigned char spare[StatusRecordRoom - sizeof(StatusRecord)];
    } room {};
    business->queryStatus(&room.record);
    const StatusRecord& record = room.record;
    if (record.status == StatusRecord::NoStatusYet)
        return;
    if (record.status == StatusRecord::PushOptionStatus) {
        if (ILivePush* push = pushModule())
            push->setPushOption(StatusRecord::PushOptionForStatus);
    }
    statusTimer->stop();
}

void GameHandlerModule::sltSendDataStream(quint8* data, int len)
{
    if (ILivePush* push = pushModule())
        push->pushData(data, len);
}

void GameHandlerModule::sltPluginStatusRequest(bool isOpened, QString gameType)
{
    if (statusRequester)
        statusRequester->postStatus(isOpened, gameType);
}

void GameHandlerModule::sltLogout()
{
}

// ---- Game discovery ----

void GameHandlerModule::discoveryLoop()
{
    int previous = -1;
    while (!stopDiscovery.load()) {
        const int current = roomId();
        if (current > 0)
            FindMatchedGame();
        else if (previous > 0)
            emit sglLogout();
        if (discoveryWake.waitFor(DiscoveryIntervalMs))
            break;
        previous = current;
    }
}

void GameHandlerModule::FindMatchedGame()
{
    QMutexLocker lock(&listLock);
    for (int i = 0; i < pendingTypes.size();) {
        const int type = pendingTypes.at(i);
        const QString name = announcementNameLocked(type);

        QByteArray content;
        // A block refused by the reader was warned about there; like a missing one it stays pending.
        if (SharedMemory::readText(name, content) != SharedMemory::ReadResult::Read) {
            ++i;
            continue;
        }

        QJsonObject announcement;
        if (!JsonHelper::parseJsonObject(content, announcement)) {
            qWarning().noquote() << QStringLiteral("PluginMgr::FindMatchedGame parse json failed, name is %1").arg(name);
            ++i;
            continue;
        }
        qInfo().noquote() << QStringLiteral("PluginMgr::FindMatchedGame name is %1").arg(name);
        const int port = JsonHelper::getJsonInt(announcement, QStringLiteral("Port"), -1);
        if (isUsablePort(port)) {
            // Leaving the pending list in the same scan is what makes a found game signalled once.
            emit sglGameFinded(type, port);
            pendingTypes.removeAt(i);
            continue;
        }
        ++i;
    }
}

void GameHandlerModule::sltGameFinded(int type, int port)
{
    qInfo().noquote() << QStringLiteral("PluginMgr::sltGameFinded type=%1, port=%2").arg(type).arg(port);
    QMutexLocker lock(&listLock);
    if (!CreateGameDataHandler(type, port)) {
        qWarning().noquote() << QStringLiteral("CreateGameDataHandler failed");
        pendingTypes.append(type);
        stopDiscovery = true;
        discoveryWake.requestStop();
    }
}

bool GameHandlerModule::CreateGameDataHandler(int type, int port)
{
    if (!isUsablePort(port))
        return false;
    if (type != GameDataHandler::HearthstoneGameType)
        return false;

    auto* handler = new HearthstoneHandler(port);

    // The end of a link is reported from inside the handler's socket slots, and this slot takes
    // listLock and schedules the handler's deletion: it runs queued, from the event loop, so it
    // never re-enters the handler or a section that already holds the lock. Wired before the
    // connection attempt so that no report can be missed.
    connect(handler, &GameDataHandler::sglDataDisconnected, this, &GameHandlerModule::sltGameExited, Qt::QueuedConnection);
    connect(this, &GameHandlerModule::livingStatusChanged, handler, &GameDataHandler::onLivingStateChanged);
    connect(handler, &GameDataHandler::sglSendDataStream, this, &GameHandlerModule::sltSendDataStream);
    connect(handler, &HearthstoneHandler::sglPluginStatusRequest, this, &GameHandlerModule::sltPluginStatusRequest);
    // A handler made while the broadcast runs (the game started after going live, or the add-on
    // linked again) would otherwise wait for the next living callback, which may never come
    // before the broadcast ends. Handed over before the link, so the gate opens as soon as the
    // capture is seen.
    handler->onLivingStateChanged(living);

    handler->connectToAddon();
    handlers.append(handler);
    return true;
}

void GameHandlerModule::sltGameExited()
{
    qInfo().noquote() << QStringLiteral("PluginMgr::sltGameExited");
    // Compared before it is used: only a listed handler is known to be alive.
    auto* handler = static_cast<GameDataHandler*>(sender());
    QMutexLocker lock(&listLock);
    if (!handler || !handlers.removeOne(handler))
        return;
    pendingTypes.append(handler->gameType());
    retiring.removeAll(QPointer<GameDataHandler>());
    retiring.append(handler);
    handler->deleteLater();
}

void GameHandlerModule::stopDiscoveryThread()
{
    stopDiscovery = true;
    discoveryWake.requestStop();
    if (discoveryThread && discoveryThread->joinable())
        discoveryThread->join();
    discoveryThread.reset();
}

} // namespace LiveModule
