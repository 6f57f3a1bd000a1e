#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Conversions between JSON text and Qt's JSON values, and typed reads with caller-supplied
// defaults. Nothing here logs or throws: a failure is a false result or the default.
namespace JsonHelper {

bool parseJsonObject(const QString& text, QJsonObject& out);
// Same as parseJsonObject, straight from UTF-8 bytes (saves the round trip through QString).
bool parseJsonObject(const QByteArray& utf8, QJsonObject& out);
bool parseJsonArray(const QString& text, QJsonArray& out);
bool readJsonObjectFile(const QString& path, QJsonObject& out);
bool readJsonArrayFile(const QString& path, QJsonArray& out);

// The bytes a JSON text is parsed from, for Qt's parser and the message path alike: plain ASCII
// as it is (`text` itself is returned, not copied); any other text decoded as UTF-8, a malformed
// sequence becoming U+FFFD, and encoded again.
QByteArray textForParsing(const QByteArray& utf8);
// A JSON number read as an int: only a whole number within the signed 32-bit range counts.
bool numberToInt(double number, int& out);

QString jsonObjectToText(const QJsonObject& object, QJsonDocument::JsonFormat format = QJsonDocument::Compact);
QString jsonArrayToText(const QJsonArray& array, QJsonDocument::JsonFormat format = QJsonDocument::Compact);
// The compact UTF-8 bytes that jsonObjectToText would give, without the detour through QString.
QByteArray jsonObjectToUtf8(const QJsonObject& object, QJsonDocument::JsonFormat format = QJsonDocument::Compact);

int getJsonInt(const QJsonObject& object, const QString& key, int defaultValue);
double getJsonDouble(const QJsonObject& object, const QString& key, double defaultValue);
bool getJsonBool(const QJsonObject& object, const QString& key, bool defaultValue);
QString getJsonString(const QJsonObject& object, const QString& key, const QString& defaultValue);
bool getJsonObject(const QJsonObject& object, const QString& key, QJsonObject& out);
bool getJsonArray(const QJsonObject& object, const QString& key, QJsonArray& out);

// Depth-first search for `key`; a direct member wins over nested ones, then members are visited
// in key order (arrays element by element) and the first hit is taken.
bool findJsonValue(const QJsonObject& object, const QString& key, QJsonValue& out);
bool findJsonValueInArray(const QJsonArray& array, const QString& key, QJsonValue& out);
bool findJsonValueInText(const QString& text, const QString& key, QJsonValue& out);

} // namespace JsonHelper
