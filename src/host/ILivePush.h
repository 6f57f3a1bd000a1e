#pragma once

#include "host/ILiveModule.h"

#include <cstdint>

namespace LiveModule {

// The host's "push" module: the outgoing live stream.
class ILivePush : public ILiveModule {
public:
    virtual void setPushOption(int32_t option) = 0;
    // Synchronous: the bytes are valid only during the call; the push module copies what it keeps.
    virtual void pushData(uint8_t* data, int32_t len) = 0;
};

} // namespace LiveModule
