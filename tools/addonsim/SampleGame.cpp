/*
 * Turns a file of JSON lines into a list of messages with their delays: an unusable line costs a
 * warning and is skipped, while a file that cannot be opened or yields no message sets `error`,
 * which is otherwise left untouched and so has to start out empty.
 */
#include "SampleGame.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

namespace SampleGame {

QList<SampleMessage> load(const QString& path, QString* error)
{
    QList<SampleMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open sample %1: %2").arg(path, file.errorString());
        return messages;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QJsonParseError parseError {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        const QJsonObject entry = document.object();
        if (parseError.error != QJsonParseError::NoError || !document.isObject() || !entry.value("message").isObject()) {
            const QString text = QStringLiteral("sample %1 line %2 skipped: not a {\"delayMs\",\"message\"} object")
                                     .arg(path)
                                     .arg(lineNumber);
            qWarning().noquote() << text;
            continue;
        }
        SampleMessage message;
        // A missing delay, one that is not a whole number and a negative one all become 0: -5 and
        // "20" both give 0, 250 stays 250.
        message.delayMs = qMax(0, entry.value("delayMs").toInt(0));
        message.message = entry.value("message").toObject();
        messages.append(message);
    }
    if (messages.isEmpty())
        *error = QStringLiteral("sample %1 holds no message").arg(path);
    return messages;
}

} // namespace SampleGame
