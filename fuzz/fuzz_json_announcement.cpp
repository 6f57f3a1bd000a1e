// Fuzzes the JSON helpers and the shared-memory announcement reader.
//
// The input is taken (1) as a whole block's bytes: textUntilZero must return exactly the bytes
// before the first zero, or all of them when there is none, never reading past the block (ASan
// guards a heap copy of exactly `size` bytes); then the port is extracted as discovery does it;
// (2) as JSON text for every helper, and the parsed object is queried with keys taken from the
// input as well as its own keys. Every helper's answer is checked against what Qt's JSON classes
// say directly.

#include "module/JsonHelper.h"
#include "platform/SharedMemory.h"

#include <QJsonParseError>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            if (!sameJson(it.value(), y.value(it.key())))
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

void checkTextUntilZero(const uint8_t* data, size_t size)
{
    // An exact-size heap copy: one byte read past the end is an ASan report.
    std::vector<char> block(data, data + size);
    const char* base = size ? block.data() : nullptr;
    char dummy = 0;
    if (!base)
        base = &dummy;
    const QByteArray text = SharedMemory::textUntilZero(base, size);
    const void* zero = memchr(base, 0, size);
    const size_t expected = zero ? size_t(static_cast<const char*>(zero) - base) : size;
    if (size_t(text.size()) != expected)
        fail("textUntilZero length is not the first zero's offset");
    if (memcmp(text.constData(), base, expected) != 0)
        fail("textUntilZero bytes differ from the block");

    // The port as discovery reads it.
    QJsonObject announcement;
    if (parseJsonObject(QString::fromUtf8(text), announcement)) {
        const int port = getJsonInt(announcement, QStringLiteral("Port"), -1);
        const QJsonValue value = announcement.value(QStringLiteral("Port"));
        const int direct = value.isDouble() ? value.toInt(-1) : -1;
        if (port != direct)
            fail("announced port differs from the JSON number");
    }
}

void checkValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);

    const int i = getJsonInt(object, key, -7);
    if (i != (value.isDouble() ? value.toInt(-7) : -7))
        fail("getJsonInt");
    const double d = getJsonDouble(object, key, -7.5);
    const double expectedDouble = value.isDouble() ? value.toDouble() : -7.5;
    if (!(d == expectedDouble || (std::isnan(d) && std::isnan(expectedDouble))))
        fail("getJsonDouble");
    if (getJsonBool(object, key, true) != (value.isBool() ? value.toBool() : true) ||
        getJsonBool(object, key, false) != (value.isBool() ? value.toBool() : false))
        fail("getJsonBool");
    const QString fallback = QStringLiteral("\u2603default");
    if (getJsonString(object, key, fallback) != (value.isString() ? value.toString() : fallback))
        fail("getJsonString");

    QJsonObject sentinel {{QStringLiteral("sentinel"), 1}};
    QJsonObject outObject = sentinel;
    const bool gotObject = getJsonObject(object, key, outObject);
    if (gotObject != value.isObject() || outObject != (gotObject ? value.toObject() : sentinel))
        fail("getJsonObject");
    QJsonArray sentinelArray {QStringLiteral("sentinel")};
    QJsonArray outArray = sentinelArray;
    const bool gotArray = getJsonArray(object, key, outArray);
    if (gotArray != value.isArray() || outArray != (gotArray ? value.toArray() : sentinelArray))
        fail("getJsonArray");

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

    QJsonObject fromUtf8;
    if (parseJsonObject(text.toUtf8(), fromUtf8) != parsed || (parsed && fromUtf8 != object))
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
