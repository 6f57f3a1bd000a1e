/*
 * Builds a packet file's name from the session's start, opens it so that an existing file is left
 * as it is, and finds the newest one again. nameFor makes the base name, open varies it until one
 * is free, and newestIn looks for the same pattern.
 */
#include "SessionPacketFile.h"

#include <QDir>
#include <QFileInfo>

QString SessionPacketFile::nameFor(const QDateTime& start)
{
    return QStringLiteral("packets-%1.bin").arg(start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
}

bool SessionPacketFile::open(QFile& file, const QString& folder, const QDateTime& start, QString* error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the packet folder %1").arg(folder);
        return false;
    }
    const QDir dir(folder);
    const QString base = nameFor(start);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // The suffix goes in before the four characters of ".bin": the second try gives
        // "packets-2026-12-25_14-03-11-2.bin".
        const QString name = attempt == 1 ? base : QString(base).insert(base.size() - 4, QStringLiteral("-%1").arg(attempt));
        file.setFileName(dir.filePath(name));
        // NewOnly: an earlier session's file of the same name is never opened, let alone truncated.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        // A failure with no file there is not a name clash, so another number would not help.
        if (!file.exists()) {
            *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
    }
    *error = QStringLiteral("cannot write a new packet file in %1: every name for %2 is taken").arg(folder, base);
    return false;
}

QString SessionPacketFile::newestIn(const QString& folder)
{
    // QDir::Time sorts by modification time, newest first.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("packets-*.bin")}, QDir::Files, QDir::Time);
    if (files.isEmpty())
        return QString();
    return files.first().absoluteFilePath();
}
