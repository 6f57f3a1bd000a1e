#pragma once

#include "HostModuleBase.h"

#include "host/ILiveBasicBusiness.h"
#include "host/ILiveHost.h"
#include "host/ILivePush.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include <atomic>

// The host application as tests and the simulated host tool play it: an ILiveHost whose
// "basic_bussiness" and "push" modules can be present or absent and record every call.
// getModule and roomId may be called from the module's discovery thread, so state is locked.

// The identity every simulated module shares.
template <typename Interface>
class SimulatedModuleBase : public HostModuleBase<Interface> {
public:
    explicit SimulatedModuleBase(const char* name) : HostModuleBase<Interface>(name, L"simulated") {}
};

class SimulatedModule : public SimulatedModuleBase<LiveModule::ILiveModule> {
public:
    using SimulatedModuleBase::SimulatedModuleBase;
};

class SimulatedBasicBusiness : public SimulatedModuleBase<LiveModule::ILiveBasicBusiness> {
public:
    struct SignCall {
        QString path;
        QList<QPair<QString, QString>> params;
    };

    SimulatedBasicBusiness() : SimulatedModuleBase("basic_bussiness") {}

    void addListener(LiveModule::IBusinessListener* listener) override;
    void removeListener(LiveModule::IBusinessListener* listener) override;
    int32_t roomId() override { return room.load(); }
    const char* token() override;
    int64_t requestTime() override { return time.load(); }
    const char* signRequest(const char* path, const LiveModule::SignParams* params) override;
    void queryStatus(LiveModule::StatusRecord* record) override;

    // Configuration.
    std::atomic<int32_t> room {0};
    std::atomic<int64_t> time {0};
    std::atomic<int32_t> status {0};
    // How many bytes of the status record the host fills (a host whose record is larger than the
    // two fields the module declares); the declared record's size when 0.
    std::atomic<int> statusRecordBytes {0};
    void setToken(const QByteArray& value);
    void setSignature(const QByteArray& value);

    // Calls seen.
    QList<LiveModule::IBusinessListener*> listeners() const;
    QList<SignCall> signCalls() const;
    std::atomic<int> queryStatusCalls {0};

    // Business callbacks, as the host raises them.
    void raiseLivingStarted();
    void raiseLivingStopped();
    void raiseStatusWatch();

private:
    mutable QMutex mutex;
    QList<LiveModule::IBusinessListener*> registered;
    QList<SignCall> signs;
    QByteArray tokenText;
    QByteArray signatureText;
};

class SimulatedPush : public SimulatedModuleBase<LiveModule::ILivePush> {
public:
    SimulatedPush() : SimulatedModuleBase("push") {}

    void setPushOption(int32_t option) override;
    void pushData(uint8_t* data, int32_t len) override;

    QList<int32_t> options() const;
    QList<QByteArray> packets() const;
    int packetCount() const;
    void clear();

    // Called for every packet, on the caller's thread, before pushData returns.
    void (*onPacket)(const QByteArray& packet, void* context) = nullptr;
    void* onPacketContext = nullptr;
    // Long runs turn this off and count through onPacket instead.
    std::atomic<bool> keepPackets {true};

private:
    mutable QMutex mutex;
    QList<int32_t> pushOptions;
    QList<QByteArray> received;
};

class SimulatedHost : public LiveModule::ILiveHost {
public:
    struct Lookup {
        QString name;
        int64_t minApiVersion;
    };

    LiveModule::ILiveModule* getModule(const char* name, int64_t minApiVersion) override;

    std::atomic<bool> basicPresent {true};
    std::atomic<bool> pushPresent {true};
    SimulatedBasicBusiness basic;
    SimulatedPush push;
    std::atomic<bool> recordLookups {true};

    QList<Lookup> lookups() const;
    int lookupCount(const QString& name) const;

private:
    mutable QMutex mutex;
    QList<Lookup> seen;
};
