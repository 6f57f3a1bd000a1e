// ghm-sim-host: the live-streaming application as far as the game handler module can tell. It
// opens the module's library with dlopen, plays the host's "basic_bussiness" and "push" modules
// and the OBS front end, shows a scene that captures Hearthstone, goes live and prints every
// stream packet the module pushes.
#include "FrameCapture.h"
#include "FrameFollower.h"
#include "HostCommands.h"
#include "HostOptions.h"
#include "ModuleLibrary.h"
#include "PacketMonitor.h"
#include "SimScene.h"

#include "ObsFixture.h"
#include "SimulatedHost.h"
#include "WebServiceStub.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "ghm-sim-host: %s\n", qUtf8Printable(text));
}

// libobs writes its log to stdout by default, where it would mix with the packet lines that
// callers parse; it goes to stderr instead, its chatter (info, debug) only when asked for.
bool obsChatter = false;

void obsLog(int level, const char* format, va_list args, void*)
{
    if (level > LOG_WARNING && !obsChatter)
        return;
    std::fputs("libobs: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ghm-sim-host"));

    HostOptions options;
    QString error;
    if (!HostOptions::parse(app, options, &error)) {
        say(error);
        return 2;
    }

    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        say(QStringLiteral("no X display: libobs needs one, so run this under bash scripts/with-display.sh "
                           "(a private Xvfb for as long as the command runs) or set DISPLAY"));
        return 3;
    }
    obsChatter = options.obsLog;
    base_set_log_handler(obsLog, nullptr);
    if (!ObsFixture::start(&error)) {
        say(error);
        return 3;
    }

    SimScene::registerSourceTypes();
    SimScene scene;
    scene.build(options.layout);
    if (!FrameFollower::showRecordedGame(scene.gameSource(), options.samplePath, scene.gameWindowWidth(),
                                         scene.gameWindowHeight(), &error))
        say(error);
    const SimScene::Placement placement = scene.gamePlacement();
    say(QStringLiteral("scene (layout %1): game capture of Hearthstone.exe (a %2x%3 window) %4; its picture at %5,%6 "
                       "size %7x%8 on a 1920x1080 canvas")
            .arg(HostOptions::layoutName(options.layout))
            .arg(scene.gameWindowWidth())
            .arg(scene.gameWindowHeight())
            .arg(scene.description())
            .arg(placement.x)
            .arg(placement.y)
            .arg(placement.width)
            .arg(placement.height));
    const SimScene::Placement addon = scene.addonPlacement();
    say(QStringLiteral("scene: window capture of HearthstoneOfficialAddon.exe (a 320x720 window) at %1,%2 size %3x%4")
            .arg(addon.x)
            .arg(addon.y)
            .arg(addon.width)
            .arg(addon.height));

    ModuleLibrary library;
    if (!library.open(options.modulePath, &error)) {
        say(error);
        scene.release();
        ObsFixture::shutdown();
        return 4;
    }

    PacketMonitor monitor;
    if (!options.packetsPath.isEmpty() && !monitor.openRecordFile(options.packetsPath, &error)) {
        say(error);
        scene.release();
        ObsFixture::shutdown();
        return 2;
    }
    FrameCapture frames;
    if (!options.framesPath.isEmpty() && !frames.open(options.framesPath, options.packetsPath, &error)) {
        say(error);
        scene.release();
        ObsFixture::shutdown();
        return 2;
    }
    FrameFollower follower(frames, scene.gameSource(), &monitor);
    monitor.setPrinting(!options.quiet);
    monitor.setWatchForEnd(options.exitWhenEnded);

    SimulatedHost host;
    host.recordLookups = false; // a long run would otherwise keep every lookup of every second
    host.push.keepPackets = false;
    host.push.onPacket = frames.isOpen() ? &FrameFollower::onPacket : &PacketMonitor::onPacket;
    host.push.onPacketContext = frames.isOpen() ? static_cast<void*>(&follower) : &monitor;
    host.basic.setToken("simulated-token");
    host.basic.setSignature("simulated-signature");
    host.basic.time = 1700000000;
    host.basic.status = 2;

    // The library reads a private block name from the environment when it is created (outside
    // Windows only); empty means the designed name.
    if (options.announcementName.isEmpty())
        unsetenv("GHM_ANNOUNCEMENT_NAME");
    else
        setenv("GHM_ANNOUNCEMENT_NAME", options.announcementName.toUtf8().constData(), 1);

    // The platform's web service, played on this machine as the test hosts do: the module's
    // status reports reach it (the address from the environment, read when the library makes the
    // module) instead of the production address, which a simulated room has no business with.
    WebServiceStub statusService;
    if (!statusService.listenLocal()) {
        say(QStringLiteral("the local status service could not listen: %1").arg(statusService.errorString()));
        scene.release();
        ObsFixture::shutdown();
        return 4;
    }
    statusService.onRequest = [&statusService](const WebServiceStub::Request& request) {
        // The form only: the query and the headers carry the token.
        say(QStringLiteral("status report %1 %2; the local service answers %3 %4")
                .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.body))
                .arg(statusService.status)
                .arg(QString::fromUtf8(statusService.body)));
    };
    setenv("GHM_STATUS_ENDPOINT", statusService.url().toUtf8().constData(), 1);
    LiveModule::ILiveModule* module = library.load(&host);
    if (!module) {
        say(QStringLiteral("LiveModuleLoad returned no module"));
        library.close();
        scene.release();
        ObsFixture::shutdown();
        return 4;
    }
    say(QStringLiteral("loaded %1 %2 from %3")
            .arg(QString::fromUtf8(module->moduleName()), QString::fromUtf8(module->moduleVersion()), options.modulePath));
    module->onModuleLoaded(&host.basic);
    module->start();
    host.basic.raiseStatusWatch();
    host.basic.room = options.roomId;
    say(QStringLiteral("room %1, going live for %2 s").arg(options.roomId).arg(options.durationSeconds));

    // The module hands its last living state to every handler it makes, so one callback would
    // do; some hosts repeat it, and the repetition shows that the module tolerates that.
    QTimer living;
    QObject::connect(&living, &QTimer::timeout, &app, [&host] { host.basic.raiseLivingStarted(); });
    monitor.markLive();
    host.basic.raiseLivingStarted();
    living.start(1000);

    HostCommands::Actions actions;
    actions.setLive = [&host, &living, &monitor](bool live) {
        if (live) {
            monitor.markLive();
            host.basic.raiseLivingStarted();
            living.start(1000);
        } else {
            living.stop();
            host.basic.raiseLivingStopped();
        }
    };
    actions.setGameVisible = [&scene](bool visible) { scene.setGameVisible(visible); };
    actions.setAddonVisible = [&scene](bool visible) { scene.setAddonVisible(visible); };
    actions.resizeGameWindow = [&scene, &options](int width, int height, QString* error) {
        return FrameFollower::showRecordedGame(scene.gameSource(), options.samplePath, width, height, error);
    };
    actions.where = [&scene] {
        bool fromObs = false;
        const SimScene::Placement game = scene.currentGamePlacement(&fromObs);
        const SimScene::Placement addon = scene.addonPlacement();
        return QStringLiteral("game capture at %1,%2 size %3x%4%5; add-on capture at %6,%7 size %8x%9")
            .arg(game.x)
            .arg(game.y)
            .arg(game.width)
            .arg(game.height)
            .arg(fromObs ? QString() : QStringLiteral(" (the layout's place at its own window size)"))
            .arg(addon.x)
            .arg(addon.y)
            .arg(addon.width)
            .arg(addon.height);
    };
    actions.quit = [] { QCoreApplication::quit(); };
    HostCommands commands(actions);
    if (options.commands) {
        commands.start();
        say(QStringLiteral("reading commands from standard input: live on|off, hide|show game|addon, window WIDTHxHEIGHT, where, quit"));
    }

    QTimer::singleShot(int(options.durationSeconds * 1000), &app, &QCoreApplication::quit);
    QObject::connect(&monitor, &PacketMonitor::gameEnded, &app, [] {
        say(QStringLiteral("the game has ended; stopping"));
        QCoreApplication::quit();
    });
    app.exec();

    living.stop();
    // The handler's closing packets go out from here, so they still reach the monitor.
    library.unload(module);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    monitor.printSummary();

    if (frames.isOpen())
        say(QStringLiteral("wrote %1 frames of the canvas to %2").arg(frames.frameCount()).arg(options.framesPath));
    frames.close();
    scene.release();
    const long leaked = ObsFixture::shutdown();
    if (leaked != 0)
        say(QStringLiteral("libobs reports %1 allocations still held at shutdown").arg(leaked));
    library.close();

    if (monitor.gamePacketCount() == 0) {
        say(QStringLiteral("no game packet arrived"));
        return 1;
    }
    return 0;
}
