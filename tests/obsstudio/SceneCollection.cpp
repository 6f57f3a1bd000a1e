#include "SceneCollection.h"

#include "ObsStudioRun.h"

#include <QFile>
#include <QJsonDocument>

namespace {

constexpr const char* GameWindow = "Hearthstone:UnityWndClass:Hearthstone.exe";
constexpr const char* AddonWindow = "HearthstoneOfficialAddon:Qt5QWindowIcon:HearthstoneOfficialAddon.exe";

QJsonObject captureSource(const QString& id, const QString& name, const QJsonObject& settings)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("versioned_id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("settings"), settings}};
}

QJsonValue scaledRects(const QJsonValue& value, double factor)
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& element : value.toArray())
            array.append(scaledRects(element, factor));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("rect") && it.value().isObject()) {
            QJsonObject rect = it.value().toObject();
            for (const char* key : {"x", "y", "w", "h"})
                rect[QLatin1String(key)] = qRound(rect.value(QLatin1String(key)).toDouble() * factor);
            it.value() = rect;
        } else {
            it.value() = scaledRects(it.value(), factor);
        }
    }
    return object;
}

} // namespace

namespace SceneCollection {

// A capture of the game's window showing the recorded game; its size is the game window's.
QJsonObject gameSource(const QString& name)
{
    return captureSource(QStringLiteral("ghm_game_capture"), name,
                         {{QStringLiteral("window"), QString::fromLatin1(GameWindow)}, {QStringLiteral("sample"), ObsStudioRun::SamplePlaceholder}});
}

QJsonObject addonSource()
{
    return captureSource(QStringLiteral("ghm_window_capture"), QStringLiteral("Deck tracker"),
                         {{QStringLiteral("window"), QString::fromLatin1(AddonWindow)}, {QStringLiteral("width"), 320},
                          {QStringLiteral("height"), 720}});
}

// The recorded game as a game window of `size` shows it: the screen frame scaled to fit inside
// the client area, every card with it. Written to `path`, one {"delayMs","message"} a line.
bool writeFittedSample(const QString& from, const QString& path, QSize size)
{
    QFile in(from);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QJsonObject entry = QJsonDocument::fromJson(line).object();
        QJsonObject message = entry.value(QStringLiteral("message")).toObject();
        QJsonObject data = message.value(QStringLiteral("dat")).toObject();
        QJsonObject window = data.value(QStringLiteral("gameWindow")).toObject();
        if (!window.isEmpty()) {
            const int screenWidth = window.value(QStringLiteral("screenWidth")).toInt();
            const int screenHeight = window.value(QStringLiteral("screenHeight")).toInt();
            const double factor = qMin(double(size.width()) / screenWidth, double(size.height()) / screenHeight);
            data = scaledRects(data, factor).toObject();
            window[QStringLiteral("clientWidth")] = size.width();
            window[QStringLiteral("clientHeight")] = size.height();
            window[QStringLiteral("screenWidth")] = qRound(screenWidth * factor);
            window[QStringLiteral("screenHeight")] = qRound(screenHeight * factor);
            data[QStringLiteral("gameWindow")] = window;
            message[QStringLiteral("dat")] = data;
            entry[QStringLiteral("message")] = message;
        }
        out.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
    return true;
}

QJsonObject xy(double x, double y)
{
    return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

// A scene item as OBS saves it; `extra` overrides any field (crop, bounds, alignment).
QJsonObject item(const QString& name, int id, double x, double y, double scale, const QJsonObject& extra)
{
    QJsonObject object {{QStringLiteral("name"), name}, {QStringLiteral("id"), id}, {QStringLiteral("pos"), xy(x, y)},
                        {QStringLiteral("scale"), xy(scale, scale)}, {QStringLiteral("rot"), 0}, {QStringLiteral("align"), 5},
                        {QStringLiteral("bounds_type"), 0}, {QStringLiteral("bounds_align"), 0}, {QStringLiteral("bounds"), xy(0, 0)},
                        {QStringLiteral("crop_left"), 0}, {QStringLiteral("crop_top"), 0}, {QStringLiteral("crop_right"), 0},
                        {QStringLiteral("crop_bottom"), 0}, {QStringLiteral("visible"), true}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object[it.key()] = it.value();
    return object;
}

QJsonObject scene(const QString& id, const QString& name, const QJsonArray& items)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("versioned_id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("settings"), QJsonObject {{QStringLiteral("items"), items}, {QStringLiteral("id_counter"), items.size()}}}};
}

QJsonObject scene(const QString& name, const QJsonArray& items)
{
    return scene(QStringLiteral("scene"), name, items);
}

} // namespace SceneCollection
