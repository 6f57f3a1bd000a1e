// The shipped library as the host sees it: two C entry points, nothing else of ours exported.
#include "SimulatedHost.h"
#include "host/ILiveModule.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <dlfcn.h>

namespace {
using LoadFn = LiveModule::ILiveModule* (*)(LiveModule::ILiveHost*);
using UnloadFn = void (*)(LiveModule::ILiveModule*);
}

class ExportsTest : public QObject {
    Q_OBJECT

private slots:
    void exportsOnlyTheEntryPoints();
    void loadsAndUnloadsThroughTheEntryPoints();
};

void ExportsTest::exportsOnlyTheEntryPoints()
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                                    QStringLiteral(GHM_MODULE_PATH)});
    QVERIFY2(nm.waitForFinished(30000), "nm did not finish");
    QCOMPARE(nm.exitCode(), 0);

    QStringList functions;
    const QStringList lines = QString::fromUtf8(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // "<address> <type> <name>"; text symbols (T, t, W, i) are functions.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^\\S+\\s+(\\S)\\s+(.+)$")).match(line);
        if (!match.hasMatch())
            continue;
        const QString type = match.captured(1);
        const QString name = match.captured(2);
        if (type == QLatin1String("T") || type == QLatin1String("t") || type == QLatin1String("W") || type == QLatin1String("i"))
            functions.append(name);
        // No symbol at all (function, vtable, typeinfo) of our own classes may leak out.
        QVERIFY2(!name.contains(QLatin1String("LiveModule::")) && !name.contains(QLatin1String("Handler"))
                     && !name.contains(QLatin1String("ObsSourceListener")) && !name.contains(QLatin1String("JsonHelper"))
                     && !name.contains(QLatin1String("pluginStatusRequest")),
                 qPrintable(QStringLiteral("exported: %1").arg(line)));
    }
    functions.removeAll(QStringLiteral("_init"));
    functions.removeAll(QStringLiteral("_fini"));
    functions.sort();
    QCOMPARE(functions, QStringList({QStringLiteral("LiveModuleLoad"), QStringLiteral("LiveModuleUnload")}));
}

void ExportsTest::loadsAndUnloadsThroughTheEntryPoints()
{
    void* library = dlopen(GHM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(library, dlerror());
    auto load = reinterpret_cast<LoadFn>(dlsym(library, "LiveModuleLoad"));
    auto unload = reinterpret_cast<UnloadFn>(dlsym(library, "LiveModuleUnload"));
    QVERIFY(load && unload);

    QCOMPARE(load(nullptr), static_cast<LiveModule::ILiveModule*>(nullptr));
    unload(nullptr);

    SimulatedHost host;
    LiveModule::ILiveModule* module = load(&host);
    QVERIFY(module);
    QCOMPARE(QByteArray(module->moduleName()), QByteArray("gameHandlerModule"));
    QCOMPARE(QString::fromWCharArray(module->moduleWideName()), QStringLiteral("gameHandler_module"));
    QCOMPARE(QByteArray(module->moduleVersion()), QByteArray("1.0.0.0"));
    QCOMPARE(module->apiVersion(), int64_t(202203240));
    QCOMPARE(module->interfaceVersion(), int64_t(202105270));
    QCOMPARE(module->compatibleVersion(), int64_t(202105270));
    QCOMPARE(QByteArray(module->moduleInfo()), QByteArray());
    QCOMPARE(module->hostQuery(), false);

    // The host hands over its business module: the module registers across the library boundary,
    // which proves the interface casts work between the host's binary and ours.
    module->onModuleLoaded(&host.basic);
    QCOMPARE(host.basic.listeners().size(), 1);

    unload(module);
    QVERIFY(host.basic.listeners().isEmpty());
    dlclose(library);
}

QTEST_GUILESS_MAIN(ExportsTest)
#include "tst_exports.moc"
