#pragma once

#include <QByteArray>
#include <QString>

// What the streamer's side of the host knows, read once from settings.json in the plug-in's
// folder of OBS's configuration. A missing file, or a room id of 0, means "no room".
struct HostSettings {
    int roomId = 0;
    QByteArray token;
    qint64 requestTime = 0;  // 0: the current time, in seconds, at every request
    QByteArray signature;
    int status = 2;          // what queryStatus reports
    QString packetFolder;    // where each session's packet file goes; empty: see packetFolderOr
    QString packetFile;      // the older key: a fixed file; now only its folder counts
    int webSocketPort = DefaultWebSocketPort; // 0: any free port; below 0: no WebSocket

    static constexpr int DefaultWebSocketPort = 4479;

    // Reads `path`. A missing file gives the defaults silently; a file that is not a JSON object
    // gives the defaults and `error` says why, as it does for a value of the wrong kind (which
    // keeps its default).
    static HostSettings read(const QString& path, QString* error);

    // The packet folder: "packetFolder", else the folder of an older "packetFile", else
    // `settingsFolder` (where the settings file is).
    QString packetFolderOr(const QString& settingsFolder) const;
};
