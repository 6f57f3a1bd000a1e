/*
 * Reads and writes recorded games as lines of JSON and rescales them for another window. Loading
 * tolerates bad lines and drops them one by one, while saving stops at the first failure.
 * Rescaling changes the loaded messages in place: one factor per message, taken from its own
 * recorded screen frame, is applied to the card rectangles and to the frame, so that they keep
 * matching.
 */
#include "SampleGame.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

namespace SampleGame {

QList<SampleMessage> load(const QString& path, QString* error)
{
    QList<SampleMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open sample %1: %2").arg(path, file.errorString());
        return messages;
    }
    // Counts blank and comment lines too, so that a warning names the line an editor shows.
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QJsonParseError parseError {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        // An empty object when the line is no JSON object, so the lookup below is harmless.
        const QJsonObject entry = document.object();
        if (parseError.error != QJsonParseError::NoError || !document.isObject() || !entry.value("message").isObject()) {
            const QString text = QStringLiteral("sample %1 line %2 skipped: not a {\"delayMs\",\"message\"} object")
                                     .arg(path)
                                     .arg(lineNumber);
            qWarning().noquote() << text;
            // The line's delay is dropped with it, so later messages play earlier by that much.
            continue;
        }
        SampleMessage message;
        // A missing, non-numeric or negative delay becomes 0.
        message.delayMs = qMax(0, entry.value("delayMs").toInt(0));
        message.message = entry.value("message").toObject();
        messages.append(message);
    }
    if (messages.isEmpty())
        if (error)
            *error = QStringLiteral("sample %1 holds no message").arg(path);
    return messages;
}

bool save(const QString& path, const QList<SampleMessage>& messages)
{
    QFile file(path);
    // Opening truncates an existing file, so a later failure leaves it incomplete.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const SampleMessage& message : messages) {
        const QJsonObject entry {{QStringLiteral("delayMs"), message.delayMs}, {QStringLiteral("message"), message.message}};
        // Compact output has no line breaks of its own, which keeps each entry on the single line
        // that `load` expects.
        if (file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n') < 0)
            return false;
    }
    // Writes may still sit in the buffer; flushing lets a late write error reach the result.
    return file.flush();
}

namespace {

// Walks arrays and objects to any depth and returns a scaled copy; a rectangle is recognised by
// its member name "rect" alone.
QJsonValue scaledRects(const QJsonValue& value, double factor)
{
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            array[i] = scaledRects(array.at(i), factor);
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (member.key() == QLatin1String("rect") && member.value().isObject()) {
            QJsonObject rect = member.value().toObject();
            for (const char* key : {"x", "y", "w", "h"}) {
                // Absent or non-numeric members stay as they are. With factor 0.75, an x of 101
                // gives 75.75 and is stored as 76.
                if (rect.value(QLatin1String(key)).isDouble())
                    rect[QLatin1String(key)] = qRound(rect.value(QLatin1String(key)).toDouble() * factor);
            }
            member.value() = rect;
        } else {
            member.value() = scaledRects(member.value(), factor);
        }
    }
    return object;
}

} // namespace

void fitWindow(QList<SampleMessage>& messages, int width, int height)
{
    for (SampleMessage& message : messages) {
        QJsonObject data = message.message.value(QLatin1String("dat")).toObject();
        const QJsonObject window = data.value(QLatin1String("gameWindow")).toObject();
        // Without a window there is no recorded size to scale from, so the message keeps its
        // rectangles.
        if (window.isEmpty())
            continue;
        // A missing screen size counts as the target size, which makes that axis' ratio 1.
        const int screenWidth = window.value(QLatin1String("screenWidth")).toInt(width);
        const int screenHeight = window.value(QLatin1String("screenHeight")).toInt(height);
        if (screenWidth <= 0 || screenHeight <= 0)
            continue;
        // The smaller ratio makes the whole frame fit: 1920x1080 into 1440x1080 gives min(0.75, 1)
        // = 0.75, hence a 1440x810 frame.
        const double factor = qMin(double(width) / screenWidth, double(height) / screenHeight);
        data = scaledRects(data, factor).toObject();
        // Starts from the recorded window so that its other members, such as "fullScreen",
        // survive.
        QJsonObject fitted = window;
        fitted[QLatin1String("clientWidth")] = width;
        fitted[QLatin1String("clientHeight")] = height;
        fitted[QLatin1String("screenWidth")] = qRound(screenWidth * factor);
        fitted[QLatin1String("screenHeight")] = qRound(screenHeight * factor);
        data[QLatin1String("gameWindow")] = fitted;
        message.message[QLatin1String("dat")] = data;
    }
}

} // namespace SampleGame
