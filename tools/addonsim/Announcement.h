#pragma once

#include <QByteArray>
#include <QString>

// The add-on's port announcement: a POSIX shared-memory object (the Linux counterpart of the
// named mapping the module opens on Windows) holding {"Port":N} and zero bytes after it.
// Owned by the main thread; the block is removed when the object goes away.
class Announcement {
public:
    Announcement() = default;
    ~Announcement();
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

    // Creates (or takes over a stale) block `name` (with its leading "/") and writes the port.
    bool publish(const QByteArray& name, quint16 port, QString* error);
    // shm_unlink; safe to call twice.
    void withdraw();
    bool published() const { return !objectName.isEmpty(); }

    static constexpr int BlockSize = 256;

private:
    QByteArray objectName;
};
