#pragma once

namespace LiveModule {

// Receives the host's business events; called on the host's (the module's) thread.
class IBusinessListener {
public:
    virtual ~IBusinessListener() = default;

    virtual void onBusinessEvent() {}
    virtual void onStatusWatch() {}
    virtual void onBusinessNotice() {}
    virtual void onLivingStarted() {}
    virtual void onLivingStopped() {}
};

} // namespace LiveModule
