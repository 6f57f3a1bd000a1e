// JsonWriter against Qt's compact writer on arbitrary input: the bytes either as JSON text
// (whatever Qt parses into an object) or as raw material for an object Qt's parser cannot make
// (strings of any UTF-16 code units, doubles of any bit pattern). Any difference aborts.
#include "module/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QJsonObject objectFromRaw(const uint8_t* data, size_t size)
{
    QJsonObject object;
    QJsonArray numbers;
    size_t at = 0;
    while (at < size) {
        const uint8_t kind = data[at++];
        const size_t length = kind >> 2;
        const size_t take = length < size - at ? length : size - at;
        if ((kind & 3) == 0 && take >= 8) {
            double value;
            std::memcpy(&value, data + at, sizeof value);
            numbers.append(value);
        } else {
            QString text(int(take / 2), Qt::Uninitialized);
            std::memcpy(text.data(), data + at, (take / 2) * 2);
            if (kind & 1)
                object.insert(text, numbers.isEmpty() ? QJsonValue(int(kind)) : numbers.last());
            else
                object.insert(QString::number(at), text);
        }
        at += take;
    }
    object.insert(QStringLiteral("numbers"), numbers);
    return object;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    QJsonObject object;
    if (data[0] & 1)
        object = objectFromRaw(data + 1, size - 1);
    else
        object = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1))).object();
    const QByteArray expected = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (JsonWriter::toCompact(object) != expected)
        std::abort();
    QByteArray appended("x");
    JsonWriter::appendCompact(appended, object);
    if (appended != "x" + expected)
        std::abort();
    return 0;
}
