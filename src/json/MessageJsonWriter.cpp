#include "json/MessageJsonWriter.h"

#include "json/MessageJsonBytes.h"
#include "json/MessageJsonParser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace MessageJson {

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

// "00" to "99", two digits a pair.
struct DigitPairs {
    char pairs[200] = {};
    constexpr DigitPairs()
    {
        for (int i = 0; i < 100; ++i) {
            pairs[2 * i] = char('0' + i / 10);
            pairs[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr DigitPairs Pairs;

void twoDigits(char* p, uint32_t n)
{
    std::memcpy(p, Pairs.pairs + 2 * n, 2);
}

// The decimal digits of `n`, no leading zeros; returns the end.
char* shortDigits(char* p, uint32_t n)
{
    int count = 1;
    for (uint32_t bound = 10; count < 10 && n >= bound; bound *= 10)
        ++count;
    char* end = p + count;
    char* at = end;
    while (n >= 100) {
        at -= 2;
        twoDigits(at, n % 100);
        n /= 100;
    }
    if (n >= 10)
        twoDigits(at - 2, n);
    else
        at[-1] = char('0' + n);
    return end;
}

// Eight digits of `n` (below 10^8), leading zeros included.
void eightDigits(char* p, uint32_t n)
{
    const uint32_t high = n / 10000;
    const uint32_t low = n % 10000;
    twoDigits(p, high / 100);
    twoDigits(p + 2, high % 100);
    twoDigits(p + 4, low / 100);
    twoDigits(p + 6, low % 100);
}

// The decimal digits of `n`, no leading zeros; returns the end.
char* decimalDigits(char* p, uint64_t n)
{
    constexpr uint64_t TenTo8 = 100000000;
    if (n < TenTo8)
        return shortDigits(p, uint32_t(n));
    const uint64_t high = n / TenTo8;
    const auto low = uint32_t(n - high * TenTo8);
    if (high < TenTo8) {
        p = shortDigits(p, uint32_t(high));
    } else {
        const uint64_t top = high / TenTo8;
        p = shortDigits(p, uint32_t(top));
        eightDigits(p, uint32_t(high - top * TenTo8));
        p += 8;
    }
    eightDigits(p, low);
    return p + 8;
}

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
    if (negative)
        *p++ = '-';
    if (integral && magnitude <= TwoTo53) {
        // Exact as an integer, so its shortest digits are its decimal digits.
        return decimalDigits(p, static_cast<uint64_t>(magnitude));
    }

    // The shortest digits that read back as the same double, the nearest of them to it when
    // several are as short (Dragonbox; what Qt's shortest mode gives): digits d1 d2 ... dn with
    // trailing zeros removed stand for 0.d1d2...dn * 10^decpt.
    const auto shortest = fmt::detail::dragonbox::to_decimal(magnitude);
    char digits[20];
    const int digitCount = int(decimalDigits(digits, shortest.significand) - digits);
    const int decpt = digitCount + shortest.exponent;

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
    const int exponent = decpt - 1;
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int absExponent = exponent < 0 ? -exponent : exponent;
    if (absExponent < 10)
        *p++ = '0';
    return shortDigits(p, uint32_t(absExponent));
}

void Writer::write(const Value& value, QByteArray& out, const Parser* source)
{
    this->source = source;
    buffer = &out;
    used = 0;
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
    // This object's members are sorted at the end of the shared list's part in use, which nested
    // objects use beyond them while they are written. The list only grows, keeping its entries
    // for the next objects; a nested object may move it, so it is reached by index meanwhile.
    const size_t base = used;
    const size_t past = base + object.MemberCount();
    if (members.size() < past)
        members.resize(past);
    used = past;
    // Without bytes beyond ASCII in the text, every key beyond ASCII was read with escapes, and
    // the keys added since are ASCII: one form for all.
    const bool mixed = source && source->readBeyondAscii();
    Key* key = members.data() + base;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it, ++key) {
        key->member = &*it;
        key->asWritten = mixed && source->readAsWritten(it->name);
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
    Key* const begin = members.data() + base;
    Key* const last = members.data() + past;
    // Keys of both forms beyond ASCII: Qt's order is not a strict one there, and the parser left
    // the members it read as Qt's parser leaves them (sorted, the last of each name kept). Each
    // member added since goes where QJsonObject's binary search (std::lower_bound) put it, in the
    // order added, its name compared as the QString it was given as.
    const bool inQtOrder = mixed && source->keptInQtOrder(object);
    if (inQtOrder) {
        Key* const added = std::stable_partition(begin, last, [this](const Key& key) {
            return source->readName(key.member->name);
        });
        for (Key* it = added; it < last; ++it) {
            const Value& name = it->member->name;
            Key* const at = std::lower_bound(begin, it, *it, [&name](const Key& element, const Key&) {
                return compareKeys(element.member->name, element.asWritten, name, false) < 0;
            });
            std::rotate(at, it, it + 1);
        }
    } else {
        // A strict order, in which every stable sort agrees; members are few, and an insertion
        // sort keeps equal names in their order.
        for (Key* it = begin + (begin == last ? 0 : 1); it < last; ++it) {
            const Key key = *it;
            Key* hole = it;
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
    size_t kept = past;
    // (In Qt's order already, the names are the parser's last of each and new ones.)
    for (size_t i = past; i-- > base && !inQtOrder;) {
        if (kept != past && equal(members[kept], members[i]))
            members[i].member = nullptr;
        else
            kept = i;
    }

    reserve(1);
    *at++ = '{';
    bool first = true;
    for (size_t i = base; i < past; ++i) {
        const Value::Member* member = members[i].member;
        if (!member)
            continue;
        if (!first) {
            reserve(1);
            *at++ = ',';
        }
        first = false;
        const Value& name = member->name;
        const char* text = name.GetString();
        size_t length = name.GetStringLength();
        // Qt drops a byte order mark at the start of a key it kept as written when it writes it.
        if (mixed && Bytes::startsWithMark(text, text + length) && source->readAsWritten(name)) {
            text += 3;
            length -= 3;
        }
        writeString(text, length);
        reserve(1);
        *at++ = ':';
        writeValue(member->value);
    }
    reserve(1);
    *at++ = '}';
    used = base;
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
