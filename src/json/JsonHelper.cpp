/*
 * Wraps Qt's JSON classes so that callers get a bool or their own default in place of parse errors
 * and type checks. Text from a string, a byte array or a file is brought to UTF-8 bytes, passed
 * through textForParsing and parsed by one shared routine. The typed getters read one direct
 * member, while the find functions call each other to search nested objects and arrays. The
 * functions keep no state between calls.
 */
#include "json/JsonHelper.h"

#include <QFile>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>

namespace JsonHelper {

namespace {

// Empty input is refused before Qt sees it. After a parse error `document` has already been
// overwritten, which is why the callers pass a local one and touch their own output only on
// success.
bool parseDocument(const QByteArray& utf8, QJsonDocument& document)
{
    if (utf8.isEmpty())
        return false;
    QJsonParseError error;
    document = QJsonDocument::fromJson(textForParsing(utf8), &error);
    return error.error == QJsonParseError::NoError;
}

bool readFileText(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Decoding through QString drops a byte order mark at the start of the file. An empty file
    // still counts as read; the parse functions then refuse its empty text.
    text = QString::fromUtf8(file.readAll());
    return true;
}

} // namespace

QByteArray textForParsing(const QByteArray& utf8)
{
    // The text is read as UTF-8 before it is parsed, so that a malformed sequence stands for
    // U+FFFD instead of spoiling the whole document (Qt's parser refuses it, or misreads it after
    // a backslash). Only text with bytes beyond ASCII can hold one; plain ASCII is parsed as it is.
    const bool ascii = std::all_of(utf8.cbegin(), utf8.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return utf8;
    // A leading byte order mark is lost here as well: its bytes lie beyond ASCII, so such text
    // takes this way.
    return QString::fromUtf8(utf8.constData(), utf8.size()).toUtf8();
}

bool numberToInt(double number, int& out)
{
    // Checked here rather than left to a cast: converting an out-of-range or non-finite double to
    // int is undefined behaviour, and a fraction must not be silently truncated.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return false;
    // Both limits of a 32-bit int are exact as doubles, so the comparison is exact too: 2147483647
    // passes and 2147483648 is refused. `out` is written only after both checks.
    if (number < static_cast<double>(std::numeric_limits<int>::min())
        || number > static_cast<double>(std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(number);
    return true;
}

bool parseJsonObject(const QString& text, QJsonObject& out)
{
    if (text.isEmpty())
        return false;
    return parseJsonObject(text.toUtf8(), out);
}

bool parseJsonObject(const QByteArray& utf8, QJsonObject& out)
{
    QJsonDocument document;
    if (!parseDocument(utf8, document))
        return false;
    // True means that the text parsed, not that its top level was an object: for "[1]" Qt's
    // object() gives an empty object, and `out` becomes that.
    out = document.object();
    return true;
}

bool parseJsonArray(const QString& text, QJsonArray& out)
{
    if (text.isEmpty())
        return false;
    QJsonDocument document;
    if (!parseDocument(text.toUtf8(), document))
        return false;
    // The mirror case of parseJsonObject: a top-level object yields true and an empty array.
    out = document.array();
    return true;
}

bool readJsonObjectFile(const QString& path, QJsonObject& out)
{
    QString text;
    // Parsing runs only if the file could be read; in either failure `out` keeps its value.
    return readFileText(path, text) && parseJsonObject(text, out);
}

bool readJsonArrayFile(const QString& path, QJsonArray& out)
{
    QString text;
    return readFileText(path, text) && parseJsonArray(text, out);
}

QString jsonObjectToText(const QJsonObject& object, QJsonDocument::JsonFormat format)
{
    return QString::fromUtf8(jsonObjectToUtf8(object, format));
}

QString jsonArrayToText(const QJsonArray& array, QJsonDocument::JsonFormat format)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(format));
}

QByteArray jsonObjectToUtf8(const QJsonObject& object, QJsonDocument::JsonFormat format)
{
    return QJsonDocument(object).toJson(format);
}

int getJsonInt(const QJsonObject& object, const QString& key, int defaultValue)
{
    // An absent key gives an undefined value, which fails the type check like any other wrong
    // type. So 7.0 reads as 7, while 7.5, "7" and null give the default.
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return defaultValue;
    int number = defaultValue;
    return numberToInt(value.toDouble(), number) ? number : defaultValue;
}

double getJsonDouble(const QJsonObject& object, const QString& key, double defaultValue)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : defaultValue;
}

bool getJsonBool(const QJsonObject& object, const QString& key, bool defaultValue)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : defaultValue;
}

QString getJsonString(const QJsonObject& object, const QString& key, const QString& defaultValue)
{
    // No conversion takes place: a number or null gives the default, but an empty string that is
    // present is returned as it is.
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : defaultValue;
}

bool getJsonObject(const QJsonObject& object, const QString& key, QJsonObject& out)
{
    // An absent key and a value of another type both give false and leave `out` alone, so a caller
    // can fill it with a fallback beforehand.
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return false;
    out = value.toObject();
    return true;
}

bool getJsonArray(const QJsonObject& object, const QString& key, QJsonArray& out)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return false;
    out = value.toArray();
    return true;
}

bool findJsonValue(const QJsonObject& object, const QString& key, QJsonValue& out)
{
    // A direct member is a hit whatever its type, null included. In {"a":{"id":1},"id":2} the
    // search for "id" gives 2.
    const auto direct = object.constFind(key);
    if (direct != object.constEnd()) {
        out = direct.value();
        return true;
    }
    // Each member is searched to its full depth before the next one, so depth does not decide: in
    // {"a":{"b":{"id":1}},"c":{"id":2}} the result is 1.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue member = it.value();
        if (member.isObject() && findJsonValue(member.toObject(), key, out))
            return true;
        if (member.isArray() && findJsonValueInArray(member.toArray(), key, out))
            return true;
    }
    return false;
}

bool findJsonValueInArray(const QJsonArray& array, const QString& key, QJsonValue& out)
{
    // Elements have no key of their own, so plain values are passed over; only objects and nested
    // arrays can lead to a hit.
    for (const QJsonValue& element : array) {
        if (element.isObject() && findJsonValue(element.toObject(), key, out))
            return true;
        if (element.isArray() && findJsonValueInArray(element.toArray(), key, out))
            return true;
    }
    return false;
}

bool findJsonValueInText(const QString& text, const QString& key, QJsonValue& out)
{
    QJsonObject object;
    // False covers both text that does not parse and a key that is not found; the caller cannot
    // tell them apart.
    return parseJsonObject(text, object) && findJsonValue(object, key, out);
}

} // namespace JsonHelper
