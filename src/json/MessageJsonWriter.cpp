#include "json/MessageJsonWriter.h"

#include "json/MessageJsonBytes.h"
#include "json/MessageJsonParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace MessageJson {

using Bytes::anyBeyondAscii;
using Bytes::hasBelowSpace;
using Bytes::Highs;
using Bytes::hasByte;

namespace {

constexpr double TwoTo53 = 9007199254740992.0;
constexpr double TwoTo64 = 18446744073709551616.0;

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
