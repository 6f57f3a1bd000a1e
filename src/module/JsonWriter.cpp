#include "module/JsonWriter.h"

#include <QBuffer>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QJsonDocument>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace JsonWriter {

namespace {

// The longest number text: "-1.7976931348623157e+308" (24) or "-18446744073709550000" (21).
constexpr int MaxNumberChars = 24;
// Every CBOR byte becomes at most six bytes of JSON (a control character in a string: \u00xx);
// see writeItem for why separators and brackets fit in the same bound.
constexpr int JsonBytesPerCborByte = 6;
// Nesting deeper than this goes to Qt's writer (it keeps the recursion here bounded).
constexpr int MaxDepth = 512;

constexpr double TwoTo53 = 9007199254740992.0;
constexpr double TwoTo64 = 18446744073709551616.0;

char* writeZeros(char* p, int count)
{
    std::memset(p, '0', size_t(count));
    return p + count;
}

// Qt writes integral values below 2^64 with QByteArray::number(d, 'f', shortest) and all others
// with 'g' and shortest digits, whose choice between the decimal and the exponent form is made
// here from the digits and the decimal point's position.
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
    const bool integral = magnitude < TwoTo64 && std::floor(magnitude) == magnitude;
    if (integral && magnitude <= TwoTo53) {
        // Exact as an integer, so its shortest digits are its decimal digits.
        if (negative)
            *p++ = '-';
        return std::to_chars(p, p + 20, static_cast<uint64_t>(magnitude)).ptr;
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
        // The exponent form adds 'e', a sign and two digits; the decimal form of a number of
        // several digits without fraction drops the separator that the exponent form has.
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
            p = writeZeros(p, -decpt);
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
        return writeZeros(p + digitCount, decpt - digitCount);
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

// Reads CBOR as Qt's encoder writes a JSON object (definite lengths, text strings, integers,
// doubles, simple values) and writes the JSON. Anything else fails, and the caller asks Qt.
class CborToJson {
public:
    CborToJson(const uchar* begin, const uchar* end, char* out, char* outEnd)
        : in(begin), inEnd(end), p(out), pEnd(outEnd)
    {
    }

    bool run()
    {
        return writeItem(0) && in == inEnd;
    }

    char* written() const { return p; }

private:
    const uchar* in;
    const uchar* inEnd;
    char* p;
    char* pEnd;

    bool readArgument(uint info, uint64_t& value)
    {
        if (info < 24) {
            value = info;
            return true;
        }
        int bytes;
        switch (info) {
        case 24: bytes = 1; break;
        case 25: bytes = 2; break;
        case 26: bytes = 4; break;
        case 27: bytes = 8; break;
        default: return false; // indefinite length or reserved
        }
        if (inEnd - in < bytes)
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | *in++;
        return true;
    }

    bool room(std::ptrdiff_t bytes) const { return pEnd - p >= bytes; }

    bool writeNumber(double value)
    {
        if (!room(MaxNumberChars))
            return false;
        p = formatNumber(p, value);
        return true;
    }

    // A text string: valid UTF-8 without encoded surrogates, and without '?', which is what the
    // encoder writes for an unpaired surrogate (Qt's JSON writer escapes those instead).
    bool writeString(uint64_t length)
    {
        if (uint64_t(inEnd - in) < length || !room(2 + JsonBytesPerCborByte * std::ptrdiff_t(length)))
            return false;
        const uchar* s = in;
        const uchar* const end = in + length;
        in = end;
        *p++ = '"';
        while (s != end) {
            const uchar c = *s;
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '?') {
                *p++ = char(c);
                ++s;
                continue;
            }
            if (c < 0x80) {
                if (c == '?')
                    return false;
                *p++ = '\\';
                switch (c) {
                case '"': *p++ = '"'; break;
                case '\\': *p++ = '\\'; break;
                case '\b': *p++ = 'b'; break;
                case '\f': *p++ = 'f'; break;
                case '\n': *p++ = 'n'; break;
                case '\r': *p++ = 'r'; break;
                case '\t': *p++ = 't'; break;
                default:
                    *p++ = 'u';
                    *p++ = '0';
                    *p++ = '0';
                    *p++ = "0123456789abcdef"[c >> 4];
                    *p++ = "0123456789abcdef"[c & 0xf];
                    break;
                }
                ++s;
                continue;
            }
            const int n = utf8SequenceLength(s, end);
            if (n == 0)
                return false;
            std::memcpy(p, s, size_t(n));
            p += n;
            s += n;
        }
        *p++ = '"';
        return true;
    }

    // Length of the well-formed UTF-8 sequence at s (a scalar value: no surrogates, at most
    // U+10FFFF, shortest form), or 0.
    static int utf8SequenceLength(const uchar* s, const uchar* end)
    {
        const uchar c = s[0];
        const auto cont = [&](int i) { return s + i < end && (s[i] & 0xc0) == 0x80; };
        if (c >= 0xc2 && c <= 0xdf)
            return cont(1) ? 2 : 0;
        if (c >= 0xe0 && c <= 0xef) {
            if (!cont(1) || !cont(2))
                return 0;
            if (c == 0xe0 && s[1] < 0xa0)
                return 0; // overlong
            if (c == 0xed && s[1] >= 0xa0)
                return 0; // surrogate
            return 3;
        }
        if (c >= 0xf0 && c <= 0xf4) {
            if (!cont(1) || !cont(2) || !cont(3))
                return 0;
            if (c == 0xf0 && s[1] < 0x90)
                return 0; // overlong
            if (c == 0xf4 && s[1] >= 0x90)
                return 0; // above U+10FFFF
            return 4;
        }
        return 0;
    }

    // Output bound: an item's JSON plus the one separator after it is at most six times its CBOR
    // size (a string of n bytes: 2 + 6n + 1 <= 6(n + 1); a double: 24 + 1 <= 6 * 9; "false," is
    // 6 of 1 byte; a container: 2 + the sum over its elements <= 6(1 + their bytes)). The room()
    // checks guard the writes regardless.
    bool writeItem(int depth)
    {
        if (in == inEnd)
            return false;
        const uchar initial = *in++;
        const uint major = initial >> 5;
        const uint info = initial & 0x1f;
        uint64_t argument = 0;
        if (major != 7 && !readArgument(info, argument))
            return false;

        switch (major) {
        case 0: // unsigned integer
            if (argument > uint64_t(INT64_MAX))
                return false;
            return writeNumber(double(int64_t(argument)));
        case 1: // negative integer, -1 - argument
            if (argument > uint64_t(INT64_MAX))
                return false;
            return writeNumber(double(-1 - int64_t(argument)));
        case 3:
            return writeString(argument);
        case 4:
        case 5: {
            if (depth >= MaxDepth || argument > uint64_t(inEnd - in) || !room(2))
                return false;
            const bool map = major == 5;
            *p++ = map ? '{' : '[';
            for (uint64_t i = 0; i < argument; ++i) {
                if (i) {
                    if (!room(1))
                        return false;
                    *p++ = ',';
                }
                if (map) {
                    if (in == inEnd || (*in >> 5) != 3 || !writeItem(depth + 1) || !room(1))
                        return false; // keys are text strings
                    *p++ = ':';
                }
                if (!writeItem(depth + 1))
                    return false;
            }
            if (!room(1))
                return false;
            *p++ = map ? '}' : ']';
            return true;
        }
        case 7:
            switch (info) {
            case 20:
                return writeLiteral("false", 5);
            case 21:
                return writeLiteral("true", 4);
            case 22: // null
            case 23: // undefined
                return writeLiteral("null", 4);
            case 27: {
                if (inEnd - in < 8)
                    return false;
                uint64_t bits = 0;
                for (int i = 0; i < 8; ++i)
                    bits = bits << 8 | *in++;
                double value;
                std::memcpy(&value, &bits, sizeof value);
                return writeNumber(value);
            }
            default:
                return false;
            }
        default: // byte strings and tags do not come from JSON
            return false;
        }
    }

    bool writeLiteral(const char* text, int length)
    {
        if (!room(length))
            return false;
        std::memcpy(p, text, size_t(length));
        p += length;
        return true;
    }
};

// The calling thread's CBOR buffer and the encoder writing into it, kept for the next object.
struct Scratch {
    Scratch()
    {
        json.reserve(1024); // a reserved QByteArray keeps its block through resize(0)
    }
    QByteArray cbor;
    QCborStreamWriter encoder {&cbor};
    QByteArray json; // for toCompact
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

} // namespace

bool tryAppendCompact(QByteArray& out, const QJsonObject& object)
{
    Scratch& s = scratch();
    QIODevice* device = s.encoder.device();
    device->seek(0);
    QCborValue(QCborMap::fromJsonObject(object)).toCbor(s.encoder);
    const qint64 cborSize = device->pos();
    if (cborSize <= 0 || cborSize > s.cbor.size())
        return false;

    // A number's room is checked for the longest number (MaxNumberChars) wherever it stands.
    const qint64 bound = JsonBytesPerCborByte * cborSize + MaxNumberChars;
    const qint64 oldSize = out.size();
    if (oldSize + bound > qint64(INT32_MAX / 2))
        return false;
    out.resize(int(oldSize + bound));
    char* start = out.data() + oldSize;
    const auto* cbor = reinterpret_cast<const uchar*>(s.cbor.constData());
    CborToJson converter(cbor, cbor + cborSize, start, start + bound);
    if (!converter.run()) {
        out.resize(int(oldSize));
        return false;
    }
    out.resize(int(oldSize + (converter.written() - start)));
    return true;
}

void appendCompact(QByteArray& out, const QJsonObject& object)
{
    if (!tryAppendCompact(out, object))
        out += QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray toCompact(const QJsonObject& object)
{
    QByteArray& json = scratch().json;
    json.resize(0);
    if (!tryAppendCompact(json, object))
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QByteArray(json.constData(), json.size());
}

void appendNumber(QByteArray& out, double value)
{
    char text[MaxNumberChars];
    const char* end = formatNumber(text, value);
    out.append(text, int(end - text));
}

} // namespace JsonWriter
