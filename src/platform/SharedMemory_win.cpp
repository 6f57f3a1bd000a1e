#include "platform/SharedMemory.h"

#include <windows.h>

namespace SharedMemory {

ReadResult readText(const QString& name, QByteArray& text)
{
    text.clear();
    const std::wstring wideName = name.toStdWString();
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wideName.c_str());
    if (!mapping)
        return ReadResult::Missing;

    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view) {
        // The view's size bounds the read: a block without a zero byte ends at the view's end.
        // Only committed pages can be read; a view of reserved pages gives an empty text.
        MEMORY_BASIC_INFORMATION region {};
        if (VirtualQuery(view, &region, sizeof(region)) != 0 && region.State == MEM_COMMIT)
            text = textUntilZero(static_cast<const char*>(view), region.RegionSize);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return ReadResult::Read;
}

} // namespace SharedMemory
