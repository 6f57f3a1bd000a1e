#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the streamer's side of the host knows, kept in settings.json in the plug-in's folder of
// OBS's configuration: read at OBS's start, written by the settings dialog. A missing file, or a
// room id of 0, means "no room". A plain value; whoever holds one decides its thread.
struct HostSettings {
    int roomId = 0;
    QByteArray token;
    qint64 requestTime = 0;  // 0: the current time, in seconds, at every request
    QByteArray signature;
    int status = 2;          // what queryStatus reports
    QString packetFolder;    // where each session's packet file goes; empty: see packetFolderOr
    QString packetFile;      // the older key: a fixed file; now only its folder counts
    int webSocketPort = DefaultWebSocketPort; // 0: any free port; below 0: no WebSocket
    QStringList allowedOrigins; // web origins whose pages may connect besides the local ones
    // Where the module's status reports go (an https address, or http on this machine); empty:
    // no reports. Stock OBS Studio has no platform behind it, so none is the default.
    QString statusServiceUrl;

    static constexpr int DefaultWebSocketPort = 4479;
    static constexpr int MaxPort = 65535;

    // Every key the file may hold; any other one is reported as unknown. Whoever adds a key adds
    // it here.
    static const QStringList& keys();

    // Reads `path`. Whatever is wrong goes to `problems`, one English sentence each, and the host
    // goes on: no file at all, a file that is not a JSON object (all defaults), a value of the
    // wrong kind or out of range (that value keeps its default: a packet folder that is no full
    // path, a status service that is not a service address, too), an unknown key, and a file that
    // others than its owner may read (it holds the token).
    static HostSettings read(const QString& path, QStringList* problems);

    // The dialog's fields, by settings key, as typed: each value is checked, and what is wrong
    // names the field and why. The result is meant only when `problems` stays empty.
    // Every field of the form is a text; "allowedOrigins" holds one origin a line.
    enum class Reason { NotWholeNumber, OutOfRange, NotAbsoluteFolder, NotOrigin, NotServiceAddress };
    struct Problem {
        QString key;
        Reason reason;
        QString value;
        QString describe() const; // English, for the log
    };
    static HostSettings fromForm(const QMap<QString, QString>& fields, QList<Problem>* problems);
    // Lower and upper bound of a whole-number key as the dialog takes it (in the file, a port
    // below 0 also means no WebSocket).
    static QPair<qint64, qint64> rangeOf(const QString& key);
    // A web origin as a browser sends it: http or https, a host, an optional port and nothing
    // more (a trailing slash aside), or "null".
    static bool isOrigin(const QString& text);
    // An address the status reports may go to: https with a host, or http to this machine only
    // (localhost, a loopback address), since a report carries the platform token; no user, query
    // or fragment.
    static bool isServiceAddress(const QString& text);

    // Writes the settings to `path` atomically (a whole new file renamed over the old one), with
    // owner-only permissions (0600), every key from this value, keeping what the file held under
    // keys this struct does not carry. False with `error` when it cannot be written.
    bool write(const QString& path, QString* error) const;

    // The packet folder: "packetFolder", else the folder of an older "packetFile", else
    // `settingsFolder` (where the settings file is).
    QString packetFolderOr(const QString& settingsFolder) const;
};
