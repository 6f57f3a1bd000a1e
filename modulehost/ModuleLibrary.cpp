#include "ModuleLibrary.h"

#include <QFileInfo>

#include <dlfcn.h>

bool ModuleLibrary::open(const QString& path, QString* error)
{
    // RTLD_NOW: an unresolved symbol in the module fails here, with dlerror's text, rather than
    // as a crash on first use in the middle of a run.
    handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = QStringLiteral("dlopen %1 failed: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    load = reinterpret_cast<LoadFunction>(dlsym(handle, "LiveModuleLoad"));
    unload = reinterpret_cast<UnloadFunction>(dlsym(handle, "LiveModuleUnload"));
    if (!load || !unload) {
        *error = QStringLiteral("%1 does not export LiveModuleLoad and LiveModuleUnload").arg(path);
        close();
        return false;
    }
    return true;
}

void ModuleLibrary::close()
{
    load = nullptr;
    unload = nullptr;
    if (handle)
        dlclose(handle);
    handle = nullptr;
}

QString ModuleLibrary::folderOf(const void* address)
{
    Dl_info info {};
    if (!dladdr(address, &info) || !info.dli_fname)
        return QString();
    const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
    const QString real = file.canonicalFilePath();
    return QFileInfo(real.isEmpty() ? file.absoluteFilePath() : real).absolutePath();
}
