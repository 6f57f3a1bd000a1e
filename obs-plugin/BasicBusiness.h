#pragma once

#include "HostSettings.h"
#include "PluginModuleBase.h"

#include "host/ILiveBasicBusiness.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>

// The host's "basic_bussiness" module inside OBS Studio: the room, token, request time and
// signature come from the settings file and change when the settings dialog applies new ones;
// living follows OBS's streaming state. Lives in OBS's UI thread, which raises the business
// callbacks and is the module's thread (token, signature and request time are read there only);
// roomId and the listener list are also read from the module's discovery thread, hence the
// atomic and the lock.
class BasicBusiness : public PluginModuleBase<LiveModule::ILiveBasicBusiness> {
public:
    explicit BasicBusiness(const HostSettings& settings);

    void addListener(LiveModule::IBusinessListener* listener) override;
    void removeListener(LiveModule::IBusinessListener* listener) override;
    int32_t roomId() override;
    const char* token() override;
    int64_t requestTime() override;
    const char* signRequest(const char* path, const LiveModule::SignParams* params) override;
    void queryStatus(LiveModule::StatusRecord* record) override;

    // UI thread. A new room is what the module's next discovery pass reads.
    void apply(const HostSettings& settings);
    void raiseStatusWatch();
    void raiseLivingStarted();
    void raiseLivingStopped();
    bool living() const { return isLiving; }
    // The gate as the module last reported it to the platform ("isOpen" of the last status report
    // it asked to have signed): 1 open, 0 shut, -1 no report yet.
    int reportedOpen() const { return lastReportedOpen; }

private:
    QList<LiveModule::IBusinessListener*> listenersCopy();

    std::atomic<int32_t> room;
    QByteArray tokenText;
    int64_t fixedRequestTime;
    QByteArray signatureText;
    int32_t status;

    QMutex mutex;
    QList<LiveModule::IBusinessListener*> listeners;
    bool isLiving = false;
    int lastReportedOpen = -1;
};
