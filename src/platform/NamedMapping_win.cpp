#include "platform/NamedMapping.h"

#include "platform/BlockText.h"

#include <windows.h>

namespace NamedMapping {

Result readText(const wchar_t* name, std::string& text)
{
    text.clear();
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping)
        return Result::Missing;

    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view) {
        // The view's size bounds the read: a block without a zero byte ends at the view's end.
        // Only committed pages can be read; a view of reserved pages gives an empty text.
        MEMORY_BASIC_INFORMATION region {};
        if (VirtualQuery(view, &region, sizeof(region)) != 0 && region.State == MEM_COMMIT) {
            const char* bytes = static_cast<const char*>(view);
            text.assign(bytes, BlockText::length(bytes, region.RegionSize));
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return Result::Read;
}

} // namespace NamedMapping
