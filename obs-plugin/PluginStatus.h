#pragma once

#include <QList>
#include <QMap>
#include <QString>

// What the status dock shows, as the host side sees it: a plain value that the status watch fills
// on OBS's UI thread and hands to the dock, which never reaches into the module's objects. Texts
// are in the streamer's language already.
struct PluginStatus {
    QString addon;        // found on a port or not, linked or not
    QString capture;      // the capture of the game the module follows, or why there is none
    QString overlay;      // sending, paused and why, or not live
    QString packets;      // how many packets were sent
    QString packetCounts; // how many of each kind, one kind a line
    QString webSocket;    // address and viewers
    QString report;       // the platform's status reports: off, or the last one's outcome
    QString problem;      // the current problems, one a line with the time each began, or none

    // The program scene's video sources in OBS's order (top first), for marking one as the
    // game's capture.
    struct VideoSource {
        QString name;
        bool marked = false;
        bool operator==(const VideoSource& other) const { return name == other.name && marked == other.marked; }
    };
    QList<VideoSource> videoSources;
};
