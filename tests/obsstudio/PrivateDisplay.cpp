#include "PrivateDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Whether a window manager has claimed the display's screen: the EWMH supporting-window mark on
// the root window, which OBS's window capture checks before it lists any window.
bool managerRunning(const QString& display)
{
    Display* connection = XOpenDisplay(display.toLatin1().constData());
    if (!connection)
        return false;
    bool found = false;
    const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success) {
            found = type == XA_WINDOW && count == 1;
            XFree(data);
        }
    }
    XCloseDisplay(connection);
    return found;
}

void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace

PrivateDisplay::~PrivateDisplay()
{
    stop();
}

bool PrivateDisplay::start(QSize screen, bool windowManager, QString* error)
{
    // Xvfb picks a free display number itself and writes it to the descriptor given, here its own
    // standard output, so that runs side by side never share a server.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(30000)) {
        *error = QStringLiteral("Xvfb did not start: %1").arg(server.errorString());
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(30000);
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty() || !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(QString::fromLatin1(number)))) {
        *error = QStringLiteral("Xvfb reported no display");
        end(server);
        return false;
    }
    display = QStringLiteral(":") + QString::fromLatin1(number);
    if (!windowManager)
        return true;

    // An openbox that ends before it takes the screen is started once more; what it printed goes
    // into the failure's message.
    QString firstError;
    if (startManager(&firstError))
        return true;
    if (manager.state() != QProcess::NotRunning) { // still running without the screen: no retry
        *error = firstError;
        stop();
        return false;
    }
    qWarning().noquote() << firstError << "; starting it again";
    if (startManager(error))
        return true;
    stop();
    return false;
}

bool PrivateDisplay::startManager(QString* error)
{
    auto output = [this] {
        QFile file(managerLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.read(4000)).trimmed() : QString();
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    manager.setProcessEnvironment(environment);
    manager.setProcessChannelMode(QProcess::MergedChannels);
    managerLog = QDir::temp().filePath(QStringLiteral("ghm-openbox-%1-%2.log").arg(QCoreApplication::applicationPid()).arg(display.mid(1)));
    manager.setStandardOutputFile(managerLog);
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!manager.waitForStarted(30000)) {
        *error = QStringLiteral("openbox did not start: %1").arg(manager.errorString());
        return false;
    }
    const QDeadlineTimer claimed(30000);
    while (!managerRunning(display)) {
        // Waiting on the process itself notices at once when it ends (a sleep would not update
        // its state, and the wait would run out the whole deadline).
        if (manager.waitForFinished(50) || manager.state() == QProcess::NotRunning) {
            *error = QStringLiteral("openbox ended (exit %1) before it took the screen of %2: %3")
                         .arg(manager.exitCode()).arg(display, output());
            return false;
        }
        if (claimed.hasExpired()) {
            *error = QStringLiteral("openbox did not take the screen of %1 within 30 s: %2").arg(display, output());
            return false;
        }
    }
    return true;
}

void PrivateDisplay::stop()
{
    end(manager);
    end(server);
    display.clear();
    if (!managerLog.isEmpty())
        QFile::remove(managerLog);
    managerLog.clear();
}
