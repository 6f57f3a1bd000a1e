#include "HostSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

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
    // A value of the wrong kind counts as not given, and the streamer hears which one it was.
    QStringList wrong;
    for (const char* key : {"roomId", "requestTime", "status", "webSocketPort"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isDouble())
            wrong.append(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    }
    for (const char* key : {"token", "signature", "packetFolder", "packetFile"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isString())
            wrong.append(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    }
    if (!wrong.isEmpty())
        *error = QStringLiteral("%1: %2").arg(path, wrong.join(QStringLiteral(", ")));
    settings.roomId = object.value(QStringLiteral("roomId")).toInt(0);
    settings.token = object.value(QStringLiteral("token")).toString().toUtf8();
    settings.requestTime = qint64(object.value(QStringLiteral("requestTime")).toDouble(0));
    settings.signature = object.value(QStringLiteral("signature")).toString().toUtf8();
    settings.status = object.value(QStringLiteral("status")).toInt(2);
    settings.packetFolder = object.value(QStringLiteral("packetFolder")).toString();
    settings.packetFile = object.value(QStringLiteral("packetFile")).toString();
    settings.webSocketPort = object.value(QStringLiteral("webSocketPort")).toInt(DefaultWebSocketPort);
    if (settings.roomId < 0)
        settings.roomId = 0;
    return settings;
}

QString HostSettings::packetFolderOr(const QString& settingsFolder) const
{
    if (!packetFolder.isEmpty())
        return packetFolder;
    if (!packetFile.isEmpty())
        return QFileInfo(packetFile).absolutePath();
    return settingsFolder;
}
