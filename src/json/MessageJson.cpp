#include "json/MessageJson.h"

#include "json/JsonHelper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace MessageJson {

namespace {

// One message's values fit here; a larger one takes further chunks, freed at the next message.
constexpr size_t PoolBytes = 256 * 1024;
// Qt's parser refuses objects and arrays nested deeper than this.
constexpr int NestingLimit = 1024;

constexpr double TwoTo53 = 9007199254740992.0;
constexpr double TwoTo64 = 18446744073709551616.0;

void appendUtf8(std::vector<char>& out, uint32_t codePoint)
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

bool isContinuation(unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

// Whether a byte of [begin, end) is beyond ASCII, eight at a time.
bool anyBeyondAscii(const char* begin, const char* end)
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

// The bytes a string is written with as they are: printable ASCII but the quote and backslash.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes Plain;

} // namespace

// Qt 5.15's grammar (qjsonparser.cpp), step for step, building the values in the pool.
struct Parser::Reader {
    const char* p;
    const char* end;
    Allocator& allocator;
    std::vector<char>& scratch;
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
        if (end - p >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0)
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
        while (token == '"') {
            Value key;
            if (!string(key))
                return false;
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
        return true;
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
            return string(out);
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

    // After the opening quote: the text up to the closing one, escapes decoded.
    bool string(Value& out)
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

    Reader reader {begin, finish, pool, escaped};
    if (!reader.document(document)) {
        document.SetNull();
        return false;
    }
    // The document's object is empty when its top level is an array.
    if (!document.IsObject())
        document.SetObject();
    return true;
}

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
    if (!surrogate)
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

// ---- Writing --------------------------------------------------------------------------------

char* formatNumber(char* p, double value)
{
    if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (magnitude == 0) { // -0 is written as 0
        *p = '0';
        return p + 1;
    }
    // Qt writes whole values below 2^64 with 'f' and all others with 'g', shortest digits both.
    const bool integral = magnitude < TwoTo64 && std::floor(magnitude) == magnitude;
    if (integral && magnitude <= TwoTo53) {
        // Exact as an integer, so its shortest digits are its decimal digits.
        if (negative)
            *p++ = '-';
        return std::to_chars(p, p + 20, static_cast<uint64_t>(magnitude)).ptr;
    }

    if (!integral && magnitude >= 1e-3 && magnitude < TwoTo53) {
        // A fraction from a thousandth up (the card fractions): Qt writes its shortest digits
        // with the point in place, which is also the shortest text std::to_chars picks there
        // (the exponent form is never shorter for these), laid out with the point in place.
        return std::to_chars(p, p + 32, value, std::chars_format::fixed).ptr;
    }

    // Shortest round-trip digits, as "d.ddde+XX".
    char sci[32];
    const char* sciEnd = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific).ptr;
    char digits[20];
    int digitCount = 0;
    const char* c = sci;
    for (; c != sciEnd && *c != 'e'; ++c) {
        if (*c != '.')
            digits[digitCount++] = *c;
    }
    int exponent = 0;
    std::from_chars(c + 1 + (c[1] == '+'), sciEnd, exponent);
    const int decpt = exponent + 1; // digits d1 d2 ... stand for 0.d1d2... * 10^decpt

    bool decimal;
    if (integral) {
        decimal = true;
    } else {
        // 'g' takes the exponent form when it is shorter: it adds 'e', a sign and two digits,
        // and a number of several digits without fraction drops the point the exponent form has.
        int bias = 4;
        if (digitCount <= decpt && digitCount > 1)
            ++bias;
        if (decpt <= 0)
            decimal = 1 - decpt <= bias;
        else if (decpt <= digitCount)
            decimal = true;
        else
            decimal = decpt <= digitCount + bias;
    }

    if (negative)
        *p++ = '-';
    if (decimal) {
        if (decpt <= 0) {
            *p++ = '0';
            *p++ = '.';
            std::memset(p, '0', size_t(-decpt));
            p += -decpt;
            std::memcpy(p, digits, size_t(digitCount));
            return p + digitCount;
        }
        if (decpt < digitCount) {
            std::memcpy(p, digits, size_t(decpt));
            p += decpt;
            *p++ = '.';
            std::memcpy(p, digits + decpt, size_t(digitCount - decpt));
            return p + (digitCount - decpt);
        }
        std::memcpy(p, digits, size_t(digitCount));
        p += digitCount;
        std::memset(p, '0', size_t(decpt - digitCount));
        return p + (decpt - digitCount);
    }
    *p++ = digits[0];
    if (digitCount > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, size_t(digitCount - 1));
        p += digitCount - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int absExponent = exponent < 0 ? -exponent : exponent;
    if (absExponent < 10)
        *p++ = '0';
    return std::to_chars(p, p + 3, absExponent).ptr;
}

void Writer::write(const Value& value, QByteArray& out, const Parser* source)
{
    this->source = source;
    buffer = &out;
    if (out.capacity() < 4096)
        out.reserve(4096);
    out.resize(out.capacity());
    at = out.data();
    end = at + out.size();
    writeValue(value);
    out.resize(int(at - out.constData()));
    buffer = nullptr;
    this->source = nullptr;
}

void Writer::grow(size_t bytes)
{
    const int used = int(at - buffer->constData());
    const int wanted = std::max<int>(buffer->size() * 2, used + int(bytes));
    buffer->resize(wanted);
    at = buffer->data() + used;
    end = buffer->data() + buffer->size();
}

void Writer::writeValue(const Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kNullType:
        reserve(4);
        std::memcpy(at, "null", 4);
        at += 4;
        break;
    case rapidjson::kFalseType:
        reserve(5);
        std::memcpy(at, "false", 5);
        at += 5;
        break;
    case rapidjson::kTrueType:
        reserve(4);
        std::memcpy(at, "true", 4);
        at += 4;
        break;
    case rapidjson::kStringType:
        writeString(value.GetString(), value.GetStringLength());
        break;
    case rapidjson::kNumberType:
        // Qt writes every number as its double, integers beyond 2^53 included.
        writeNumber(value.GetDouble());
        break;
    case rapidjson::kArrayType: {
        reserve(1);
        *at++ = '[';
        bool first = true;
        for (const Value& element : value.GetArray()) {
            if (!first) {
                reserve(1);
                *at++ = ',';
            }
            first = false;
            writeValue(element);
        }
        reserve(1);
        *at++ = ']';
        break;
    }
    case rapidjson::kObjectType:
        writeObject(value);
        break;
    }
}

void Writer::writeObject(const Value& object)
{
    // This object's members are sorted at the end of the shared list, which nested objects use
    // beyond them while they are written.
    const size_t base = members.size();
    // Without bytes beyond ASCII in the text, every key beyond ASCII was read with escapes, and
    // the keys added since are ASCII: one form for all.
    const bool mixed = source && source->readBeyondAscii();
    bool escapedBeyondAscii = false;
    bool writtenBeyondAscii = false;
    members.resize(base + object.MemberCount());
    Key* key = members.data() + base;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it, ++key) {
        key->member = &*it;
        key->asWritten = false;
        if (!mixed)
            continue;
        key->asWritten = source->readAsWritten(it->name);
        const Value& name = it->name;
        if (anyBeyondAscii(name.GetString(), name.GetString() + name.GetStringLength()))
            (key->asWritten ? writtenBeyondAscii : escapedBeyondAscii) = true;
    }
    const auto compare = [](const Key& a, const Key& b) {
        // Most keys differ in their first letter.
        const Value& x = a.member->name;
        const Value& y = b.member->name;
        if (x.GetStringLength() && y.GetStringLength()) {
            const auto cx = static_cast<unsigned char>(x.GetString()[0]);
            const auto cy = static_cast<unsigned char>(y.GetString()[0]);
            if (cx != cy && cx < 0x80 && cy < 0x80)
                return cx < cy ? -1 : 1;
        }
        return compareKeys(x, a.asWritten, y, b.asWritten);
    };
    const auto less = [&compare](const Key& a, const Key& b) { return compare(a, b) < 0; };
    const auto begin = members.begin() + std::ptrdiff_t(base);
    if (escapedBeyondAscii && writtenBeyondAscii) {
        // Keys of both forms beyond ASCII: Qt's order is not a strict one there, so its own
        // algorithm (std::stable_sort) decides.
        std::stable_sort(begin, members.end(), less);
    } else {
        // A strict order, in which every stable sort agrees; members are few, and an insertion
        // sort keeps equal names in their order.
        for (auto it = begin + (begin == members.end() ? 0 : 1); it < members.end(); ++it) {
            const Key key = *it;
            auto hole = it;
            while (hole != begin && less(key, *(hole - 1))) {
                *hole = *(hole - 1);
                --hole;
            }
            *hole = key;
        }
    }
    // Of equal names the last is kept, as std::unique keeps them walking backwards (each
    // compared with the last one kept).
    // With one form for all, equal names are equal bytes.
    const auto equal = [&](const Key& a, const Key& b) {
        if (mixed)
            return compare(a, b) == 0;
        const Value& x = a.member->name;
        const Value& y = b.member->name;
        const size_t length = x.GetStringLength();
        if (length != y.GetStringLength())
            return false;
        const char* xs = x.GetString();
        const char* ys = y.GetString();
        for (size_t i = 0; i < length; ++i) {
            if (xs[i] != ys[i])
                return false;
        }
        return true;
    };
    size_t kept = members.size();
    for (size_t i = members.size(); i-- > base;) {
        if (kept != members.size() && equal(members[kept], members[i]))
            members[i].member = nullptr;
        else
            kept = i;
    }

    reserve(1);
    *at++ = '{';
    bool first = true;
    const size_t count = members.size() - base;
    for (size_t i = 0; i < count; ++i) {
        const Value::Member* member = members[base + i].member;
        if (!member)
            continue;
        if (!first) {
            reserve(1);
            *at++ = ',';
        }
        first = false;
        writeString(member->name.GetString(), member->name.GetStringLength());
        reserve(1);
        *at++ = ':';
        writeValue(member->value);
    }
    reserve(1);
    *at++ = '}';
    members.resize(base);
}

void Writer::writeString(const char* text, size_t length)
{
    // At most six bytes for one byte of text (a control character as \u00xx).
    reserve(2 + 6 * length);
    static const char hex[] = "0123456789abcdef";
    *at++ = '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto* const stop = s + length;
    while (s != stop) {
        // Runs of plain bytes, a word at a time while a whole word is left.
        while (stop - s >= 8) {
            uint64_t word;
            std::memcpy(&word, s, sizeof word);
            if ((word & Highs) | hasBelowSpace(word) | hasByte(word, '"') | hasByte(word, '\\'))
                break;
            std::memcpy(at, &word, sizeof word);
            at += 8;
            s += 8;
        }
        while (s != stop && Plain.plain[*s])
            *at++ = char(*s++);
        if (s == stop)
            break;
        const unsigned char c = *s;
        if (c < 0x80) {
            *at++ = '\\';
            switch (c) {
            case '"': *at++ = '"'; break;
            case '\\': *at++ = '\\'; break;
            case '\b': *at++ = 'b'; break;
            case '\f': *at++ = 'f'; break;
            case '\n': *at++ = 'n'; break;
            case '\r': *at++ = 'r'; break;
            case '\t': *at++ = 't'; break;
            default:
                *at++ = 'u';
                *at++ = '0';
                *at++ = '0';
                *at++ = hex[c >> 4];
                *at++ = hex[c & 0xf];
                break;
            }
            ++s;
            continue;
        }
        const int n = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        if (n == 3 && c == 0xed && s[1] >= 0xa0) {
            // A surrogate on its own: Qt's writer escapes it.
            const uint32_t unit = (c & 0x0fu) << 12 | (s[1] & 0x3fu) << 6 | (s[2] & 0x3fu);
            *at++ = '\\';
            *at++ = 'u';
            *at++ = hex[(unit >> 12) & 0xf];
            *at++ = hex[(unit >> 8) & 0xf];
            *at++ = hex[(unit >> 4) & 0xf];
            *at++ = hex[unit & 0xf];
        } else {
            std::memcpy(at, s, size_t(n));
            at += n;
        }
        s += n;
    }
    *at++ = '"';
}

void Writer::writeNumber(double number)
{
    reserve(32);
    at = formatNumber(at, number);
}

} // namespace MessageJson
