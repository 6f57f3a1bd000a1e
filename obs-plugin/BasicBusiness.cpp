#include "BasicBusiness.h"

#include "PluginLog.h"

#include "host/IBusinessListener.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QStringList>

BasicBusiness::BasicBusiness(const HostSettings& settings)
    : PluginModuleBase("basic_bussiness"),
      room(settings.roomId),
      tokenText(settings.token),
      fixedRequestTime(settings.requestTime),
      signatureText(settings.signature),
      status(settings.status)
{
}

void BasicBusiness::apply(const HostSettings& settings)
{
    // The module reads the token and signature on this thread, each time it sends a report: a
    // text it was handed earlier is not in use any more when this runs.
    tokenText = settings.token;
    fixedRequestTime = settings.requestTime;
    signatureText = settings.signature;
    status = settings.status;
    room.store(settings.roomId);
}

void BasicBusiness::addListener(LiveModule::IBusinessListener* listener)
{
    QMutexLocker lock(&mutex);
    if (listener && !listeners.contains(listener))
        listeners.append(listener);
}

void BasicBusiness::removeListener(LiveModule::IBusinessListener* listener)
{
    QMutexLocker lock(&mutex);
    listeners.removeAll(listener);
}

int32_t BasicBusiness::roomId()
{
    return room.load();
}

const char* BasicBusiness::token()
{
    return tokenText.constData();
}

int64_t BasicBusiness::requestTime()
{
    return fixedRequestTime > 0 ? fixedRequestTime : QDateTime::currentSecsSinceEpoch();
}

const char* BasicBusiness::signRequest(const char* path, const LiveModule::SignParams* params)
{
    // What the module asks the platform, in OBS's log: a request's parameters carry no secret
    // (the token travels beside them), and they are the only trace of a status report that the
    // platform's service is not there to answer.
    QStringList pairs;
    for (int i = 0; params && i < params->count; ++i) {
        const LiveModule::SignParam& pair = params->params[i];
        pairs.append(QStringLiteral("%1=%2").arg(QString::fromUtf8(pair.key ? pair.key : ""), QString::fromUtf8(pair.value ? pair.value : "")));
        if (pair.key && qstrcmp(pair.key, "isOpen") == 0)
            lastReportedOpen = qstrcmp(pair.value, "true") == 0 ? 1 : 0;
    }
    PluginLog::info(QStringLiteral("signing %1 {%2}").arg(QString::fromUtf8(path ? path : ""), pairs.join(QStringLiteral(", "))));
    // The platform signs with the user's session; here the configured signature stands for it.
    return signatureText.constData();
}

void BasicBusiness::queryStatus(LiveModule::StatusRecord* record)
{
    if (record)
        record->status = status;
}

QList<LiveModule::IBusinessListener*> BasicBusiness::listenersCopy()
{
    QMutexLocker lock(&mutex);
    return listeners;
}

// The callbacks run without our lock: a listener may add or remove listeners from inside one.
void BasicBusiness::raiseStatusWatch()
{
    for (LiveModule::IBusinessListener* listener : listenersCopy())
        listener->onStatusWatch();
}

void BasicBusiness::raiseLivingStarted()
{
    isLiving = true;
    for (LiveModule::IBusinessListener* listener : listenersCopy())
        listener->onLivingStarted();
}

void BasicBusiness::raiseLivingStopped()
{
    isLiving = false;
    for (LiveModule::IBusinessListener* listener : listenersCopy())
        listener->onLivingStopped();
}
