#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QCoreApplication;

// What the simulated host was asked to do, from its command line.
struct HostOptions {
    enum class Layout {
        Centre, RightHalf, Full, Plain, Crop, Fit43, Centred, Flip, QuarterTurn, Group, Nested,
        CropFilter, PadFilter, ScaleFilter, ScaleFilterCanvas,
        ScaleFilterUndistort
    };

    // The layouts by their option names, in the order the help lists them.
    static const QList<QPair<QString, Layout>>& layoutNames();
    static QString layoutName(Layout layout);

    QString modulePath;
    double durationSeconds = 15;
    QString packetsPath; // empty: no record file
    Layout layout = Layout::Centre;
    bool quiet = false;
    bool exitWhenEnded = false;
    bool obsLog = false; // libobs's info and debug lines too, not only its warnings
    bool commands = false; // read commands from standard input (HostCommands)
    int roomId = 123456;
    QString announcementName; // the block the module reads; the designed name when empty
    QString framesPath; // empty: no frames of the canvas
    QString samplePath; // the recorded game the game capture's picture follows

    // Parses the application's arguments; on bad input `error` says which option and why.
    static bool parse(const QCoreApplication& app, HostOptions& options, QString* error);
};
