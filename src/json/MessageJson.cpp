#include "json/MessageJson.h"

#include "json/JsonHelper.h"
#include "json/MessageJsonBytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace MessageJson {

using Bytes::appendUtf8;

namespace {

bool isContinuation(unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

} // namespace

// ---- Reads and changes ----------------------------------------------------------------------

namespace {

bool sameName(const Value& key, Name name)
{
    if (key.GetStringLength() != name.length)
        return false;
    // Names are a few letters: a loop beats a call of memcmp.
    const char* text = key.GetString();
    for (size_t i = 0; i < name.length; ++i) {
        if (text[i] != name.text[i])
            return false;
    }
    return true;
}

} // namespace

const Value* find(const Value& object, Name name)
{
    for (auto it = object.MemberEnd(); it != object.MemberBegin();) {
        --it;
        if (sameName(it->name, name))
            return &it->value;
    }
    return nullptr;
}

Value* find(Value& object, Name name)
{
    return const_cast<Value*>(find(static_cast<const Value&>(object), name));
}

Value& member(Value& object, Name name, Allocator& allocator)
{
    if (Value* existing = find(object, name))
        return *existing;
    Value key(rapidjson::StringRef(name.text, rapidjson::SizeType(name.length)));
    Value null;
    object.AddMember(key, null, allocator);
    return (object.MemberEnd() - 1)->value;
}

int toInt(const Value& value, int defaultValue)
{
    int number = defaultValue;
    return value.IsNumber() && JsonHelper::numberToInt(value.GetDouble(), number) ? number : defaultValue;
}

int getInt(const Value& object, Name name, int defaultValue)
{
    const Value* value = find(object, name);
    return value ? toInt(*value, defaultValue) : defaultValue;
}

bool getBool(const Value& object, Name name, bool defaultValue)
{
    const Value* value = find(object, name);
    return value && value->IsBool() ? value->GetBool() : defaultValue;
}

bool isObject(const Value& object, Name name)
{
    const Value* value = find(object, name);
    return value && value->IsObject();
}

void set(Value& object, Name name, Value& value, Allocator& allocator)
{
    if (Value* existing = find(object, name)) {
        *existing = value;
        return;
    }
    Value key(rapidjson::StringRef(name.text, rapidjson::SizeType(name.length)));
    object.AddMember(key, value, allocator);
}

void remove(Value& object, Name name)
{
    for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
        if (sameName(it->name, name))
            it = object.EraseMember(it);
        else
            ++it;
    }
}

// ---- Key order ------------------------------------------------------------------------------

namespace {

// Walks a string as the UTF-16 code units of a QString that holds the same text.
struct Utf16Units {
    const unsigned char* p;
    const unsigned char* end;
    uint32_t low = 0; // the second unit of a pair, still to come

    bool next(uint32_t& unit)
    {
        if (low) {
            unit = low;
            low = 0;
            return true;
        }
        if (p >= end)
            return false;
        const unsigned char c = *p;
        uint32_t codePoint;
        if (c < 0x80) {
            codePoint = c;
            p += 1;
        } else if (c < 0xe0) {
            codePoint = (c & 0x1fu) << 6 | (p[1] & 0x3fu);
            p += 2;
        } else if (c < 0xf0) {
            codePoint = (c & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu);
            p += 3;
        } else {
            codePoint = (c & 0x07u) << 18 | (p[1] & 0x3fu) << 12 | (p[2] & 0x3fu) << 6 | (p[3] & 0x3fu);
            p += 4;
        }
        if (codePoint >= 0x10000) {
            unit = 0xd800 + ((codePoint - 0x10000) >> 10);
            low = 0xdc00 + ((codePoint - 0x10000) & 0x3ff);
        } else {
            unit = codePoint;
        }
        return true;
    }
};

} // namespace

namespace {

// Code points of a string in this file's form; a surrogate on its own reads as U+FFFD.
struct CodePoints {
    Utf16Units units;
    uint32_t pending = 0;
    bool hasPending = false;

    bool next(uint32_t& codePoint)
    {
        uint32_t unit;
        if (hasPending) {
            unit = pending;
            hasPending = false;
        } else if (!units.next(unit)) {
            return false;
        }
        if (unit >= 0xd800 && unit <= 0xdbff) {
            uint32_t low;
            if (units.next(low)) {
                if (low >= 0xdc00 && low <= 0xdfff) {
                    codePoint = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                    return true;
                }
                pending = low;
                hasPending = true;
            }
            codePoint = 0xfffd;
            return true;
        }
        codePoint = unit >= 0xdc00 && unit <= 0xdfff ? 0xfffd : unit;
        return true;
    }
};

// Compares two sequences of code units or code points; the shorter first when one begins the other.
template <typename Sequence>
int compareSequences(Sequence left, Sequence right)
{
    uint32_t l = 0, r = 0;
    while (true) {
        const bool hasLeft = left.next(l);
        const bool hasRight = right.next(r);
        if (!hasLeft || !hasRight)
            return int(hasLeft) - int(hasRight);
        if (l != r)
            return l < r ? -1 : 1;
    }
}

const unsigned char* bytes(const Value& string)
{
    return reinterpret_cast<const unsigned char*>(string.GetString());
}

} // namespace

int compareKeys(const Value& a, bool aAsWritten, const Value& b, bool bAsWritten)
{
    const unsigned char* pa = bytes(a);
    const unsigned char* pb = bytes(b);
    const size_t aLength = a.GetStringLength();
    const size_t bLength = b.GetStringLength();
    const size_t common = std::min(aLength, bLength);
    size_t at = 0;
    while (at < common && pa[at] == pb[at])
        ++at;
    if (at == common)
        return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
    if (pa[at] < 0x80 && pb[at] < 0x80)
        return pa[at] < pb[at] ? -1 : 1;
    if (aAsWritten && bAsWritten)
        return pa[at] < pb[at] ? -1 : 1; // UTF-8 bytes: code point order
    // Back to the start of the character both differ in (the same bytes before it).
    while (at > 0 && isContinuation(pa[at]))
        --at;
    if (!aAsWritten && !bAsWritten) {
        return compareSequences(Utf16Units {pa + at, pa + aLength}, Utf16Units {pb + at, pb + bLength});
    }
    // One of each: by code points. A surrogate on its own can only be in the one read with
    // escapes; in the other the same decoding reads every character as it is.
    return compareSequences(CodePoints {{pa + at, pa + aLength}}, CodePoints {{pb + at, pb + bLength}});
}

QString toQString(const Value& string)
{
    const char* text = string.GetString();
    const size_t length = string.GetStringLength();
    bool surrogate = false;
    for (size_t i = 0; i + 1 < length && !surrogate; ++i)
        surrogate = static_cast<unsigned char>(text[i]) == 0xed && static_cast<unsigned char>(text[i + 1]) >= 0xa0;
    // QString::fromUtf8 would also drop a byte order mark at the start, which a string read with
    // escapes keeps (those without had theirs dropped as they were read).
    if (!surrogate && !Bytes::startsWithMark(text, text + length))
        return QString::fromUtf8(text, int(length));
    QString out;
    out.reserve(int(length));
    Utf16Units units {reinterpret_cast<const unsigned char*>(text), reinterpret_cast<const unsigned char*>(text) + length};
    uint32_t unit = 0;
    while (units.next(unit))
        out.append(QChar(ushort(unit)));
    return out;
}

Value fromQString(const QString& text, Allocator& allocator)
{
    bool lone = false;
    const int size = text.size();
    for (int i = 0; i < size && !lone; ++i) {
        const ushort unit = text.at(i).unicode();
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < size && text.at(i + 1).unicode() >= 0xdc00
            && text.at(i + 1).unicode() <= 0xdfff)
            ++i;
        else if (unit >= 0xd800 && unit <= 0xdfff)
            lone = true;
    }
    if (!lone) {
        const QByteArray utf8 = text.toUtf8();
        return Value(utf8.constData(), rapidjson::SizeType(utf8.size()), allocator);
    }
    std::vector<char> out;
    for (int i = 0; i < size; ++i) {
        const uint32_t unit = text.at(i).unicode();
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < size && text.at(i + 1).unicode() >= 0xdc00
            && text.at(i + 1).unicode() <= 0xdfff) {
            appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (text.at(i + 1).unicode() - 0xdc00u));
            ++i;
        } else {
            appendUtf8(out, unit);
        }
    }
    return Value(out.data(), rapidjson::SizeType(out.size()), allocator);
}

} // namespace MessageJson
