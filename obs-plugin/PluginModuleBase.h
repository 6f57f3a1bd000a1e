#pragma once

#include "HostModuleBase.h"

// The identity of the modules this plug-in provides as OBS Studio's host.
template <typename Interface>
class PluginModuleBase : public HostModuleBase<Interface> {
public:
    explicit PluginModuleBase(const char* name) : HostModuleBase<Interface>(name, L"obs_studio_host") {}
};
