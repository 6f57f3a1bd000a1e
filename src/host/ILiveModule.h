#pragma once

#include <cstdint>

namespace LiveModule {

// A module of the host application. The order of the virtual operations is the binary interface
// the host relies on: none may be added, removed or moved. The operations named reservedN are
// slots of the host's table that this module neither calls nor overrides; they keep the host's
// default behaviour.
class ILiveModule {
public:
    virtual ~ILiveModule() = default;

    virtual int64_t interfaceVersion() { return 202105270; }
    virtual int64_t compatibleVersion() { return 202105270; }
    virtual bool start() = 0;
    virtual const char* moduleName() = 0;
    virtual const wchar_t* moduleWideName() = 0;
    virtual const char* moduleVersion() = 0;
    virtual int64_t apiVersion() { return 0; }
    virtual const char* moduleInfo() = 0;
    virtual void hostNotify(int32_t code) = 0;
    virtual bool hostQuery() = 0;

    virtual int32_t reserved1() { return 0; }
    virtual const char* reserved2() { return ""; }
    virtual const char* reserved3() { return ""; }
    virtual const char* reserved4() { return ""; }
    virtual void reserved5(int32_t) {}
    virtual int32_t reserved6() { return 0; }
    virtual int32_t reserved7(int32_t, int32_t) { return 0; }
    virtual bool reserved8() { return false; }
    virtual const char* reserved9() { return ""; }
    virtual void reserved10(int32_t) {}

    // The host hands over another of its modules once it is loaded.
    virtual void onModuleLoaded(ILiveModule* other) { (void)other; }

    virtual void reserved11(int32_t) {}
    virtual void reserved12(int32_t, int32_t) {}
    virtual void reserved13() {}
};

} // namespace LiveModule
