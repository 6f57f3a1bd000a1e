#pragma once

#include "host/ILiveHost.h"
#include "host/ILiveModule.h"

#include <QString>

// The module's shared library, opened as the host application opens it: dlopen, then the two C
// entry points by name. UI thread only.
class ModuleLoader {
public:
    using LoadFunction = LiveModule::ILiveModule* (*)(LiveModule::ILiveHost*);
    using UnloadFunction = void (*)(LiveModule::ILiveModule*);

    bool open(const QString& path, QString* error);

    LoadFunction load = nullptr;
    UnloadFunction unload = nullptr;

    // The library that holds `address` (dladdr), for finding the module beside this plug-in.
    static QString folderOf(const void* address);

private:
    void* handle = nullptr;
};
