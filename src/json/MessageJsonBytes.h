#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Byte-level steps that the message parser, the writer and the string conversions share. Plain
// functions; no state.
namespace MessageJson::Bytes {

inline void appendUtf8(std::vector<char>& out, uint32_t codePoint)
{
    // Surrogates given alone are kept in the three-byte form, like any other code unit.
    if (codePoint < 0x80) {
        out.push_back(char(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(char(0xc0 | (codePoint >> 6)));
        out.push_back(char(0x80 | (codePoint & 0x3f)));
    } else if (codePoint < 0x10000) {
        out.push_back(char(0xe0 | (codePoint >> 12)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back(char(0x80 | (codePoint & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (codePoint >> 18)));
        out.push_back(char(0x80 | ((codePoint >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back(char(0x80 | (codePoint & 0x3f)));
    }
}

// Whether [begin, end) starts with a byte order mark (U+FEFF in UTF-8).
inline bool startsWithMark(const char* begin, const char* end)
{
    return end - begin >= 3 && std::memcmp(begin, "\xef\xbb\xbf", 3) == 0;
}

// Whether a byte of [begin, end) is beyond ASCII, eight at a time.
inline bool anyBeyondAscii(const char* begin, const char* end)
{
    const char* p = begin;
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ull)
            return true;
    }
    for (; p != end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return true;
    }
    return false;
}

// Eight bytes at a time: whether a word holds a byte equal to `byte`, or below 0x20 (SWAR).
constexpr uint64_t Ones = 0x0101010101010101ull;
constexpr uint64_t Highs = 0x8080808080808080ull;
inline uint64_t hasByte(uint64_t word, unsigned char byte)
{
    const uint64_t x = word ^ (Ones * byte);
    return (x - Ones) & ~x & Highs;
}
inline uint64_t hasBelowSpace(uint64_t word)
{
    return (word - Ones * 0x20) & ~word & Highs;
}

} // namespace MessageJson::Bytes
