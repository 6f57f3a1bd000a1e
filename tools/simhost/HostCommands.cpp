/*
 * Turns text lines arriving on standard input into calls of the functions the host passed in, and
 * answers each non-blank line on stderr. Once started, it is driven by the Qt event loop: each
 * activation appends one chunk to a buffer, and the complete lines in it are cut off and run in
 * order. A command runs inside that activation, so the event loop waits until its action has
 * returned.
 */
#include "HostCommands.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

// The functions are called without a test for being set, so the caller must fill in all six; an
// empty one throws std::bad_function_call.
HostCommands::HostCommands(Actions actions, QObject* parent) : QObject(parent), actions(std::move(actions))
{
}

void HostCommands::start()
{
    notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &HostCommands::readInput);
}

void HostCommands::readInput()
{
    char chunk[4096];
    // One read per activation: the notifier says that this one will not block, while a second
    // might. Input beyond 4096 bytes activates it again.
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
        return;
    // At the end of the input the descriptor stays readable, so a notifier left enabled would fire
    // without pause.
    if (got <= 0) {
        // The end of the input (or none at all): the run goes on without commands.
        notifier->setEnabled(false);
        return;
    }
    pending.append(chunk, int(got));
    // A chunk may end anywhere: from "live off\nwhe" this runs "live off", removes 9 bytes and
    // keeps "whe" for the next read. Decoding whole lines only also keeps a UTF-8 character split
    // between two reads intact.
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QString line = QString::fromUtf8(pending.left(end)).trimmed();
        pending.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        std::fprintf(stderr, "ghm-sim-host: command \"%s\": %s\n", qUtf8Printable(line), qUtf8Printable(run(line)));
        std::fflush(stderr);
    }
}

QString HostCommands::run(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    const QString what = words.value(1);
    if (words.size() == 2 && verb == QLatin1String("live") && (what == QLatin1String("on") || what == QLatin1String("off"))) {
        actions.setLive(what == QLatin1String("on"));
        return what == QLatin1String("on") ? QStringLiteral("streaming started") : QStringLiteral("streaming stopped");
    }
    if (words.size() == 2 && (verb == QLatin1String("hide") || verb == QLatin1String("show"))
        && (what == QLatin1String("game") || what == QLatin1String("addon"))) {
        const bool visible = verb == QLatin1String("show");
        (what == QLatin1String("game") ? actions.setGameVisible : actions.setAddonVisible)(visible);
        return QStringLiteral("the %1 capture %2").arg(what == QLatin1String("game") ? QStringLiteral("game") : QStringLiteral("add-on's"),
                                                        visible ? QStringLiteral("shown") : QStringLiteral("hidden"));
    }
    if (words.size() == 2 && verb == QLatin1String("window")) {
        const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(what);
        // Without a match both captures are empty and convert to 0; five digits at most, so 99999
        // is the largest value and cannot overflow.
        const int width = size.captured(1).toInt();
        const int height = size.captured(2).toInt();
        if (!size.hasMatch() || width < 1 || height < 1)
            return QStringLiteral("window wants WIDTHxHEIGHT, e.g. window 1280x720");
        QString error;
        if (!actions.resizeGameWindow(width, height, &error))
            return error;
        return QStringLiteral("the game window is %1x%2 now").arg(width).arg(height);
    }
    if (words.size() == 1 && verb == QLatin1String("where"))
        return actions.where();
    if (words.size() == 1 && verb == QLatin1String("quit")) {
        // The acknowledgement is printed only after this call returns.
        actions.quit();
        return QStringLiteral("ending the run");
    }
    return QStringLiteral("unknown; the commands are: live on, live off, hide game, show game, hide addon, show addon, "
                          "window WIDTHxHEIGHT, where, quit");
}
