#pragma once

#include "host/ILiveModule.h"

#include <cstdint>

namespace LiveModule {

// The host application as a module sees it.
class ILiveHost {
public:
    virtual ~ILiveHost() = default;

    // The host's module of that name whose API version is at least minApiVersion, or null.
    virtual ILiveModule* getModule(const char* name, int64_t minApiVersion) = 0;
};

} // namespace LiveModule
