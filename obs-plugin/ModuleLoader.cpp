#include "ModuleLoader.h"

#include <QFileInfo>

#include <dlfcn.h>

bool ModuleLoader::open(const QString& path, QString* error)
{
    // RTLD_NOW: an unresolved symbol fails here with dlerror's text, not as a crash mid-stream.
    // The library is never closed: Qt keeps the module's meta-type registrations and meta-objects
    // for the life of the process, and they point into it.
    handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = QStringLiteral("dlopen %1 failed: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    load = reinterpret_cast<LoadFunction>(dlsym(handle, "LiveModuleLoad"));
    unload = reinterpret_cast<UnloadFunction>(dlsym(handle, "LiveModuleUnload"));
    if (!load || !unload) {
        *error = QStringLiteral("%1 does not export LiveModuleLoad and LiveModuleUnload").arg(path);
        load = nullptr;
        unload = nullptr;
        return false;
    }
    return true;
}

QString ModuleLoader::folderOf(const void* address)
{
    Dl_info info {};
    if (!dladdr(address, &info) || !info.dli_fname)
        return QString();
    // Through symbolic links: the module library sits beside the plug-in's real file.
    const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
    const QString real = file.canonicalFilePath();
    return QFileInfo(real.isEmpty() ? file.absoluteFilePath() : real).absolutePath();
}
