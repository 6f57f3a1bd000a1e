/*
 * Builds the JSON of a scene collection from the bottom up: the source functions each fill in one
 * source through captureSource(), item() places a source in a scene by its name, and scene() wraps
 * the items as a source of its own. Nothing is shared between calls, and each result is a plain
 * value that the caller may still alter. Since an item holds only a name, it must be spelled as in
 * the source it places. writeFittedSample() stands apart: it rewrites a recorded game for a window
 * size.
 */
#include "SceneCollection.h"

#include "ObsStudioRun.h"
#include "SampleGame.h"

namespace {

constexpr const char* GameWindow = "Hearthstone:UnityWndClass:Hearthstone.exe";
constexpr const char* AddonWindow = "HearthstoneOfficialAddon:Qt5QWindowIcon:HearthstoneOfficialAddon.exe";

// The same string serves as both ids, so a source with a versioned type is given the versioned
// one, as with color_source_v3.
QJsonObject captureSource(const QString& id, const QString& name, const QJsonObject& settings)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("versioned_id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("settings"), settings}};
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

QJsonObject emptyImageSource(const QString& name)
{
    return captureSource(QStringLiteral("image_source"), name, {{QStringLiteral("file"), QString()}});
}

// Works on its own copy, so the caller's object stays unmarked. Private settings the source
// already had are replaced as a whole.
QJsonObject markedAsGame(QJsonObject source)
{
    source[QStringLiteral("private_settings")] = QJsonObject {{QStringLiteral("window"), QString::fromLatin1(GameWindow)}};
    return source;
}

QJsonObject colourSource(const QString& name)
{
    // The colour is written as a double because it lies above 2147483647, the largest 32-bit int.
    return captureSource(QStringLiteral("color_source_v3"), name,
                         {{QStringLiteral("color"), 4282400896.0}, {QStringLiteral("width"), 640}, {QStringLiteral("height"), 360}});
}

QJsonObject screenSource(const QString& name)
{
    return captureSource(QStringLiteral("xshm_input"), name,
                         {{QStringLiteral("screen"), 0}, {QStringLiteral("show_cursor"), false}, {QStringLiteral("advanced"), true},
                          {QStringLiteral("server"), ObsStudioRun::DisplayPlaceholder}});
}

// A recording that loads no messages gives false before save() is reached, so nothing is written
// to `path`. The reason is not passed on.
bool writeFittedSample(const QString& from, const QString& path, QSize size)
{
    QList<SampleMessage> messages = SampleGame::load(from, nullptr);
    SampleGame::fitWindow(messages, size.width(), size.height());
    return !messages.isEmpty() && SampleGame::save(path, messages);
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
    // Merged last and by whole field: a "pos" in `extra` replaces both x and y of the arguments.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object[it.key()] = it.value();
    return object;
}

QJsonObject scene(const QString& id, const QString& name, const QJsonArray& items)
{
    // The counter equals the highest item id as long as the caller numbers the items 1 to n: two
    // items with ids 1 and 2 give 2.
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
