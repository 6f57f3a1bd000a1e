#pragma once

#include <cstdint>

namespace LiveModule {

// One key/value pair of a request to be signed; both texts are UTF-8 and owned by the caller.
struct SignParam {
    const char* key = nullptr;
    const char* value = nullptr;
};

// The parameters handed to ILiveBasicBusiness::signRequest: `count` pairs at `params`.
struct SignParams {
    int32_t count = 0;
    const SignParam* params = nullptr;
};

// Filled by ILiveBasicBusiness::queryStatus. The module reads only `status`.
struct StatusRecord {
    static constexpr int32_t NoStatusYet = 0;
    // The status that asks the module to set the push module's option PushOptionForStatus.
    static constexpr int32_t PushOptionStatus = 2;
    static constexpr int32_t PushOptionForStatus = 1;

    int32_t reserved = 0;
    int32_t status = NoStatusYet;
};

} // namespace LiveModule
