// JsonWriter against Qt's own compact writer: a table of edge cases with the bytes Qt 5.15 writes
// for them, then randomized comparisons (doubles of every magnitude, strings of every kind of
// code point, nested objects) byte for byte with QJsonDocument::toJson(Compact).
#include "module/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Checks each JsonWriter entry point against the bytes QJsonDocument gives for the same object, so
// Qt itself is the reference. The data functions hold fixed rows, and their tests first compare Qt
// with the row and then the writer with it, which tells a change in Qt apart from a fault in the
// writer. The random tests draw inputs from one seeded generator and hand them to a comparison
// helper, or batch them when the cases are doubles. A predicate on the input decides when
// tryAppendCompact may return false; for other random inputs a refusal is a failure, since
// toCompact alone would hide it.
QByteArray qtCompact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject holding(const QJsonValue& value)
{
    return QJsonObject {{QStringLiteral("v"), value}};
}

// Copies the bits with memcpy, since reading them through a cast pointer would be undefined
// behaviour. Any pattern is allowed, NaN ones included.
double fromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

QByteArray describe(double value)
{
    char text[64];
    // 17 significant digits are enough to tell any two finite doubles apart, and the bits also
    // separate NaN patterns. The longest text is 24 + 9 + 16 + 1 = 50 characters, so it fits the
    // buffer with its terminator.
    std::snprintf(text, sizeof text, "%.17g (bits 0x%016llx)", value, static_cast<unsigned long long>(bitsOf(value)));
    return text;
}

QByteArray describe(const QString& text)
{
    // Prints code units rather than characters, because an unpaired surrogate would not survive a
    // conversion to UTF-8. "a?" becomes "UTF-16 [ 0061 003f ]".
    QByteArray units;
    for (QChar c : text)
        units += QByteArray::number(c.unicode(), 16).rightJustified(4, '0') + ' ';
    return "UTF-16 [ " + units + "]";
}

// Whether Qt's writer escapes a character of `text` as \uXXXX that the CBOR route cannot carry
// (an unpaired surrogate), or `text` holds '?': only then may the fast path decline.
bool needsQt(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('?'))
            return true;
        // This must come before the test for a single surrogate, and must step over both halves,
        // or the low half of a good pair would count as unpaired. For d83d d83d de00 the first
        // unit is followed by another high one, so it falls through and the answer is true.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// The object and value overloads call each other, so this one has to be declared before the object
// overload's body.
bool needsQt(const QJsonValue& value);

bool needsQt(const QJsonObject& object)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (needsQt(it.key()) || needsQt(it.value()))
            return true;
    }
    return false;
}

// Walks down through containers until a string or key needs Qt. Numbers, booleans and null fall
// through to false, so an object made of those alone must take the fast path.
bool needsQt(const QJsonValue& value)
{
    if (value.isString())
        return needsQt(value.toString());
    if (value.isObject())
        return needsQt(value.toObject());
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (needsQt(element))
                return true;
        }
    }
    return false;
}

// Compares both entry points with Qt; the fast path must have been taken unless the object
// holds something only Qt can write.
void compareWithQt(const QJsonObject& object, const QByteArray& what)
{
    const QByteArray expected = qtCompact(object);
    const QByteArray actual = JsonWriter::toCompact(object);
    // QFAIL returns from this helper and not from the test that called it. Callers that loop must
    // therefore ask QTest::currentTestFailed() before they go on.
    if (actual != expected)
        QFAIL(("differs from Qt for " + what + "\n   Qt: " + expected + "\n  got: " + actual).constData());
    // Starts from a buffer that is not empty, to show that the call adds to the end and leaves the
    // earlier bytes alone.
    QByteArray appended("prefix");
    JsonWriter::appendCompact(appended, object);
    if (appended != "prefix" + expected)
        QFAIL(("appendCompact differs from Qt for " + what).constData());
    QByteArray fast;
    const bool taken = JsonWriter::tryAppendCompact(fast, object);
    if (taken && fast != expected)
        QFAIL(("fast path differs from Qt for " + what).constData());
    // The check works in one direction: a refusal needs a reason in the input, while an object
    // that has such a reason may still be taken, provided the bytes match.
    if (!taken && !needsQt(object))
        QFAIL(("fast path declined an ordinary object: " + what + "\n   Qt: " + expected).constData());
}

// ---- random inputs ----------------------------------------------------------------------------

class Random {
public:
    // Callers pass a constant seed, so a failing case comes back on the next run of the same
    // build.
    explicit Random(uint64_t seed)
        : engine(seed)
    {
    }
    uint64_t bits() { return engine(); }
    // Gives 0 to n - 1. n must be above zero, as it is the divisor.
    int below(int n) { return int(engine() % uint64_t(n)); }
    double unit() { return std::uniform_real_distribution<double>(0, 1)(engine); }

    // Doubles of the kinds a card message carries and of every other magnitude.
    double number()
    {
        switch (below(12)) {
        case 0:
            return fromBits(bits()); // anything, NaN and infinities included
        case 1: // subnormals
            // The mask keeps the sign and the 52 fraction bits and clears the exponent, so the
            // result is a subnormal or, with an all-zero fraction, a zero of either sign.
            return fromBits(bits() & 0x800fffffffffffffull);
        case 2:
            return below(4000) / 1920.0;
        case 3:
            return below(3000) / 1080.0;
        case 4: { // a rectangle's edge over a capture's size
            const double size = 100 + below(7600);
            // The edge runs from -1000 to 6999, so the quotient can be negative or well above 1,
            // from -10 up to 69.99.
            return (below(8000) - 1000) / size;
        }
        case 5: // short decimal fractions
            return below(100000) / std::pow(10.0, 1 + below(8));
        case 6: // 10^-12 .. 10^25 with a random mantissa
            return (1 + unit() * 9) * std::pow(10.0, below(38) - 12) * (below(2) ? -1 : 1);
        case 7: // whole numbers around 2^53, 2^63 and 2^64
            // From 2^63 up to 2^64 doubles are 2048 apart, so the plain offset, at most 2048 in
            // size, would reach the next one at best. The factor of 2^0 to 2^13 spreads the cases
            // over more distant neighbours too.
            return std::ldexp(1.0, 50 + below(20)) + double(int64_t(bits() % 4096) - 2048) * std::ldexp(1.0, below(14));
        case 8: // powers of ten and their neighbours
            // A third of the draws step towards zero and land just below the power, a third step
            // towards 1e300 and land just above it. The rest step towards a second random power;
            // when both powers are equal, nextafter returns the power itself.
            return std::nextafter(std::pow(10.0, below(60) - 30), below(3) == 0 ? 0.0 : below(2) ? 1e300 : std::pow(10.0, below(60) - 30));
        case 9: // whole numbers with few significant digits (the exponent form can be shorter)
            // 19 times 10^18, for example, is expected as 1.9e+19 and not as 20 digits.
            return double(1 + below(999)) * std::pow(10.0, below(25));
        case 10:
            // The exponent runs from -1074 to 1025. At the low end the product rounds to zero; at
            // 1024 and 1025 the power is already infinite, so the product is not finite and must
            // be written as null.
            return (unit() - 0.5) * std::pow(2.0, below(2100) - 1074);
        default:
            // The random shift varies the bit length. Without it nearly all values would have 19
            // digits or close to that, and small whole numbers would hardly occur.
            return double(int64_t(bits()) >> below(64));
        }
    }

    // A code point of a random class, appended as UTF-16 (unpaired surrogates included).
    void appendCharacter(QString& text)
    {
        // Units on the borders of the escaping rules: short escapes, controls written in hex,
        // characters kept as they are, and '?', for which the fast path may decline.
        static const char16_t awkward[] = {'"', '\\', '/', '?', 0x7f, '\b', '\f', '\n', '\r', '\t', 0, 0x1f, 0x0b,
                                            0x2028, 0x2029, 0xfeff, 0xfffd, 0xfffe, 0xffff, 0x80, 0x9f, 0xa0, 0xff};
        switch (below(9)) {
        case 0:
        case 1:
            text += QChar(char16_t(0x20 + below(0x5f))); // printable ASCII
            break;
        case 2:
            text += QChar(char16_t(below(0x20))); // control characters
            break;
        case 3:
            text += QChar(awkward[below(int(sizeof awkward / sizeof awkward[0]))]);
            break;
        case 4:
            text += QChar(char16_t(0x80 + below(0x780))); // two UTF-8 bytes
            break;
        case 5: { // three UTF-8 bytes, no surrogates
            char16_t u = char16_t(0x800 + below(0x10000 - 0x800));
            // Moves d800..dfff down to c800..cfff, which also takes three UTF-8 bytes, so no
            // second draw is needed.
            if (u >= 0xd800 && u <= 0xdfff)
                u = char16_t(u - 0x1000);
            text += QChar(u);
            break;
        }
        case 6: { // a pair: four UTF-8 bytes
            const uint32_t code = 0x10000 + uint32_t(below(0x100000));
            // The offset from 0x10000 has 20 bits: the upper ten go into the high surrogate, the
            // lower ten into the low one. For 0x1f600 the offset is 0xf600, which gives d83d and
            // de00.
            text += QChar(char16_t(0xd800 + ((code - 0x10000) >> 10)));
            text += QChar(char16_t(0xdc00 + ((code - 0x10000) & 0x3ff)));
            break;
        }
        case 7: // an unpaired high or low surrogate (or, by chance, a pair)
            text += QChar(char16_t(0xd800 + below(0x800)));
            break;
        default:
            text += QChar(char16_t(below(0x10000))); // any code unit
            break;
        }
    }

    // Mostly strings Qt's writer and the fast path both handle; now and then one of every class.
    QString string()
    {
        QString text;
        // Counts draws, not code units: a pair adds two units, so a string holds up to 22. Zero
        // draws give the empty string.
        const int length = below(12);
        const bool anyClass = below(4) == 0;
        for (int i = 0; i < length; ++i) {
            if (anyClass) {
                appendCharacter(text);
            } else {
                QString one;
                // Draws one character at a time and repeats while it is '?' or an unpaired
                // surrogate. Checking each piece before it is joined keeps the whole string free
                // of both, so about three strings in four hold the fast path to its duty to
                // accept.
                do {
                    one.clear();
                    appendCharacter(one);
                } while (needsQt(one));
                text += one;
            }
        }
        return text;
    }

    QJsonValue value(int depth)
    {
        // Beyond depth 4 the two container cases are out of reach, which ends the recursion. With
        // the outer object at depth 0, at most five containers lie inside one another.
        switch (below(depth > 4 ? 6 : 8)) {
        case 0:
            return QJsonValue(QJsonValue::Null);
        case 1:
            return QJsonValue(below(2) == 0);
        case 2:
            return QJsonValue(number());
        case 3:
            // Can exceed 2^53, where an integer and its nearest double differ; the output must
            // show the double.
            return QJsonValue(qint64(bits()) >> below(64));
        case 4:
            return QJsonValue(below(2000) - 1000);
        case 5:
            return QJsonValue(string());
        case 6:
            return object(depth + 1);
        default: {
            QJsonArray array;
            const int count = below(6);
            // About one element in ten is undefined. An array keeps its place and writes null
            // there, whereas an object drops such a member.
            for (int i = 0; i < count; ++i)
                array.append(below(10) == 0 ? QJsonValue(QJsonValue::Undefined) : value(depth + 1));
            return array;
        }
        }
    }

    QJsonObject object(int depth)
    {
        QJsonObject object;
        const int count = below(7);
        // A key drawn twice replaces the earlier member, so count is an upper limit. The empty key
        // is an ordinary case here.
        for (int i = 0; i < count; ++i)
            object.insert(string(), value(depth + 1));
        return object;
    }

private:
    // The one state behind all draws: adding, removing or reordering a draw changes every later
    // case for the same seed.
    std::mt19937_64 engine;
};

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table, and the slot
// without that ending then runs once for each row.
class TestJsonWriter : public QObject {
    Q_OBJECT

private slots:
    void objects_data();
    void objects();
    void numbers_data();
    void numbers();
    void strings_data();
    void strings();
    void declinesWhatOnlyQtWrites_data();
    void declinesWhatOnlyQtWrites();
    void appendsToReusedBuffer();
    void deepNesting();
    void randomDoubles();
    void randomStrings();
    void randomObjects();
    void parsedText_data();
    void parsedText();
};

void TestJsonWriter::objects_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QJsonObject() << QByteArray("{}");
    // Keys go by code unit, not alphabetically: B (0x42) precedes a (0x61), and a precedes aa as
    // its prefix.
    QTest::newRow("keys sorted") << QJsonObject {{"b", 1}, {"a", 2}, {"B", 3}, {"aa", 4}}
                                 << QByteArray("{\"B\":3,\"a\":2,\"aa\":4,\"b\":1}");
    QTest::newRow("literals") << QJsonObject {{"t", true}, {"f", false}, {"n", QJsonValue()}}
                              << QByteArray("{\"f\":false,\"n\":null,\"t\":true}");
    QTest::newRow("undefined member is not stored")
        << QJsonObject {{"u", QJsonValue(QJsonValue::Undefined)}, {"k", 1}} << QByteArray("{\"k\":1}");
    QTest::newRow("undefined array element is null")
        << QJsonObject {{"a", QJsonArray {QJsonValue(QJsonValue::Undefined), 1}}} << QByteArray("{\"a\":[null,1]}");
    QTest::newRow("empty containers") << QJsonObject {{"a", QJsonArray()}, {"o", QJsonObject()}}
                                      << QByteArray("{\"a\":[],\"o\":{}}");
    QTest::newRow("nested") << QJsonObject {{"x", QJsonArray {QJsonArray {QJsonObject {{"y", QJsonArray {}}}}, "s", 0.5}}}
                            << QByteArray("{\"x\":[[{\"y\":[]}],\"s\",0.5]}");
    QTest::newRow("card") << QJsonObject {{"cardId", 59660}, {"golden", true},
                                          {"rect", QJsonObject {{"x", 478 / 1920.0}, {"y", 560 / 1080.0},
                                                                {"w", 124 / 1920.0}, {"h", 166 / 1080.0}}}}
                          << QByteArray("{\"cardId\":59660,\"golden\":true,\"rect\":{\"h\":0.1537037037037037,"
                                        "\"w\":0.06458333333333334,\"x\":0.24895833333333334,\"y\":0.5185185185185185}}");
    QTest::newRow("escaped key") << QJsonObject {{"a\"b\\c\n", 1}} << QByteArray("{\"a\\\"b\\\\c\\n\":1}");
    QTest::newRow("non-ASCII key") << QJsonObject {{QString::fromUtf8("\xc3\xa9t\xc3\xa9"), 1}}
                                   << QByteArray("{\"\xc3\xa9t\xc3\xa9\":1}");
}

void TestJsonWriter::objects()
{
    QFETCH(QJsonObject, object);
    QFETCH(QByteArray, expected);
    QCOMPARE(qtCompact(object), expected); // the rule as Qt 5.15 keeps it
    QCOMPARE(JsonWriter::toCompact(object), expected);
    QByteArray fast;
    // Asked separately because toCompact would give the right bytes through Qt as well. No row
    // here gives a reason to decline.
    QVERIFY(JsonWriter::tryAppendCompact(fast, object));
    QCOMPARE(fast, expected);
}

void TestJsonWriter::numbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("expected");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("int") << QJsonValue(1) << QByteArray("1");
    QTest::newRow("negative int") << QJsonValue(-42) << QByteArray("-42");
    QTest::newRow("int max") << QJsonValue(std::numeric_limits<int>::max()) << QByteArray("2147483647");
    // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53.
    QTest::newRow("qint64 2^53+1 written as its double") << QJsonValue(qint64(9007199254740993)) << QByteArray("9007199254740992");
    // As a double this is 2^63. Its shortest digits that read back to the same value are
    // 9223372036854776, and zeros fill the remaining places.
    QTest::newRow("qint64 max") << QJsonValue(std::numeric_limits<qint64>::max()) << QByteArray("9223372036854776000");
    QTest::newRow("qint64 min") << QJsonValue(std::numeric_limits<qint64>::min()) << QByteArray("-9223372036854776000");
    QTest::newRow("1.0") << QJsonValue(1.0) << QByteArray("1");
    QTest::newRow("-0.0") << QJsonValue(-0.0) << QByteArray("0");
    QTest::newRow("0.5") << QJsonValue(0.5) << QByteArray("0.5");
    QTest::newRow("-0.5") << QJsonValue(-0.5) << QByteArray("-0.5");
    QTest::newRow("0.1") << QJsonValue(0.1) << QByteArray("0.1");
    QTest::newRow("1/3") << QJsonValue(1.0 / 3) << QByteArray("0.3333333333333333");
    QTest::newRow("100/1920") << QJsonValue(100 / 1920.0) << QByteArray("0.052083333333333336");
    QTest::newRow("1e5 whole") << QJsonValue(1e5) << QByteArray("100000");
    QTest::newRow("1e15") << QJsonValue(1e15) << QByteArray("1000000000000000");
    QTest::newRow("2^53") << QJsonValue(9007199254740992.0) << QByteArray("9007199254740992");
    QTest::newRow("2^60") << QJsonValue(std::ldexp(1.0, 60)) << QByteArray("1152921504606847000");
    QTest::newRow("2^63") << QJsonValue(std::ldexp(1.0, 63)) << QByteArray("9223372036854776000");
    // Below 2^64 a whole number is expected in full even where the exponent form is shorter.
    // 1.9e19 further down lies above 2^64, and there the length decides.
    QTest::newRow("1.8e19 whole below 2^64") << QJsonValue(1.8e19) << QByteArray("18000000000000000000");
    QTest::newRow("largest below 2^64") << QJsonValue(std::nextafter(std::ldexp(1.0, 64), 0.0))
                                       << QByteArray("18446744073709550000");
    // 20 digits against the 22 characters of 1.8446744073709552e+19.
    QTest::newRow("2^64, decimal is shorter") << QJsonValue(std::ldexp(1.0, 64)) << QByteArray("18446744073709552000");
    QTest::newRow("17 digits, 21 places: decimal") << QJsonValue(2.9514790517935322e+20) << QByteArray("295147905179353200000");
    // Both forms take 22 characters, and the tie goes to the decimal one.
    QTest::newRow("17 digits, 22 places: decimal") << QJsonValue(1.2345678901234568e+21) << QByteArray("1234567890123456800000");
    QTest::newRow("16 digits, 21 places: decimal") << QJsonValue(1.234567890123456e20) << QByteArray("123456789012345600000");
    QTest::newRow("1.9e19") << QJsonValue(1.9e19) << QByteArray("1.9e+19");
    QTest::newRow("1e20") << QJsonValue(1e20) << QByteArray("1e+20");
    QTest::newRow("1e21") << QJsonValue(1e21) << QByteArray("1e+21");
    QTest::newRow("1e23") << QJsonValue(1e23) << QByteArray("1e+23");
    QTest::newRow("1.5e300") << QJsonValue(1.5e300) << QByteArray("1.5e+300");
    QTest::newRow("max") << QJsonValue(std::numeric_limits<double>::max()) << QByteArray("1.7976931348623157e+308");
    QTest::newRow("lowest") << QJsonValue(std::numeric_limits<double>::lowest()) << QByteArray("-1.7976931348623157e+308");
    QTest::newRow("1234567.5") << QJsonValue(1234567.5) << QByteArray("1234567.5");
    QTest::newRow("2^52-0.5") << QJsonValue(4503599627370495.5) << QByteArray("4503599627370495.5");
    // Length does not decide for small numbers: 1e-04 would be a character shorter than 0.0001.
    // From 1e-5 down the rows expect an exponent, padded to at least two digits.
    QTest::newRow("1e-4 decimal") << QJsonValue(1e-4) << QByteArray("0.0001");
    QTest::newRow("0.000123456789") << QJsonValue(0.000123456789) << QByteArray("0.000123456789");
    QTest::newRow("1e-5 exponent") << QJsonValue(1e-5) << QByteArray("1e-05");
    QTest::newRow("1.2345e-5") << QJsonValue(1.2345e-5) << QByteArray("1.2345e-05");
    QTest::newRow("-1.5e-7") << QJsonValue(-1.5e-7) << QByteArray("-1.5e-07");
    QTest::newRow("1e-300") << QJsonValue(1e-300) << QByteArray("1e-300");
    QTest::newRow("smallest normal") << QJsonValue(std::numeric_limits<double>::min()) << QByteArray("2.2250738585072014e-308");
    QTest::newRow("smallest subnormal") << QJsonValue(std::numeric_limits<double>::denorm_min()) << QByteArray("5e-324");
    QTest::newRow("+inf") << QJsonValue(inf) << QByteArray("null");
    QTest::newRow("-inf") << QJsonValue(-inf) << QByteArray("null");
    QTest::newRow("nan") << QJsonValue(std::nan("")) << QByteArray("null");
}

void TestJsonWriter::numbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, expected);
    const QByteArray inObject = "{\"v\":" + expected + "}";
    QCOMPARE(qtCompact(holding(value)), inObject);
    QCOMPARE(JsonWriter::toCompact(holding(value)), inObject);
    QByteArray alone;
    // Calls the number routine directly, without an object around it, and it must give the same
    // bytes, including null for NaN and the infinities.
    JsonWriter::appendNumber(alone, value.toDouble());
    QCOMPARE(alone, expected);
}

void TestJsonWriter::strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    // A null QString is still a string and must give "", not null.
    QTest::newRow("empty") << QString() << QByteArray("\"\"");
    QTest::newRow("quote, backslash") << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t") << QByteArray("\"\\b\\f\\n\\r\\t\"");
    QTest::newRow("NUL") << QString(QChar(0)) << QByteArray("\"\\u0000\"");
    QTest::newRow("other controls, lower-case hex") << QStringLiteral("\x01\x0b\x1b\x1f")
                                                    << QByteArray("\"\\u0001\\u000b\\u001b\\u001f\"");
    QTest::newRow("slash, DEL, space kept") << QStringLiteral("/ \x7f'<>") << QByteArray("\"/ \x7f'<>\"");
    QTest::newRow("Latin-1 as UTF-8") << QString::fromUtf8("\xc2\x80\xc2\xa0\xc3\xbf") << QByteArray("\"\xc2\x80\xc2\xa0\xc3\xbf\"");
    QTest::newRow("U+2028 kept") << QString(QChar(0x2028)) << QByteArray("\"\xe2\x80\xa8\"");
    // Built from single QChars because QString::fromUtf16 would take a leading 0xfeff as a byte
    // order mark and drop it.
    QTest::newRow("BOM, U+FFFD, non-characters kept") << QString(QVector<QChar> {QChar(0xfeff), QChar(0xfffd), QChar(0xfffe), QChar(0xffff)}.constData(), 4)
                                                      << QByteArray("\"\xef\xbb\xbf\xef\xbf\xbd\xef\xbf\xbe\xef\xbf\xbf\"");
    QTest::newRow("pair as four bytes") << QString::fromUtf16(u"\U0001F600") << QByteArray("\"\xf0\x9f\x98\x80\"");
    QTest::newRow("U+10FFFF") << QString::fromUtf16(u"\U0010FFFF") << QByteArray("\"\xf4\x8f\xbf\xbf\"");
}

void TestJsonWriter::strings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    const QByteArray asValue = "{\"v\":" + expected + "}";
    const QByteArray asKey = "{" + expected + ":1}";
    QCOMPARE(qtCompact(holding(text)), asValue);
    QCOMPARE(JsonWriter::toCompact(holding(text)), asValue);
    // Keys are checked as well as values, since both must follow the same escaping rules.
    const QJsonObject keyed {{text, 1}};
    QCOMPARE(qtCompact(keyed), asKey);
    QCOMPARE(JsonWriter::toCompact(keyed), asKey);
}

void TestJsonWriter::declinesWhatOnlyQtWrites_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("question mark") << QStringLiteral("a?b") << QByteArray("\"a?b\"");
    QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) << QByteArray("\"\\ud800\"");
    QTest::newRow("lone low surrogate") << QString(QChar(0xdfff)) << QByteArray("\"\\udfff\"");
    QTest::newRow("reversed pair") << QString::fromUtf16(u"x\xde00\xd83d") << QByteArray("\"x\\ude00\\ud83d\"");
    // The first high surrogate stands alone and is escaped, while the second joins the low one. A
    // scan that skipped two units after any high surrogate would get this wrong.
    QTest::newRow("high, then a pair") << QString::fromUtf16(u"\xd83d\xd83d\xde00") << QByteArray("\"\\ud83d\xf0\x9f\x98\x80\"");
}

void TestJsonWriter::declinesWhatOnlyQtWrites()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    // Puts the text in as a value, as a key, and deep inside an array after a number, where the
    // trouble appears when other content has already been passed.
    for (const QJsonObject& object : {holding(text), QJsonObject {{text, 1}},
                                      QJsonObject {{"a", QJsonArray {1.5, QJsonObject {{"b", text}}}}}}) {
        // A refusal must leave the buffer as it was, so that the caller can still append Qt's
        // bytes after the existing ones.
        QByteArray out("kept");
        QVERIFY(!JsonWriter::tryAppendCompact(out, object));
        QCOMPARE(out, QByteArray("kept"));
        QCOMPARE(JsonWriter::toCompact(object), qtCompact(object));
        QVERIFY(qtCompact(object).contains(expected));
    }
}

void TestJsonWriter::appendsToReusedBuffer()
{
    const QJsonObject small {{"a", 0.25}};
    QJsonObject large;
    for (int i = 0; i < 200; ++i)
        large.insert(QString::number(i), QJsonArray {i / 1920.0, QStringLiteral("card\n"), true});

    QByteArray buffer;
    QByteArray expected;
    for (int round = 0; round < 3; ++round) {
        // Going from small to large and back to small would show leftovers of the larger object in
        // the smaller one's output. The buffer is never cleared, so each comparison also covers
        // the bytes of earlier calls.
        for (const QJsonObject* object : std::initializer_list<const QJsonObject*> {&small, &large, &small}) {
            JsonWriter::appendCompact(buffer, *object);
            expected += qtCompact(*object);
            QCOMPARE(buffer, expected);
        }
    }
    // toCompact's result owns its bytes: the next call does not change it.
    const QByteArray first = JsonWriter::toCompact(large);
    // Must run before first is compared; a result that shared storage with the writer would
    // otherwise go unnoticed.
    const QByteArray second = JsonWriter::toCompact(small);
    QCOMPARE(first, qtCompact(large));
    QCOMPARE(second, qtCompact(small));
}

void TestJsonWriter::deepNesting()
{
    // Beyond the writer's own depth the object goes to Qt; either way the bytes are Qt's.
    for (int depth : {10, 511, 512, 513, 2000}) {
        QJsonValue inner = QJsonValue(0.5);
        // Wraps from the inside out, an array for even i and an object for odd i. A depth of 2
        // gives {"root":{"k":[0.5]}}, so the root object adds one level to the number in the list.
        for (int i = 0; i < depth; ++i)
            inner = (i % 2) ? QJsonValue(QJsonObject {{"k", inner}}) : QJsonValue(QJsonArray {inner});
        const QJsonObject object {{"root", inner}};
        QCOMPARE(JsonWriter::toCompact(object), qtCompact(object));
    }
}

// The sanitizer runs check the same generators on a tenth of the cases: instrumented, the full
// comparison alone would take minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int RandomScale = 10;
#else
constexpr int RandomScale = 1;
#endif

void TestJsonWriter::randomDoubles()
{
    // 1,000,000 doubles in arrays of 1,000; a differing array is searched for its first double.
    Random random(20240917);
    constexpr int Batches = 1000 / RandomScale;
    constexpr int PerBatch = 1000;
    QVector<double> values(PerBatch);
    for (int batch = 0; batch < Batches; ++batch) {
        QJsonArray array;
        for (int i = 0; i < PerBatch; ++i) {
            values[i] = random.number();
            array.append(values[i]);
        }
        const QJsonObject object {{"v", array}};
        QByteArray fast;
        // No double, not even NaN or an infinity, is a reason to decline.
        QVERIFY(JsonWriter::tryAppendCompact(fast, object));
        // One comparison for each thousand values keeps the usual run short; single values are
        // tried again only after a mismatch.
        if (fast == qtCompact(object))
            continue;
        for (double value : values) {
            const QJsonObject one = holding(value);
            QByteArray mine;
            QVERIFY(JsonWriter::tryAppendCompact(mine, one));
            if (mine != qtCompact(one))
                QFAIL(("first differing double " + describe(value) + "\n   Qt: " + qtCompact(one) + "\n  got: " + mine).constData());
        }
        // Reached when the fault depends on neighbouring elements and not on one value.
        QFAIL("arrays differ while every double matches");
    }
}

void TestJsonWriter::randomStrings()
{
    Random random(77);
    for (int i = 0; i < 100000 / RandomScale; ++i) {
        const QString text = random.string();
        compareWithQt(holding(text), "value " + describe(text));
        compareWithQt(QJsonObject {{text, i}}, "key " + describe(text));
        if (QTest::currentTestFailed())
            return;
    }
}

void TestJsonWriter::randomObjects()
{
    Random random(4242);
    for (int i = 0; i < 20000 / RandomScale; ++i) {
        const QJsonObject object = random.object(0);
        // Hex keeps the object's exact bytes in the message, whatever characters its strings hold.
        compareWithQt(object, "object " + qtCompact(object).toHex());
        if (QTest::currentTestFailed())
            return;
    }
}

void TestJsonWriter::parsedText_data()
{
    // Objects read from text are stored differently (ASCII strings as 8-bit, numbers as written).
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("numbers") << QByteArray("{\"a\":1.0,\"b\":1e20,\"c\":-0,\"d\":-0.0,\"e\":9007199254740993,"
                                           "\"f\":9223372036854775808,\"g\":12345678901234567890,\"h\":1.5e5,"
                                           "\"i\":0.00001,\"j\":-9223372036854775808,\"k\":4.9e-324}");
    QTest::newRow("strings") << QByteArray("{\"s\":\"\\u0001\\u007f/\\b\\f\\n\\r\\t\\\"\\\\\\u2028\\ufffe\",\"\\u00e9\":\"\\ud83d\\ude00\"}");
    QTest::newRow("lone surrogates") << QByteArray("{\"s\":\"\\ud800x\\udc00\"}");
    QTest::newRow("message") << QByteArray("{\"type\":202,\"tms\":5000,\"data\":{\"friendlyMinion\":[{\"cardId\":59660,"
                                           "\"rect\":{\"x\":478,\"y\":560,\"w\":124,\"h\":166}}],\"turn\":7,\"shopping\":false}}");
}

void TestJsonWriter::parsedText()
{
    QFETCH(QByteArray, text);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    // Without this check a text that fails to parse would give an empty object, and comparing {}
    // with {} would pass.
    QCOMPARE(error.error, QJsonParseError::NoError);
    compareWithQt(object, text);
}

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"
