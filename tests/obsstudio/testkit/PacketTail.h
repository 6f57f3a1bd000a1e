#pragma once

#include <QList>
#include <QString>

// The game packets the host's push module has appended to the session's packet file (the newest
// in a folder) since the last look, by type, deck codes left out: they also follow the add-on's
// capture rather than a message, and the deck's message changes nothing in the game's picture.
// Whoever follows the game with it moves one message on for each. Any one thread.
class PacketTail {
public:
    explicit PacketTail(const QString& folder = QString()) : folder(folder) {}
    void setFolder(const QString& path) { folder = path; }

    // The types of the packets completed since the last call. `restarted` is set when a new
    // session's file appeared (the host started again) and the list starts from its beginning.
    QList<quint8> newTypes(bool* restarted);

private:
    QString folder;
    QString path; // the session file being read
    qint64 readUpTo = 0;
};
