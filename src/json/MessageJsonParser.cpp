#include "json/MessageJsonParser.h"

#include "json/JsonHelper.h"
#include "json/MessageJsonBytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace MessageJson {

using Bytes::anyBeyondAscii;
using Bytes::appendUtf8;
using Bytes::hasByte;

namespace {

// One message's values fit here; a larger one takes further chunks, freed at the next message.
constexpr size_t PoolBytes = 256 * 1024;
// Qt's parser refuses objects and arrays nested deeper than this.
constexpr int NestingLimit = 1024;
// std::sort sorts this many elements by insertion, as a stable sort would (libstdc++ up to 16,
// MSVC's up to 32).
constexpr rapidjson::SizeType InsertionSortLimit = 16;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Qt 5.15's grammar (qjsonparser.cpp), step for step, building the values in the pool.
struct Parser::Reader {
    const char* p;
    const char* end;
    Allocator& allocator;
    std::vector<char>& scratch;
    // Where the text had bytes beyond ASCII: the keys read with escapes, for Parser::readName.
    std::vector<const char*>* escapedKeys;
    // The names of the objects put in Qt's order for keys of both forms (Parser::keptInQtOrder).
    std::vector<const char*>* qtOrderedNames;
    const char* textBegin = p;
    int depth = 0;

    // Space, tab, line feed and carriage return; false at the end of the text.
    bool eatSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        return p < end;
    }

    bool document(Value& out)
    {
        if (Bytes::startsWithMark(p, end))
            p += 3; // a byte order mark
        if (!eatSpace())
            return false;
        const char token = *p++;
        bool ok;
        if (token == '{')
            ok = object(out);
        else if (token == '[')
            ok = array(out);
        else
            return false;
        if (!ok)
            return false;
        eatSpace();
        return p >= end;
    }

    // After '{'.
    bool object(Value& out)
    {
        if (++depth > NestingLimit)
            return false;
        out.SetObject();
        if (!eatSpace())
            return false;
        char token = *p++;
        // A key beyond ASCII read with escapes, in a text with raw bytes beyond ASCII: the object
        // may mix Qt's two forms of keys beyond ASCII (see sortAsQt).
        bool escapedBeyondAscii = false;
        while (token == '"') {
            Value key;
            const char* keyStart = p;
            if (!string(key))
                return false;
            if (escapedKeys && key.GetString() != keyStart) {
                // Kept in the pool rather than inside the value, so that the key's bytes stay
                // where they are when its member moves.
                const size_t length = key.GetStringLength();
                char* copy = static_cast<char*>(allocator.Malloc(length ? length : 1));
                std::memcpy(copy, key.GetString(), length);
                key.SetString(rapidjson::StringRef(copy, rapidjson::SizeType(length)));
                escapedKeys->push_back(copy);
                escapedBeyondAscii = escapedBeyondAscii || anyBeyondAscii(copy, copy + length);
            }
            if (!eatSpace() || *p++ != ':')
                return false;
            if (!eatSpace())
                return false;
            Value member;
            if (!value(member))
                return false;
            out.AddMember(key, member, allocator);
            if (!eatSpace())
                return false;
            token = *p++;
            if (token != ',')
                break;
            if (!eatSpace())
                return false;
            token = *p++;
            if (token == '}')
                return false;
        }
        if (token != '}')
            return false;
        --depth;
        if (escapedBeyondAscii || out.MemberCount() > InsertionSortLimit) {
            // Keys of both forms beyond ASCII need a raw key beyond ASCII too.
            bool bothForms = false;
            for (auto it = out.MemberBegin(); escapedBeyondAscii && !bothForms && it != out.MemberEnd(); ++it) {
                const char* text = it->name.GetString();
                bothForms = text >= textBegin && text < end && anyBeyondAscii(text, text + it->name.GetStringLength());
            }
            if (bothForms || out.MemberCount() > InsertionSortLimit)
                sortAsQt(out, bothForms);
        }
        return true;
    }

    // Qt 5.15's parser sorts an object's members as it reads the object (qjsonparser.cpp:
    // std::sort with its order of keys, then std::unique from the back, which keeps the last of a
    // run of equal names), and QJsonObject places every member added later by binary search among
    // them. Where the writer's own sort cannot come to the same order, the object is put in Qt's
    // here, with the same steps: where keys beyond ASCII of both forms meet (Qt's order is then not
    // a strict one, and the outcome depends on which elements the steps compare; the writer then
    // places the members added since as QJsonObject does), and where there are more members than
    // std::sort sorts by insertion (beyond that it is not stable, so which of two equal names
    // survives is its choice).
    void sortAsQt(Value& object, bool bothForms)
    {
        struct Key {
            Value::Member* member;
            bool asWritten;
            // -1 and 1: the bounds below and above the members, for std::sort (see below).
            int bound;
        };
        std::vector<Key> keys;
        keys.reserve(object.MemberCount() + 2);
        keys.push_back({nullptr, false, -1});
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
            const char* text = it->name.GetString();
            const bool written = !std::less<const char*>()(text, textBegin) && std::less<const char*>()(text, end);
            keys.push_back({&*it, written, 0});
        }
        keys.push_back({nullptr, false, 1});
        const auto compare = [](const Key& a, const Key& b) {
            if (a.bound || b.bound)
                return a.bound - b.bound;
            return compareKeys(a.member->name, a.asWritten, b.member->name, b.asWritten);
        };
        // Beyond 16 elements std::sort partitions without looking at the range's ends: with an
        // order that is not a strict one a scan may run past them, in Qt as here. Qt then reads
        // what lies beside its elements (its outcome is undefined); here the scan stops at a bound
        // that sorts below or above every member, and whenever Qt's own run stays inside its
        // elements, the bounds are never met and the outcome is Qt's.
        const auto from = keys.begin() + 1;
        const auto to = keys.end() - 1;
        std::sort(from, to, [&compare](const Key& a, const Key& b) { return compare(a, b) < 0; });
        const auto kept = std::unique(std::make_reverse_iterator(to), std::make_reverse_iterator(from),
                                      [&compare](const Key& a, const Key& b) { return compare(a, b) == 0; });
        const auto first = kept.base(); // the members kept run from here to the end
        bool moved = first != from;
        for (auto it = first; it != to && !moved; ++it)
            moved = it->member != &object.MemberBegin()[it - first];
        if (bothForms) {
            for (auto it = first; it != to; ++it)
                qtOrderedNames->push_back(it->member->name.GetString());
        }
        if (!moved)
            return;
        Value sorted(rapidjson::kObjectType);
        for (auto it = first; it != to; ++it)
            sorted.AddMember(it->member->name, it->member->value, allocator);
        object.Swap(sorted);
    }

    // After '['.
    bool array(Value& out)
    {
        if (++depth > NestingLimit)
            return false;
        out.SetArray();
        if (!eatSpace())
            return false;
        if (*p == ']') {
            ++p;
        } else {
            while (true) {
                if (!eatSpace())
                    return false;
                Value element;
                if (!value(element))
                    return false;
                out.PushBack(element, allocator);
                if (!eatSpace())
                    return false;
                const char token = *p++;
                if (token == ']')
                    break;
                if (token != ',')
                    return false;
            }
        }
        --depth;
        return true;
    }

    bool literal(const char* rest, size_t length)
    {
        if (size_t(end - p) < length || std::memcmp(p, rest, length) != 0)
            return false;
        p += length;
        return true;
    }

    // At a value (spaces eaten, not at the end).
    bool value(Value& out)
    {
        switch (*p++) {
        case 'n':
            return literal("ull", 3); // out is null
        case 't':
            out.SetBool(true);
            return literal("rue", 3);
        case 'f':
            out.SetBool(false);
            return literal("alse", 4);
        case '"':
            return string(out, true);
        case '[':
            return array(out);
        case '{':
            return object(out);
        case ',':
        case ']':
        case '}':
            return false;
        default:
            --p;
            return number(out);
        }
    }

    // [-] (0 | digits) [. digits] [(e|E) [+|-] digits], every digit run possibly empty, then the
    // conversions Qt applies: a whole 64-bit integer when there is no fraction or exponent and it
    // fits; otherwise a double, refused when it overflows or underflows to zero.
    bool number(Value& out)
    {
        const char* start = p;
        bool isInt = true;
        if (p < end && *p == '-')
            ++p;
        if (p < end && *p == '0') {
            ++p;
        } else {
            while (p < end && isDigit(*p))
                ++p;
        }
        const char* mantissaEnd = p;
        if (p < end && *p == '.') {
            isInt = false;
            ++p;
            while (p < end && isDigit(*p))
                ++p;
            mantissaEnd = p;
        }
        bool exponentDigits = true;
        if (p < end && (*p == 'e' || *p == 'E')) {
            isInt = false;
            ++p;
            if (p < end && (*p == '-' || *p == '+'))
                ++p;
            const char* digits = p;
            while (p < end && isDigit(*p))
                ++p;
            exponentDigits = p != digits;
        }
        if (p >= end)
            return false;

        if (isInt && p - start <= 18 && p != start && !(p - start == 1 && *start == '-')) {
            // Up to 18 characters the number fits 64 bits whatever its digits.
            const bool negative = *start == '-';
            int64_t integer = 0;
            for (const char* c = start + negative; c != p; ++c)
                integer = integer * 10 + (*c - '0');
            out.SetInt64(negative ? -integer : integer);
            return true;
        }
        if (isInt) {
            int64_t integer = 0;
            const auto result = std::from_chars(start, p, integer);
            if (result.ec == std::errc() && result.ptr == p) {
                out.SetInt64(integer);
                return true;
            }
        }
        // Qt's conversion (double-conversion's grammar) needs a digit in the mantissa and one in
        // the exponent when there is one.
        bool mantissaDigit = false;
        for (const char* c = start; c != mantissaEnd; ++c)
            mantissaDigit = mantissaDigit || isDigit(*c);
        if (!mantissaDigit || !exponentDigits)
            return false;
        double number = 0;
        const auto result = std::from_chars(start, p, number);
        // Out of range both ways: an overflow is refused, and so is a number of non-zero digits
        // that comes out as zero.
        if (result.ec != std::errc() || result.ptr != p || !std::isfinite(number))
            return false;
        out.SetDouble(number);
        return true;
    }

    // After the opening quote: the text up to the closing one, escapes decoded. Qt keeps a string
    // without escapes as its UTF-8 and decodes it when it is read, which drops one byte order mark
    // at its start: with `readAsValue` that mark is dropped here. A key keeps it, since Qt orders
    // and finds keys by those bytes; the writer drops it.
    bool string(Value& out, bool readAsValue = false)
    {
        const char* start = p;
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (hasByte(word, '"') | hasByte(word, '\\'))
                break;
            p += 8;
        }
        while (p < end && *p != '"' && *p != '\\')
            ++p;
        if (p >= end)
            return false;
        if (*p == '"') {
            ++p;
            if (p >= end)
                return false;
            if (readAsValue && Bytes::startsWithMark(start, p - 1))
                start += 3;
            out.SetString(rapidjson::StringRef(start, rapidjson::SizeType(p - 1 - start)));
            return true;
        }

        scratch.assign(start, p);
        uint32_t pendingHigh = 0; // an escaped high surrogate waiting for its low one
        const auto flushPending = [&] {
            if (pendingHigh) {
                appendUtf8(scratch, pendingHigh);
                pendingHigh = 0;
            }
        };
        while (p < end && *p != '"') {
            if (*p != '\\') {
                flushPending();
                scratch.push_back(*p++);
                continue;
            }
            ++p;
            if (p >= end)
                return false;
            const char escaped = *p++;
            uint32_t unit;
            switch (escaped) {
            case 'b': unit = 0x8; break;
            case 'f': unit = 0xc; break;
            case 'n': unit = 0xa; break;
            case 'r': unit = 0xd; break;
            case 't': unit = 0x9; break;
            case 'u': {
                if (end - p < 4)
                    return false;
                unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexDigit(p[i]);
                    if (digit < 0)
                        return false;
                    unit = unit << 4 | uint32_t(digit);
                }
                p += 4;
                break;
            }
            default:
                // Any other escaped character stands for itself; a byte beyond ASCII there leaves
                // its sequence's continuation bytes on their own, which Qt refuses.
                if (static_cast<unsigned char>(escaped) >= 0x80)
                    return false;
                unit = uint32_t(static_cast<unsigned char>(escaped));
                break;
            }
            if (pendingHigh && unit >= 0xdc00 && unit <= 0xdfff) {
                appendUtf8(scratch, 0x10000 + ((pendingHigh - 0xd800) << 10) + (unit - 0xdc00));
                pendingHigh = 0;
                continue;
            }
            flushPending();
            if (unit >= 0xd800 && unit <= 0xdbff)
                pendingHigh = unit;
            else
                appendUtf8(scratch, unit);
        }
        flushPending();
        if (p >= end)
            return false;
        ++p;
        if (p >= end)
            return false;
        out.SetString(scratch.data(), rapidjson::SizeType(scratch.size()), allocator);
        return true;
    }
};

Parser::Parser()
    : poolBuffer(new char[PoolBytes]), pool(poolBuffer.get(), PoolBytes)
{
    escaped.reserve(256);
}

Parser::~Parser() = default;

bool Parser::parse(const char* text, size_t length)
{
    // The values of the message before are dropped with the pool's content (a pool never frees
    // single values); the buffer for escaped strings keeps its capacity.
    document.SetNull();
    pool.Clear();
    begin = finish = nullptr;
    beyondAscii = false;
    if (length == 0 || length > size_t(INT32_MAX))
        return false;

    begin = text;
    finish = text + length;
    beyondAscii = anyBeyondAscii(begin, finish);
    if (beyondAscii) {
        decoded = JsonHelper::textForParsing(QByteArray::fromRawData(text, int(length)));
        begin = decoded.constData();
        finish = begin + decoded.size();
    }

    escapedKeys.clear();
    escapedKeysSorted = false;
    qtOrderedNames.clear();
    qtOrderedNamesSorted = false;
    Reader reader {begin, finish, pool, escaped, beyondAscii ? &escapedKeys : nullptr, &qtOrderedNames};
    if (!reader.document(document)) {
        document.SetNull();
        return false;
    }
    // The document's object is empty when its top level is an array.
    if (!document.IsObject())
        document.SetObject();
    return true;
}

bool Parser::keptInQtOrder(const Value& object) const
{
    if (qtOrderedNames.empty() || object.MemberCount() == 0)
        return false;
    if (!qtOrderedNamesSorted) {
        std::sort(qtOrderedNames.begin(), qtOrderedNames.end(), std::less<const char*>());
        qtOrderedNamesSorted = true;
    }
    // Each name read has bytes of its own; the members added since have none of these.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (std::binary_search(qtOrderedNames.begin(), qtOrderedNames.end(), it->name.GetString(),
                               std::less<const char*>()))
            return true;
    }
    return false;
}

bool Parser::readName(const Value& name) const
{
    if (readAsWritten(name))
        return true;
    if (!escapedKeysSorted) {
        std::sort(escapedKeys.begin(), escapedKeys.end(), std::less<const char*>());
        escapedKeysSorted = true;
    }
    return std::binary_search(escapedKeys.begin(), escapedKeys.end(), name.GetString(), std::less<const char*>());
}

} // namespace MessageJson
