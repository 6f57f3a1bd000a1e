#pragma once

#include <QList>
#include <QMap>
#include <QString>

// What the status dock shows, as the host side sees it: a plain value that the status watch fills
// on OBS's UI thread and hands to the dock, which never reaches into the module's objects. Texts
// are in the streamer's language already.
struct PluginStatus {
    QString addon;     // found on a port or not, linked or not
    QString capture;   // the game's capture in the program scene, or why there is none
    QString live;      // live or not, and the gate
    QString packets;   // packets sent, by type
    QString webSocket; // address and viewers
    QString report;    // the platform's status reports: off, or the last one's outcome
    QString problem;   // the last problem said, or that there is none

    // The program scene's video sources, for marking one as the game's capture.
    struct VideoSource {
        QString name;
        bool marked = false;
        bool operator==(const VideoSource& other) const { return name == other.name && marked == other.marked; }
    };
    QList<VideoSource> videoSources;
};
