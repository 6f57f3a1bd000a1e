/*
 * Plays the host's side for a module under test: lookups by name hand out two member objects, one
 * for business calls and one for pushed data. They answer from values a test has set and record
 * what they were called with, under a mutex, so that calls and inspection may come from different
 * threads. Listener and packet callbacks run after the mutex is released.
 */
#include "SimulatedHost.h"

#include <cstring>

#include "host/IBusinessListener.h"

// Listeners are held as bare pointers and not checked for duplicates: one added twice is called
// twice per event, and a single removal drops both entries.
void SimulatedBasicBusiness::addListener(LiveModule::IBusinessListener* listener)
{
    QMutexLocker lock(&mutex);
    registered.append(listener);
}

void SimulatedBasicBusiness::removeListener(LiveModule::IBusinessListener* listener)
{
    QMutexLocker lock(&mutex);
    registered.removeAll(listener);
}

const char* SimulatedBasicBusiness::token()
{
    QMutexLocker lock(&mutex);
    // Points into the stored text, so callers should not rely on it beyond the next setToken; the
    // signature below follows the same rule with setSignature.
    return tokenText.constData();
}

const char* SimulatedBasicBusiness::signRequest(const char* path, const LiveModule::SignParams* params)
{
    SignCall call;
    // A null path is recorded as an empty one, and null params as an empty list.
    call.path = QString::fromUtf8(path ? path : "");
    if (params) {
        for (int i = 0; i < params->count; ++i)
            call.params.append({QString::fromUtf8(params->params[i].key), QString::fromUtf8(params->params[i].value)});
    }
    QMutexLocker lock(&mutex);
    signs.append(call);
    return signatureText.constData();
}

void SimulatedBasicBusiness::queryStatus(LiveModule::StatusRecord* record)
{
    ++queryStatusCalls;
    if (!record)
        return;
    const int bytes = statusRecordBytes.load();
    // A size above the record's own fills that many bytes from its start, so the caller's memory
    // must be at least that large. The status is written afterwards, or the fill would overwrite
    // it.
    if (bytes > int(sizeof(*record)))
        std::memset(static_cast<void*>(record), 0x5A, size_t(bytes));
    record->status = status.load();
}

void SimulatedBasicBusiness::setToken(const QByteArray& value)
{
    QMutexLocker lock(&mutex);
    tokenText = value;
}

void SimulatedBasicBusiness::setSignature(const QByteArray& value)
{
    QMutexLocker lock(&mutex);
    signatureText = value;
}

QList<LiveModule::IBusinessListener*> SimulatedBasicBusiness::listeners() const
{
    QMutexLocker lock(&mutex);
    return registered;
}

QList<SimulatedBasicBusiness::SignCall> SimulatedBasicBusiness::signCalls() const
{
    QMutexLocker lock(&mutex);
    return signs;
}

void SimulatedBasicBusiness::raiseLivingStarted()
{
    // Loops over a copy of the list, so a listener may add or remove listeners from its callback;
    // one removed meanwhile is still called in this round.
    for (auto* listener : listeners())
        listener->onLivingStarted();
}

void SimulatedBasicBusiness::raiseLivingStopped()
{
    for (auto* listener : listeners())
        listener->onLivingStopped();
}

void SimulatedBasicBusiness::raiseStatusWatch()
{
    for (auto* listener : listeners())
        listener->onStatusWatch();
}

void SimulatedPush::setPushOption(int32_t option)
{
    QMutexLocker lock(&mutex);
    pushOptions.append(option);
}

void SimulatedPush::pushData(uint8_t* data, int32_t len)
{
    // A deep copy, because the buffer belongs to the caller.
    const QByteArray packet(reinterpret_cast<const char*>(data), len);
    if (keepPackets.load()) {
        QMutexLocker lock(&mutex);
        received.append(packet);
    }
    // Called on the pushing thread, even when packets are not kept.
    if (onPacket)
        onPacket(packet, onPacketContext);
}

QList<int32_t> SimulatedPush::options() const
{
    QMutexLocker lock(&mutex);
    return pushOptions;
}

QList<QByteArray> SimulatedPush::packets() const
{
    QMutexLocker lock(&mutex);
    return received;
}

int SimulatedPush::packetCount() const
{
    QMutexLocker lock(&mutex);
    return received.size();
}

void SimulatedPush::clear()
{
    QMutexLocker lock(&mutex);
    received.clear();
    pushOptions.clear();
}

LiveModule::ILiveModule* SimulatedHost::getModule(const char* name, int64_t minApiVersion)
{
    const QString wanted = QString::fromUtf8(name ? name : "");
    // Recorded before the answer is known, so failed lookups show up too. The version is only
    // noted and does not affect the result.
    if (recordLookups.load()) {
        QMutexLocker lock(&mutex);
        seen.append({wanted, minApiVersion});
    }
    if (wanted == QLatin1String("basic_bussiness") && basicPresent.load())
        return &basic;
    if (wanted == QLatin1String("push") && pushPresent.load())
        return &push;
    return nullptr;
}

QList<SimulatedHost::Lookup> SimulatedHost::lookups() const
{
    QMutexLocker lock(&mutex);
    return seen;
}

// Counts exact name matches among recorded lookups; those made while recording was off are
// missing.
int SimulatedHost::lookupCount(const QString& name) const
{
    int n = 0;
    for (const Lookup& lookup : lookups())
        n += lookup.name == name ? 1 : 0;
    return n;
}
