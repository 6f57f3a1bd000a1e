#include "platform/SharedMemory.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedMemory {

namespace {

// Read in steps, so that a large block with its text at the start costs little.
constexpr size_t ReadStep = 64 * 1024;

// What a non-regular file at the block's name is, in the words of the warning.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("a file of unknown type");
}

// Each name's last warning: a block that stays as it is is read every second (and by the plug-in's
// dock twice a second), and warned about once. Any thread.
struct Warnings {
    QMutex mutex;
    QHash<QString, QString> last;
};

Warnings& warnings()
{
    static Warnings instance;
    return instance;
}

ReadResult refuse(const QString& name, const QString& why)
{
    const QString text = QStringLiteral("PluginMgr::announcement %1 ignored: %2").arg(name, why);
    Warnings& all = warnings();
    QMutexLocker lock(&all.mutex);
    auto found = all.last.find(name);
    if (found == all.last.end() || found.value() != text) {
        all.last.insert(name, text);
        lock.unlock();
        qWarning().noquote() << text;
    }
    return ReadResult::Refused;
}

void forget(const QString& name)
{
    Warnings& all = warnings();
    QMutexLocker lock(&all.mutex);
    all.last.remove(name);
}

QString modeText(mode_t mode)
{
    return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

// Up to MaxTextSize bytes from the start of `fd`, stopping after the step with the first zero
// byte. A block that shrinks meanwhile only makes a read come back short.
QByteArray readBlock(int fd, size_t size)
{
    const size_t limit = std::min(size, MaxTextSize);
    QByteArray bytes(static_cast<int>(limit), Qt::Uninitialized);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = pread(fd, bytes.data() + got, std::min(limit - got, ReadStep), static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const bool zero = std::memchr(bytes.constData() + got, 0, static_cast<size_t>(n)) != nullptr;
        got += static_cast<size_t>(n);
        if (zero)
            break;
    }
    return textUntilZero(bytes.constData(), got);
}

} // namespace

ReadResult readText(const QString& name, QByteArray& text)
{
    text.clear();
    const QByteArray objectName = "/" + name.toUtf8();
    // Never waits (a FIFO at the name would block a plain open until someone writes to it), never
    // follows a link, and is not inherited by a child process.
    const int fd = shm_open(objectName.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            forget(name);
            return ReadResult::Missing;
        }
        if (error == ELOOP)
            return refuse(name, QStringLiteral("it is a symbolic link, not a shared-memory block"));
        return refuse(name, QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    }

    ReadResult result = ReadResult::Read;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        result = refuse(name, QStringLiteral("it cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    } else if (!S_ISREG(info.st_mode)) {
        result = refuse(name, QStringLiteral("it is %1, not a shared-memory block").arg(kindOf(info.st_mode)));
    } else if (info.st_uid != geteuid()) {
        // Anyone on the machine could otherwise pose as the add-on with a port of their own.
        result = refuse(name, QStringLiteral("it belongs to user %1, not to user %2 that this runs as")
                                  .arg(info.st_uid)
                                  .arg(geteuid()));
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        result = refuse(name, QStringLiteral("other users can write it (mode %1; 0600 or 0644 expected)").arg(modeText(info.st_mode)));
    } else {
        forget(name);
        if (info.st_size > 0)
            text = readBlock(fd, static_cast<size_t>(info.st_size));
    }
    close(fd);
    return result;
}

} // namespace SharedMemory
