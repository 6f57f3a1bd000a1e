#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

// Names and creates the packet file of one session of the plug-in (from OBS's start to its exit)
// in the packet folder: "packets-<date>_<time>.bin", local time, so that every session keeps its
// own file and none is truncated by the next. Any thread; it keeps no state.
class SessionPacketFile {
public:
    // "packets-2026-12-25_14-03-11.bin": sorts by time, no character a shell must quote.
    static QString nameFor(const QDateTime& start);

    // Creates `folder` if needed and opens a new file there for `start`; a file of that name
    // already there (two sessions in one second) is kept and "-2", "-3", ... is added to the new
    // one. False with `error` when nothing could be created.
    static bool open(QFile& file, const QString& folder, const QDateTime& start, QString* error);

    // The session file in `folder` written last, empty when none: what a reader following the
    // current session opens.
    static QString newestIn(const QString& folder);
};
