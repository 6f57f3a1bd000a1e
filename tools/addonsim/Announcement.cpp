/*
 * Publishes the port in a small named shared-memory object and removes it again. The object's name
 * is remembered only after a successful publish, and that name alone decides whether there is
 * anything to withdraw. Publishing again withdraws the earlier block first, so one instance holds
 * at most one.
 */
#include "Announcement.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

Announcement::~Announcement()
{
    withdraw();
}

bool Announcement::publish(const QByteArray& name, quint16 port, QString* error)
{
    withdraw();
    // At most 14 bytes, with port 65535, so zero bytes always follow the text within the block.
    const QByteArray text = "{\"Port\":" + QByteArray::number(port) + "}";
    const int fd = shm_open(name.constData(), O_CREAT | O_RDWR, 0600);
    if (fd < 0) {
        *error = QStringLiteral("shm_open %1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(std::strerror(errno)));
        return false;
    }
    // Shrinking first zeroes whatever a crashed earlier run left behind; the reader stops at the
    // first zero byte, so the padding must really be zeros.
    bool ok = ftruncate(fd, 0) == 0 && ftruncate(fd, BlockSize) == 0;
    if (ok) {
        void* view = mmap(nullptr, BlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            std::memcpy(view, text.constData(), size_t(text.size()));
            munmap(view, BlockSize);
        }
    }
    // Saved because close() may overwrite errno before the message is built.
    const int savedErrno = errno;
    close(fd);
    if (!ok) {
        *error = QStringLiteral("writing %1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(std::strerror(savedErrno)));
        shm_unlink(name.constData());
        return false;
    }
    objectName = name;
    return true;
}

void Announcement::withdraw()
{
    if (objectName.isEmpty())
        return;
    // Removes only the name; a reader that already has the block mapped keeps its view.
    shm_unlink(objectName.constData());
    objectName.clear();
}
