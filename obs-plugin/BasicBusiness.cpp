#include "BasicBusiness.h"

#include "host/IBusinessListener.h"

#include <QDateTime>
#include <QMutexLocker>

BasicBusiness::BasicBusiness(const HostSettings& settings)
    : HostModuleBase("basic_bussiness"),
      room(settings.roomId),
      tokenText(settings.token),
      fixedRequestTime(settings.requestTime),
      signatureText(settings.signature),
      status(settings.status)
{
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
    return room;
}

const char* BasicBusiness::token()
{
    return tokenText.constData();
}

int64_t BasicBusiness::requestTime()
{
    return fixedRequestTime > 0 ? fixedRequestTime : QDateTime::currentSecsSinceEpoch();
}

const char* BasicBusiness::signRequest(const char*, const LiveModule::SignParams*)
{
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
