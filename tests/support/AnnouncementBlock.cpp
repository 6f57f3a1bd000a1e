/*
 * Publishes bytes in POSIX shared memory: a write unlinks the old object, creates and sizes a new
 * one, and fills it through a temporary mapping. The object outlives that mapping and its
 * descriptor until remove() unlinks it. The written flag tells the destructor whether this
 * instance left one behind.
 */
#include "AnnouncementBlock.h"

#include <QAtomicInt>
#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

AnnouncementBlock::AnnouncementBlock() : AnnouncementBlock(privateName())
{
}

AnnouncementBlock::AnnouncementBlock(const QString& name) : blockName(name), objectName("/" + name.toUtf8())
{
}

QString AnnouncementBlock::privateName()
{
    static QAtomicInt count;
    return QStringLiteral("Zorva_hsoa-zorva.%1.%2").arg(QCoreApplication::applicationPid()).arg(count.fetchAndAddRelaxed(1) + 1);
}

AnnouncementBlock::~AnnouncementBlock()
{
    if (written)
        remove();
}

bool AnnouncementBlock::write(const QByteArray& bytes, QString* error)
{
    // A process still mapping the old object keeps its contents; the new bytes go into a fresh
    // one.
    remove();
    const auto failed = [&](const char* step) {
        if (error)
            *error = QStringLiteral("%1 %2: %3").arg(QLatin1String(step), blockName, QString::fromUtf8(std::strerror(errno)));
        return false;
    };
    const int fd = shm_open(objectName.constData(), O_CREAT | O_RDWR, 0600);
    if (fd < 0)
        return failed("shm_open");
    written = true;
    // mmap rejects length zero, so empty input becomes one zero byte.
    const size_t size = bytes.isEmpty() ? 1 : static_cast<size_t>(bytes.size());
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok) {
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            memset(view, 0, size);
            memcpy(view, bytes.constData(), static_cast<size_t>(bytes.size()));
            munmap(view, size);
        }
    }
    // close may change errno, which failed() reads for its message.
    const int savedErrno = errno;
    close(fd);
    if (!ok) {
        errno = savedErrno;
        failed("writing");
        remove();
        return false;
    }
    return true;
}

bool AnnouncementBlock::announcePort(int port, int size, QString* error)
{
    QByteArray bytes = QByteArrayLiteral("{\"Port\":") + QByteArray::number(port) + "}";
    // Port 5000 makes 13 bytes, so size 256 adds 243 zeros; longer text is never cut.
    if (bytes.size() < size)
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return write(bytes, error);
}

void AnnouncementBlock::remove()
{
    shm_unlink(objectName.constData());
    written = false;
}
