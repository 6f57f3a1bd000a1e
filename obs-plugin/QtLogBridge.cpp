#include "QtLogBridge.h"

#include <util/base.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>

namespace {

QtMessageHandler previous = nullptr;
std::atomic<bool> installed {false};
std::atomic<QtLogBridge::Observer> observer {nullptr};

int levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    default: return LOG_ERROR;
    }
}

// May run on any thread; blog is thread-safe. The message is data, never a format. It carries
// the plug-in's prefix, as the plug-in's own lines do: a search for the plug-in finds the
// module's lines too.
void forward(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    blog(levelOf(type), "[gamehandler-obs] %s", message.toUtf8().constData());
    if (QtLogBridge::Observer watching = observer.load())
        watching(message);
    if (type == QtFatalMsg && previous)
        previous(type, context, message);
}

} // namespace

namespace QtLogBridge {

void install()
{
    // A second install would store forward itself in previous, and a fatal message would then
    // recurse.
    if (installed.exchange(true))
        return;
    previous = qInstallMessageHandler(forward);
}

void setObserver(Observer next)
{
    observer.store(next);
}

void remove()
{
    // A repeated call must not replace a handler set since.
    if (!installed.exchange(false))
        return;
    qInstallMessageHandler(previous);
    previous = nullptr;
}

} // namespace QtLogBridge
