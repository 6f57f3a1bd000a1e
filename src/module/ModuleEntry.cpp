// The library's two entry points; everything else stays hidden.
#include "module/GameHandlerModule.h"

#if defined(_WIN32)
#define GHM_EXPORT __declspec(dllexport)
#else
#define GHM_EXPORT __attribute__((visibility("default")))
#endif

using LiveModule::GameHandlerModule;
using LiveModule::ILiveHost;
using LiveModule::ILiveModule;

extern "C" {

GHM_EXPORT ILiveModule* LiveModuleLoad(ILiveHost* host)
{
    if (!host)
        return nullptr;
    return new GameHandlerModule(host);
}

GHM_EXPORT void LiveModuleUnload(ILiveModule* module)
{
    delete module;
}

} // extern "C"
