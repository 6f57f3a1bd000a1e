/*
 * Turns the command line into the values the host runs with. One table pairs each layout name with
 * its enum value and serves the help text, the lookup, the error message and the way back from
 * value to name, so a layout added to it appears in all four. Syntax and help are left to
 * QCommandLineParser; the values are then checked one after another, and the first bad one ends
 * the parse with its reason in the error text.
 */
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

const QList<QPair<QString, HostOptions::Layout>>& HostOptions::layoutNames()
{
    // Built on the first call and shared from then on, which is why a reference can be returned.
    // The order here is the order in which the help and the error message list the names.
    static const QList<QPair<QString, Layout>> names {
        {QStringLiteral("centre"), Layout::Centre},
        {QStringLiteral("right-half"), Layout::RightHalf},
        {QStringLiteral("full"), Layout::Full},
        {QStringLiteral("plain"), Layout::Plain},
        {QStringLiteral("crop"), Layout::Crop},
        {QStringLiteral("fit43"), Layout::Fit43},
        {QStringLiteral("centred"), Layout::Centred},
        {QStringLiteral("flip"), Layout::Flip},
        {QStringLiteral("quarterturn"), Layout::QuarterTurn},
        {QStringLiteral("group"), Layout::Group},
        {QStringLiteral("nested"), Layout::Nested},
        {QStringLiteral("cropfilter"), Layout::CropFilter},
        {QStringLiteral("padfilter"), Layout::PadFilter},
        {QStringLiteral("scalefilter"), Layout::ScaleFilter},
        {QStringLiteral("scalefiltercanvas"), Layout::ScaleFilterCanvas},
        {QStringLiteral("scalefilterundistort"), Layout::ScaleFilterUndistort},
    };
    return names;
}

QString HostOptions::layoutName(Layout layout)
{
    for (const auto& entry : layoutNames()) {
        if (entry.second == layout)
            return entry.first;
    }
    // A value without a table entry gives a null string, not an error.
    return QString();
}

// Fields are written as the checks proceed, so after a false return the options are partly filled
// and should not be used: a bad --duration, for example, leaves the module path set but the layout
// untouched. The error pointer is written without a null test.
bool HostOptions::parse(const QCoreApplication& app, HostOptions& options, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated live-streaming host: loads the game handler module with dlopen, shows a scene with a "
        "Hearthstone game capture, goes live and prints every stream packet the module pushes."));
    parser.addHelpOption();
    const QCommandLineOption moduleOption("module", "Module library to load.", "path", GHM_MODULE_PATH);
    const QCommandLineOption durationOption("duration", "Seconds to run (default 15).", "seconds", "15");
    const QCommandLineOption packetsOption("packets", "Write every packet to this file as [u32 LE length][bytes].", "file");
    QStringList names;
    for (const auto& entry : layoutNames())
        names << entry.first;
    const QCommandLineOption layoutOption("layout",
                                          QStringLiteral("Where the game capture sits: %1.").arg(names.join(QStringLiteral(", "))),
                                          "layout", "centre");
    const QCommandLineOption quietOption("quiet", "Print only the summary, not every packet.");
    const QCommandLineOption endedOption("exit-when-ended",
                                         "Stop a second after a game-end packet (0x1F or 0x2F) once no other game packet follows.");
    const QCommandLineOption roomOption("room", "Room id the host reports (default 123456).", "id", "123456");
    const QCommandLineOption obsLogOption("obs-log", "Also print libobs's info and debug lines (to stderr).");
    // The environment variable is read here, as the option's default, so the option wins when both
    // are given. With neither, the value is an empty string.
    const QCommandLineOption nameOption(
        "announcement-name",
        "Shared-memory block the module reads the add-on's port from (default: $GHM_ANNOUNCEMENT_NAME, else "
        "Zorva_hsoa-zorva); give the simulated add-on the same name.",
        "name", qEnvironmentVariable("GHM_ANNOUNCEMENT_NAME"));
    const QCommandLineOption framesOption(
        "frames", "Write a PNG frame of the canvas after every packet into this folder, with index.json.", "folder");
    const QCommandLineOption sampleOption("sample", "Recorded game the game capture's picture follows (the add-on's).",
                                          "file", GHM_DEFAULT_SAMPLE);
    const QCommandLineOption commandsOption(
        "commands", "Read commands from standard input, one a line: live on|off, hide|show game|addon, window WIDTHxHEIGHT, where, quit.");
    parser.addOptions({framesOption, sampleOption, moduleOption, durationOption, packetsOption, layoutOption, quietOption, endedOption, roomOption,
                       obsLogOption, nameOption, commandsOption});
    // Does not return for --help or for an unknown option or a missing value: Qt prints its text
    // and exits the process. Only the value checks below report through the error text.
    parser.process(app);

    options.modulePath = parser.value(moduleOption);
    bool ok = false;
    // Fractions are accepted, so "0.5" runs for half a second; "15s" fails the conversion and is
    // refused, as are "0" and "-3".
    options.durationSeconds = parser.value(durationOption).toDouble(&ok);
    if (!ok || options.durationSeconds <= 0) {
        *error = QStringLiteral("--duration wants a positive number of seconds, not \"%1\"").arg(parser.value(durationOption));
        return false;
    }
    // Has no default, so it is empty when the option is not given; the same holds for the frames
    // folder below.
    options.packetsPath = parser.value(packetsOption);
    const QString layout = parser.value(layoutOption);
    bool known = false;
    for (const auto& entry : layoutNames()) {
        if (layout == entry.first) {
            options.layout = entry.second;
            known = true;
        }
    }
    // A second spelling, accepted but kept out of the table so that the help, the error message
    // and the reverse lookup show "centre" only.
    if (layout == QLatin1String("center")) {
        options.layout = Layout::Centre;
        known = true;
    }
    if (!known) {
        *error = QStringLiteral("--layout wants one of %1, not \"%2\"").arg(names.join(QStringLiteral(", ")), layout);
        return false;
    }
    options.framesPath = parser.value(framesOption);
    options.samplePath = parser.value(sampleOption);
    options.quiet = parser.isSet(quietOption);
    options.exitWhenEnded = parser.isSet(endedOption);
    options.obsLog = parser.isSet(obsLogOption);
    options.commands = parser.isSet(commandsOption);
    options.announcementName = parser.value(nameOption);
    // This also checks a name that came from the environment, so a run without the option can be
    // refused here too.
    if (options.announcementName.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("--announcement-name wants a name without \"/\", not \"%1\"").arg(options.announcementName);
        return false;
    }
    // The conversion must take the whole text: "12a" yields 0 with ok false. The sign and range
    // are not checked beyond what fits an int.
    options.roomId = parser.value(roomOption).toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("--room wants a whole number, not \"%1\"").arg(parser.value(roomOption));
        return false;
    }
    return true;
}
