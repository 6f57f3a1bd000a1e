#include "HostSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

HostSettings HostSettings::read(const QString& path, QString* error)
{
    HostSettings settings;
    QFile file(path);
    if (!file.exists())
        return settings;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return settings;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object (%2)").arg(path, parseError.errorString());
        return settings;
    }
    const QJsonObject object = document.object();
    settings.roomId = object.value(QStringLiteral("roomId")).toInt(0);
    settings.token = object.value(QStringLiteral("token")).toString().toUtf8();
    settings.requestTime = qint64(object.value(QStringLiteral("requestTime")).toDouble(0));
    settings.signature = object.value(QStringLiteral("signature")).toString().toUtf8();
    settings.status = object.value(QStringLiteral("status")).toInt(2);
    settings.packetFile = object.value(QStringLiteral("packetFile")).toString();
    settings.webSocketPort = object.value(QStringLiteral("webSocketPort")).toInt(DefaultWebSocketPort);
    if (settings.roomId < 0)
        settings.roomId = 0;
    return settings;
}
