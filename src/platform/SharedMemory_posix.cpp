/*
 * Reads a POSIX shared-memory object through a temporary read-only mapping; the text is copied out
 * before the view is unmapped.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedMemory {

ReadResult readText(const QString& name, QByteArray& text)
{
    text.clear();
    const QByteArray objectName = "/" + name.toUtf8();
    const int fd = shm_open(objectName.constData(), O_RDONLY, 0);
    if (fd < 0)
        return ReadResult::Missing;

    struct stat info {};
    // mmap rejects a zero length, so an empty object skips the mapping and gives Read with empty
    // text.
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        const size_t size = static_cast<size_t>(info.st_size);
        void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
            text = textUntilZero(static_cast<const char*>(view), size);
            munmap(view, size);
        }
    }
    close(fd);
    return ReadResult::Read;
}

} // namespace SharedMemory
