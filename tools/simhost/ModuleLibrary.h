#pragma once

#include "host/ILiveHost.h"
#include "host/ILiveModule.h"

#include <QString>

// The module's shared library, opened the way the host opens it: dlopen, then the two C entry
// points looked up by name. Main thread only.
class ModuleLibrary {
public:
    using LoadFunction = LiveModule::ILiveModule* (*)(LiveModule::ILiveHost*);
    using UnloadFunction = void (*)(LiveModule::ILiveModule*);

    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    bool open(const QString& path, QString* error);
    // dlclose; the module must have been unloaded before.
    void close();

    LoadFunction load = nullptr;
    UnloadFunction unload = nullptr;

private:
    void* handle = nullptr;
};
