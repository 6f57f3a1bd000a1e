#pragma once

#include "host/ILiveHost.h"
#include "host/ILiveModule.h"

#include <QString>

// The module's shared library, opened the way the host application opens it: dlopen, then the
// two C entry points looked up by name. One thread only (the host's UI thread).
class ModuleLibrary {
public:
    using LoadFunction = LiveModule::ILiveModule* (*)(LiveModule::ILiveHost*);
    using UnloadFunction = void (*)(LiveModule::ILiveModule*);

    ModuleLibrary() = default;
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // False with `error` (dlerror's text, or the missing entry points) when it cannot be used.
    bool open(const QString& path, QString* error);
    // dlclose; the module must have been unloaded before, and nothing of it may still be in use.
    // Never called by the destructor: once the module has run, Qt keeps its meta-type
    // registrations and meta-objects for the life of the process, and they point into the
    // library, so a host that cannot be sure of that keeps the library open.
    void close();

    LoadFunction load = nullptr;
    UnloadFunction unload = nullptr;

    // The folder of the library or program that holds `address` (dladdr, through symbolic
    // links), for finding the module beside the host's own file.
    static QString folderOf(const void* address);

private:
    void* handle = nullptr;
};
