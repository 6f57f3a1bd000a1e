#pragma once

#include <cstdint>

// The identity every module of this host shares; `Interface` is one of the host's module
// interfaces.
template <typename Interface>
class HostModuleBase : public Interface {
public:
    explicit HostModuleBase(const char* name) : name(name) {}
    bool start() override { return true; }
    const char* moduleName() override { return name; }
    const wchar_t* moduleWideName() override { return L"obs_studio_host"; }
    const char* moduleVersion() override { return "1.0.0.0"; }
    int64_t apiVersion() override { return 202203240; }
    const char* moduleInfo() override { return ""; }
    void hostNotify(int32_t) override {}
    bool hostQuery() override { return false; }

private:
    const char* const name;
};
