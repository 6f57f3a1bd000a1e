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

// Filled by ILiveBasicBusiness::queryStatus. The module reads only `status`; 0 means "no status yet".
struct StatusRecord {
    int32_t reserved = 0;
    int32_t status = 0;
};

} // namespace LiveModule
