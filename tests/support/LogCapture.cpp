/*
 * Qt's message handler is a plain function pointer, so a file-level pointer leads the static
 * handler to the live object, which appends each message under its mutex. The counting methods
 * work on a copy taken by lines(), so no lock is held while they compare.
 */
#include "LogCapture.h"

#include <QStringList>

#include <cstdio>

namespace {
LogCapture* active = nullptr;
bool echo = qEnvironmentVariableIsSet("GHM_TEST_LOG");
}

LogCapture::LogCapture()
{
    // Set before the handler is installed, so that its first message already finds the object.
    active = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (echo)
        fprintf(stderr, "[log %d] %s\n", static_cast<int>(type), qUtf8Printable(text));
    if (LogCapture* self = active) {
        QMutexLocker lock(&self->mutex);
        self->captured.append({type, text});
    }
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::texts() const
{
    QStringList result;
    // lines() locks the mutex, which is not recursive, so it must not be held here.
    for (const Line& line : lines())
        result.append(line.text);
    return result;
}

int LogCapture::count(const QString& text) const
{
    int n = 0;
    for (const Line& line : lines())
        n += line.text == text ? 1 : 0;
    return n;
}

int LogCapture::count(QtMsgType type, const QString& text) const
{
    int n = 0;
    for (const Line& line : lines())
        n += (line.type == type && line.text == text) ? 1 : 0;
    return n;
}

int LogCapture::countStartingWith(const QString& prefix) const
{
    int n = 0;
    for (const Line& line : lines())
        n += line.text.startsWith(prefix) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
