// Fuzzes the JSON helpers and the shared-memory announcement reader.
//
// The input is taken (1) as a whole block's bytes: textUntilZero must return exactly the bytes
// before the first zero, or all of them when there is none, never reading past the block (ASan
// guards a heap copy of exactly `size` bytes); then the port is extracted as discovery does it;
// (2) as JSON text for every helper, and the parsed object is queried with keys taken from the
// input as well as its own keys. Parsing is checked against Qt's JSON classes; each typed read
// against what it promises whatever its default (see checkValue). The raw bytes, valid UTF-8
// or not, must parse as their decoded text does.

#include "json/JsonHelper.h"
#include "platform/SharedMemory.h"

#include <QJsonParseError>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using namespace JsonHelper;

namespace {

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz_json_announcement: invariant violated: %s\n", what);
    abort();
}

// Equal as JSON: Qt writes a whole double of 2^53 or more with its shortest digits
// (544444444464477632.0 as 544444444464477630), which reads back as an integer of another value
// but as the same double, the number every JSON reader takes it for. Numbers therefore compare
// as doubles; everything else exactly.
bool sameJson(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble();
    if (a.isObject() && b.isObject()) {
        // Members are paired by walking both objects in key order, never by lookup: Qt 5.15 sorts
        // a key with a character beyond U+FFFF by code point when the key's text held a raw
        // control character and by UTF-16 unit otherwise, so the same members can come in two
        // orders, and its binary search then misses a key the object holds.
        const auto members = [](const QJsonObject& object) {
            std::vector<std::pair<QString, QJsonValue>> list;
            for (auto it = object.begin(); it != object.end(); ++it)
                list.emplace_back(it.key(), it.value());
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& l, const auto& r) { return l.first < r.first; });
            return list;
        };
        const auto x = members(a.toObject());
        const auto y = members(b.toObject());
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i].first != y[i].first || !sameJson(x[i].second, y[i].second))
                return false;
        }
        return true;
    }
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!sameJson(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    return a == b;
}

bool sameJson(const QJsonObject& a, const QJsonObject& b)
{
    return sameJson(QJsonValue(a), QJsonValue(b));
}

void checkValue(const QJsonObject& object, const QString& key);

void checkTextUntilZero(const uint8_t* data, size_t size)
{
    // An exact-size heap copy: one byte read past the end is an ASan report.
    std::vector<char> block(data, data + size);
    const char* base = size ? block.data() : nullptr;
    char dummy = 0;
    if (!base)
        base = &dummy;
    const QByteArray text = SharedMemory::textUntilZero(base, size);
    size_t expected = 0;
    while (expected < size && base[expected] != 0)
        ++expected;
    if (size_t(text.size()) != expected)
        fail("textUntilZero length is not the first zero's offset");
    if (memcmp(text.constData(), base, expected) != 0)
        fail("textUntilZero bytes differ from the block");

    // The port as discovery reads it: straight from the block's bytes, which need not be valid
    // UTF-8, and with the same answer as the text once decoded.
    QJsonObject announcement;
    QJsonObject decoded;
    const bool parsed = parseJsonObject(text, announcement);
    if (parsed != parseJsonObject(QString::fromUtf8(text), decoded) || (parsed && announcement != decoded))
        fail("the announcement's bytes and its decoded text parse differently");
    if (parsed)
        checkValue(announcement, QStringLiteral("Port"));
}

// The typed reads, checked by what they promise rather than by how they are written: with two
// different defaults a read either hands back each default (the member is missing or of another
// type) or gives one value for both, and a value it gives is the member's own.
void checkValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);

    const int i = getJsonInt(object, key, -7);
    const int i2 = getJsonInt(object, key, -8);
    if (i != i2) {
        if (i != -7 || i2 != -8)
            fail("getJsonInt mixed a default into a read value");
        // A whole number in the int range is always taken.
        if (value.isDouble() && std::trunc(value.toDouble()) == value.toDouble() && value.toDouble() >= -2147483648.0
            && value.toDouble() <= 2147483647.0)
            fail("getJsonInt refused a whole number in range");
    } else if (!value.isDouble() || value.toDouble() != double(i)) {
        fail("getJsonInt gave a value that is not the member's number");
    }

    const double d = getJsonDouble(object, key, -7.5);
    const double d2 = getJsonDouble(object, key, -8.5);
    if (d != d2 && !(std::isnan(d) && std::isnan(d2))) {
        if (d != -7.5 || d2 != -8.5 || value.isDouble())
            fail("getJsonDouble mixed a default into a read value, or refused a number");
    } else if (!value.isDouble() || !(value.toDouble() == d || (std::isnan(d) && std::isnan(value.toDouble())))) {
        fail("getJsonDouble gave a value that is not the member's number");
    }

    const bool b = getJsonBool(object, key, true);
    const bool b2 = getJsonBool(object, key, false);
    if (b != b2) {
        if (!b || b2 || value.isBool())
            fail("getJsonBool mixed a default into a read value, or refused a boolean");
    } else if (!value.isBool() || value.toBool() != b) {
        fail("getJsonBool gave a value that is not the member's boolean");
    }

    const QString fallback = QStringLiteral("\u2603default");
    const QString fallback2 = QStringLiteral("\u2603other");
    const QString str = getJsonString(object, key, fallback);
    const QString str2 = getJsonString(object, key, fallback2);
    if (str != str2) {
        if (str != fallback || str2 != fallback2 || value.isString())
            fail("getJsonString mixed a default into a read value, or refused a string");
    } else if (!value.isString() || value.toString() != str) {
        fail("getJsonString gave a value that is not the member's string");
    }

    // The out-parameter reads leave the caller's value alone unless they succeed.
    const QJsonObject sentinel {{QStringLiteral("sentinel"), 1}};
    QJsonObject outObject = sentinel;
    if (getJsonObject(object, key, outObject)) {
        if (!value.isObject() || outObject != value.toObject())
            fail("getJsonObject gave something that is not the member's object");
    } else if (outObject != sentinel || value.isObject()) {
        fail("getJsonObject refused an object or changed its output");
    }
    const QJsonArray sentinelArray {QStringLiteral("sentinel")};
    QJsonArray outArray = sentinelArray;
    if (getJsonArray(object, key, outArray)) {
        if (!value.isArray() || outArray != value.toArray())
            fail("getJsonArray gave something that is not the member's array");
    } else if (outArray != sentinelArray || value.isArray()) {
        fail("getJsonArray refused an array or changed its output");
    }

    QJsonValue found;
    const bool direct = object.contains(key);
    if (findJsonValue(object, key, found)) {
        if (direct && found != value)
            fail("findJsonValue did not prefer the direct member");
    } else if (direct) {
        fail("findJsonValue missed a direct member");
    }
}

void checkJson(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    const bool valid = !text.isEmpty() && error.error == QJsonParseError::NoError;

    QJsonObject object {{QStringLiteral("untouched"), true}};
    const QJsonObject before = object;
    const bool parsed = parseJsonObject(text, object);
    if (parsed != valid)
        fail("parseJsonObject disagrees with QJsonDocument");
    if (!parsed && object != before)
        fail("parseJsonObject changed its output on failure");
    if (parsed && object != document.object())
        fail("parseJsonObject gave another object");

    // The byte overload gets the raw input, malformed UTF-8 included, up to its first zero byte as
    // every caller hands it over (and as the text above was decoded): it reads it as decoded text.
    QJsonObject fromUtf8;
    const QByteArray raw = bytes.left(int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    if (parseJsonObject(raw, fromUtf8) != parsed || (parsed && fromUtf8 != object))
        fail("the UTF-8 parseJsonObject differs from the text one");

    QJsonArray array;
    if (parseJsonArray(text, array) != valid || (valid && array != document.array()))
        fail("parseJsonArray disagrees with QJsonDocument");
    if (valid)
        jsonArrayToText(array, QJsonDocument::Indented);

    QJsonValue found;
    findJsonValueInText(text, QStringLiteral("Port"), found);
    findJsonValueInArray(array, QStringLiteral("Port"), found);

    if (!parsed)
        return;
    // Round trip: what the writer gives reads back as the same object.
    const QString compact = jsonObjectToText(object);
    if (compact.contains(QLatin1Char('\n')))
        fail("compact text with a line break");
    if (jsonObjectToUtf8(object) != compact.toUtf8())
        fail("jsonObjectToUtf8 differs from jsonObjectToText");
    QJsonObject again;
    if (!parseJsonObject(compact, again) || !sameJson(again, object))
        fail("compact text does not read back as the same object");
    jsonObjectToText(object, QJsonDocument::Indented);

    for (const QString& key : object.keys())
        checkValue(object, key);
    // Keys from the input itself: its first bytes, and each line of it.
    checkValue(object, QString::fromUtf8(bytes.left(8)));
    checkValue(object, QString());
    for (const QByteArray& line : bytes.split('\n'))
        checkValue(object, QString::fromUtf8(line.left(32)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkTextUntilZero(data, size);
    checkJson(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
