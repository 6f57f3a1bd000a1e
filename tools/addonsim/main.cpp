// ghm-addon-sim: a stand-in for the official Hearthstone add-on. It announces its port in shared
// memory, waits for the module to connect and, while the module allows it, replays a recorded
// game or floods board messages.
#include "AddonServer.h"
#include "AnnouncementBlock.h"
#include "GamePicture.h"
#include "SampleGame.h"
#include "WinGamePictures.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Written by the signal handler, polled by a timer: a handler may do nothing more than this.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void say(const QString& text)
{
    // Flushed line by line, so that a script reading through a pipe sees each event as it happens.
    std::printf("ghm-addon-sim: %s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

// Returns the exit code for a failed start, so that main can report and leave in one statement.
int fail(const QString& text)
{
    std::fprintf(stderr, "ghm-addon-sim: %s\n", qUtf8Printable(text));
    return 2;
}

// The designed block name; runs beside others choose their own with --announcement-name.
constexpr const char* DefaultAnnouncementName = "Zorva_hsoa-zorva";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ghm-addon-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated Hearthstone add-on for the game handler module."));
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "TCP port on 127.0.0.1 (default: a free one).", "port", "0");
    const QCommandLineOption sampleOption("sample", "Recorded game to replay (JSON lines).", "file", GHM_DEFAULT_SAMPLE);
    const QCommandLineOption loopOption("loop", "Replay the game again and again.");
    const QCommandLineOption onceOption("once", "Exit when the replay has ended.");
    const QCommandLineOption rateOption("rate", "Flood mode: N board messages a second instead of the sample.", "N", "0");
    const QCommandLineOption delayOption("announce-delay", "Wait this long before announcing the port.", "ms", "0");
    const QCommandLineOption durationOption("duration", "Exit after this many seconds (0: run until stopped).", "seconds", "0");
    const QCommandLineOption verboseOption("verbose", "Print every message sent.");
    const QCommandLineOption windowOption("window",
                                          "Report a game window of this client size (WIDTHxHEIGHT), the recorded board "
                                          "scaled to fit it.",
                                          "size");
    // The environment only supplies the option's default, so a name given on the command line wins
    // over it, and the built-in name is used when neither is set.
    const QString environmentName = qEnvironmentVariable("GHM_ANNOUNCEMENT_NAME");
    const QCommandLineOption nameOption(
        "announcement-name",
        "Shared-memory block to announce in (default: $GHM_ANNOUNCEMENT_NAME, else Zorva_hsoa-zorva); "
        "give the simulated host the same name.",
        "name", environmentName.isEmpty() ? QString::fromLatin1(DefaultAnnouncementName) : environmentName);
    const QCommandLineOption picturesOption(
        "pictures", "Write the game window's picture after every message into FILE, for the game's window (tools/wingame --pictures).",
        "file");
    const QCommandLineOption stepOption(
        "picture-step", "Keep FILE holding the index of the message last sent, for the game's window (tools/wingame --control).",
        "file");
    parser.addOptions({portOption, sampleOption, loopOption, onceOption, rateOption, delayOption, durationOption,
                       verboseOption, nameOption, windowOption, picturesOption, stepOption});
    // Handles --help and unknown options itself by printing and ending the process, so the code
    // below sees only options declared above.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range check makes the later cast to quint16 lossless; without it 65536 would turn into
    // 0, which asks for a free port.
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port wants a number from 0 to 65535, not \"%1\"").arg(parser.value(portOption)));
    AddonServer::Options options;
    options.loop = parser.isSet(loopOption);
    options.verbose = parser.isSet(verboseOption);
    options.rate = parser.value(rateOption).toInt(&ok);
    if (!ok || options.rate < 0)
        return fail(QStringLiteral("--rate wants a number of messages a second, not \"%1\"").arg(parser.value(rateOption)));
    const int announceDelay = parser.value(delayOption).toInt(&ok);
    if (!ok || announceDelay < 0)
        return fail(QStringLiteral("--announce-delay wants milliseconds, not \"%1\"").arg(parser.value(delayOption)));
    const double duration = parser.value(durationOption).toDouble(&ok);
    if (!ok || duration < 0)
        return fail(QStringLiteral("--duration wants seconds, not \"%1\"").arg(parser.value(durationOption)));
    // A flood builds its own boards, so with --rate neither the sample file nor --window is read.
    if (options.rate == 0) {
        QString error;
        options.sample = SampleGame::load(parser.value(sampleOption), &error);
        if (!error.isEmpty())
            return fail(error);
        if (parser.isSet(windowOption)) {
            const QStringList size = parser.value(windowOption).split(QLatin1Char('x'));
            bool widthOk = false;
            bool heightOk = false;
            // Anything but two parts leaves both flags false and is rejected below: "1280x720"
            // passes, while "1280" and "1280x720x2" do not.
            const int width = size.size() == 2 ? size.at(0).toInt(&widthOk) : 0;
            const int height = size.size() == 2 ? size.at(1).toInt(&heightOk) : 0;
            if (!widthOk || !heightOk || width <= 0 || height <= 0)
                return fail(QStringLiteral("--window wants WIDTHxHEIGHT, not \"%1\"").arg(parser.value(windowOption)));
            SampleGame::fitWindow(options.sample, width, height);
        }
    }
    // Both files are tied to positions in the recorded game, and a flood has none: no sample is
    // loaded and no step is written as boards go out.
    if ((parser.isSet(picturesOption) || parser.isSet(stepOption)) && options.rate > 0)
        return fail(QStringLiteral("--pictures and --picture-step follow the recorded game, not --rate"));
    if (parser.isSet(picturesOption)) {
        // The pictures of the game as replayed: after --window, whose size they have.
        QList<QJsonObject> messages;
        for (const SampleMessage& message : options.sample)
            messages.append(message.message);
        GamePicture picture;
        picture.setMessages(messages);
        QString error;
        if (!WinGamePictures::write(picture, parser.value(picturesOption), &error))
            return fail(error);
    }
    options.stepFile = parser.value(stepOption);

    const QString announcementName = parser.value(nameOption);
    if (announcementName.isEmpty() || announcementName.contains(QLatin1Char('/')))
        return fail(QStringLiteral("--announcement-name wants a name without \"/\", not \"%1\"").arg(announcementName));

    // The server keeps its own copy of the options, so every change to them, the window scaling
    // included, has to be made before this line.
    AddonServer server(options);
    QString error;
    // Listening comes before announcing: with port 0 the real number is known only once the socket
    // is bound, and a module that reads the announcement can connect straight away.
    if (!server.listen(quint16(port), &error))
        return fail(error);
    say(QStringLiteral("listening on 127.0.0.1:%1, %2").arg(server.port())
            .arg(options.rate > 0 ? QStringLiteral("flooding %1 board messages a second").arg(options.rate)
                                  : QStringLiteral("%1 recorded messages").arg(options.sample.size())));

    AnnouncementBlock announcement(announcementName);
    // Captures locals by reference, which holds because it is called only from the event loop
    // below, while main's variables are still alive.
    auto announce = [&]() {
        QString announceError;
        if (!announcement.announcePort(server.port(), 256, &announceError)) {
            say(QStringLiteral("announcement failed: %1").arg(announceError));
            // Ends the running loop, so exec() returns 2 and main still goes through its normal
            // way out.
            QCoreApplication::exit(2);
            return;
        }
        say(QStringLiteral("announced {\"Port\":%1} in shared memory /%2").arg(server.port()).arg(announcementName));
    };
    // Goes through the event loop even with a delay of 0, since the exit() call in announce has an
    // effect only once the loop is running.
    QTimer::singleShot(announceDelay, &app, announce);

    if (parser.isSet(onceOption)) {
        // A moment for the last frame to leave the socket before the link goes down with us.
        QObject::connect(&server, &AddonServer::replayFinished, &app,
                         [] { QTimer::singleShot(500, QCoreApplication::instance(), &QCoreApplication::quit); });
    }
    if (duration > 0)
        QTimer::singleShot(int(duration * 1000), &app, &QCoreApplication::quit);

    // Catching these signals replaces their default of killing the process on the spot, so an
    // interrupted run still reaches the removal of the announcement below.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer stopPoll;
    // Quitting is not allowed from a signal handler, so this timer carries the request into the
    // event loop; a stop is noticed within about 100 ms.
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    stopPoll.start(100);

    const int result = app.exec();
    // Reached however the loop ended: a signal, --duration, --once or a failed announcement.
    // Removing the block here keeps it from naming a port that nobody listens on any more.
    announcement.remove();
    say(QStringLiteral("sent %1 messages").arg(server.sentCount()));
    // 0 after an ordinary quit, 2 when the announcement failed.
    return result;
}
