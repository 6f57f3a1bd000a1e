#pragma once

#include <cstdint>
#include <string>

// The identity every module of a host shares; `Interface` is one of the host's module interfaces.
// `name` is what the module asks the host for ("basic_bussiness", "push"); `wideName` names the
// host that provides it.
template <typename Interface>
class HostModuleBase : public Interface {
public:
    HostModuleBase(const char* name, const wchar_t* wideName) : name(name), wideName(wideName) {}
    bool start() override { return true; }
    const char* moduleName() override { return name.c_str(); }
    const wchar_t* moduleWideName() override { return wideName; }
    const char* moduleVersion() override { return "1.0.0.0"; }
    int64_t apiVersion() override { return 202203240; }
    const char* moduleInfo() override { return ""; }
    void hostNotify(int32_t) override {}
    bool hostQuery() override { return false; }

private:
    const std::string name;
    const wchar_t* const wideName;
};
