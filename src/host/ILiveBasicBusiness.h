#pragma once

#include "host/ILiveModule.h"
#include "host/LiveRecords.h"

namespace LiveModule {

class IBusinessListener;

// The host's "basic_bussiness" module: the signed-in user, the room, request signing and the
// business events.
class ILiveBasicBusiness : public ILiveModule {
public:
    virtual void addListener(IBusinessListener* listener) = 0;
    virtual void removeListener(IBusinessListener* listener) = 0;
    // Above 0 while the user has a room.
    virtual int32_t roomId() = 0;
    // UTF-8 texts owned by the host.
    virtual const char* token() = 0;
    virtual int64_t requestTime() = 0;
    virtual const char* signRequest(const char* path, const SignParams* params) = 0;
    virtual void queryStatus(StatusRecord* record) = 0;
};

} // namespace LiveModule
