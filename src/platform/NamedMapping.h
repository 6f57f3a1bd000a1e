#pragma once

#include <string>

// Windows named shared memory, read only and without Qt: the whole of the platform side of
// discovery, so that it can be built with MinGW and run (under Wine, too) on its own.
namespace NamedMapping {

enum class Result {
    Missing, // no mapping of that name
    Read,    // `text` holds the content (empty when the view could not be made or read)
};

// Opens the existing mapping `name` (FILE_MAP_ALL_ACCESS, not inheritable), views it whole and
// copies its text: from the first byte up to the first zero byte, never past the end of the
// committed view nor past BlockText::MaxSize. Keeps nothing open.
Result readText(const wchar_t* name, std::string& text);

} // namespace NamedMapping
