/*
 * Works out where a card should lie on the canvas, independently of the module.
 * `Placement::fromRecord` turns the recorded JSON into filters and transform levels, `pictureRect`
 * brings a card from game pixels to picture pixels, and `canvasFraction` carries that rectangle
 * through the filters and then the levels. The order matters, because each step's output is the
 * coordinate space of the next. `map` takes a single point through the levels alone.
 */
#include "ExpectedCards.h"

#include "SampleGame.h"

#include <QJsonDocument>

#include <algorithm>

namespace ExpectedCards {

QList<QJsonObject> sampleMessages(const QString& path)
{
    QList<QJsonObject> messages;
    for (const SampleMessage& entry : SampleGame::load(path, nullptr))
        messages.append(entry.message);
    return messages;
}

// Members absent from the record read as 0, false or empty text. A record without levels therefore
// gives a placement for which `canvasFraction` returns an empty rectangle.
Placement Placement::fromRecord(const QJsonObject& record)
{
    Placement placement;
    placement.canvasWidth = record.value(QStringLiteral("canvasWidth")).toDouble();
    placement.canvasHeight = record.value(QStringLiteral("canvasHeight")).toDouble();
    const QJsonArray levels = record.value(QStringLiteral("levels")).toArray();
    // Walks the array backwards, stepping before reading, so the record's last entry becomes
    // `levels.first()`, where `map` and `canvasFraction` begin.
    for (auto it = levels.constEnd(); it != levels.constBegin();) {
        const QJsonObject object = (--it)->toObject();
        Level level {};
        const QJsonArray m = object.value(QStringLiteral("matrix")).toArray();
        const QJsonArray crop = object.value(QStringLiteral("crop")).toArray();
        for (int i = 0; i < 6; ++i)
            level.m[i] = m.at(i).toDouble();
        for (int i = 0; i < 4; ++i)
            level.crop[i] = crop.at(i).toDouble();
        level.width = object.value(QStringLiteral("width")).toDouble();
        level.height = object.value(QStringLiteral("height")).toDouble();
        level.group = object.value(QStringLiteral("group")).toBool();
        placement.levels.append(level);
    }
    placement.pictureWidth = record.value(QStringLiteral("baseWidth")).toDouble();
    placement.pictureHeight = record.value(QStringLiteral("baseHeight")).toDouble();
    // Without a base width the capture level's own size stands in. Both dimensions are replaced
    // together, so that they come from one source.
    if (!placement.levels.isEmpty() && placement.pictureWidth <= 0) {
        placement.pictureWidth = placement.levels.first().width;
        placement.pictureHeight = placement.levels.first().height;
    }
    // The size entering the next filter. Disabled filters are skipped below and leave it
    // unchanged.
    double inWidth = placement.pictureWidth;
    double inHeight = placement.pictureHeight;
    for (const QJsonValue& value : record.value(QStringLiteral("filters")).toArray()) {
        const QJsonObject object = value.toObject();
        if (!object.value(QStringLiteral("enabled")).toBool())
            continue;
        Filter filter {object.value(QStringLiteral("id")).toString(), object.value(QStringLiteral("relative")).toBool(),
                       object.value(QStringLiteral("left")).toDouble(), object.value(QStringLiteral("top")).toDouble(),
                       object.value(QStringLiteral("right")).toDouble(), object.value(QStringLiteral("bottom")).toDouble(),
                       object.value(QStringLiteral("cx")).toDouble(), object.value(QStringLiteral("cy")).toDouble(),
                       object.value(QStringLiteral("width")).toDouble(), object.value(QStringLiteral("height")).toDouble()};
        if (filter.id == QLatin1String("crop_filter")) {
            // With an input 1920 wide, left 100 and right 20, a relative crop gives 1800; an
            // absolute one gives `cx`. The floor of 1 applies when the crops exceed the input:
            // 1000 on both sides would give -80 and becomes 1.
            const double width = std::max(1.0, filter.relative ? inWidth - filter.left - filter.right : filter.cx);
            const double height = std::max(1.0, filter.relative ? inHeight - filter.top - filter.bottom : filter.cy);
            // A difference is only noted, and a later one replaces it. The calculation goes on
            // with the size OBS reports.
            if (width != filter.width || height != filter.height)
                placement.filterMismatch = QStringLiteral("Crop/Pad of %1x%2 gives %3x%4 by its documented arithmetic, OBS reports %5x%6")
                                               .arg(inWidth).arg(inHeight).arg(width).arg(height).arg(filter.width).arg(filter.height);
        }
        placement.filters.append(filter);
        inWidth = filter.width;
        inHeight = filter.height;
    }
    return placement;
}

namespace {

// With crop left 10, top 0 and matrix {0.5, 0, 0, 0.5, 100, 50}, the point (30, 40) becomes (20,
// 40) and then lands on (110, 70).
QPointF throughLevel(const Placement::Level& level, QPointF point)
{
    // libobs draws a cropped picture from its crop's corner.
    const double x = point.x() - level.crop[0];
    const double y = point.y() - level.crop[1];
    return QPointF(level.m[0] * x + level.m[2] * y + level.m[4], level.m[1] * x + level.m[3] * y + level.m[5]);
}

// All four corners are needed because a rotation or flip can make any of them the extreme. Under
// {0, 1, -1, 0, 0, 0}, a quarter turn, a 200 by 100 box at the origin spans x -100 to 0 and y 0 to
// 200.
QRectF boxThroughLevel(const Placement::Level& level, const QRectF& rect)
{
    const QPointF corners[] = {throughLevel(level, rect.topLeft()), throughLevel(level, rect.topRight()),
                               throughLevel(level, rect.bottomLeft()), throughLevel(level, rect.bottomRight())};
    double left = corners[0].x(), right = left, top = corners[0].y(), bottom = top;
    for (const QPointF& corner : corners) {
        left = std::min(left, corner.x());
        right = std::max(right, corner.x());
        top = std::min(top, corner.y());
        bottom = std::max(bottom, corner.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// One positive crop side is enough to make a group clip on all four sides.
bool clips(const Placement::Level& level)
{
    return !level.group || level.crop[0] > 0 || level.crop[1] > 0 || level.crop[2] > 0 || level.crop[3] > 0;
}

} // namespace

// Applies neither filters nor clipping, so the canvas pixel returned may lie outside the canvas;
// the caller has to check. Without levels the point comes back unchanged.
QPointF Placement::map(QPointF point) const
{
    for (const Level& level : levels)
        point = throughLevel(level, point);
    return point;
}

QRectF Placement::canvasFraction(const QRectF& pictureRect) const
{
    // Also keeps the final division away from a zero canvas size.
    if (levels.isEmpty() || canvasWidth <= 0 || canvasHeight <= 0)
        return {};
    QRectF box = pictureRect;
    double inWidth = pictureWidth;
    double inHeight = pictureHeight;
    for (const Filter& filter : filters) {
        if (filter.id == QLatin1String("crop_filter")) {
            // In output pixels the input lies at -left .. in - left and the output is 0 .. out.
            const QRectF input(-filter.left, -filter.top, inWidth, inHeight);
            // With left 100, an input 1920 wide and an output 1720 wide, a box at x 50 to 150
            // moves to -50 to 50 and is cut to 0 to 50. A negative left pads: the input then
            // starts inside the output, and the cut to `input` keeps the padding from counting as
            // picture.
            box = box.translated(-filter.left, -filter.top) & input & QRectF(0, 0, filter.width, filter.height);
            if (box.isEmpty())
                return {};
        } else if (filter.id == QLatin1String("scale_filter") && inWidth > 0 && inHeight > 0) {
            // An input 1920 wide scaled to 960 gives 0.5, so a box at x 200, 100 wide, becomes x
            // 100, 50 wide.
            const double sx = filter.width / inWidth;
            const double sy = filter.height / inHeight;
            box = QRectF(box.x() * sx, box.y() * sy, box.width() * sx, box.height() * sy);
        }
        // Done for every filter kind: one that does not move the box here still sets the input
        // size of the one after it.
        inWidth = filter.width;
        inHeight = filter.height;
    }
    for (const Level& level : levels) {
        // Clipping comes before the transform because the crop is measured in the level's own
        // pixels. Width 1920 with crop left 100 and right 20 shows x 100 to 1900.
        if (clips(level)) {
            const QRectF shown(QPointF(level.crop[0], level.crop[1]),
                               QPointF(level.width - level.crop[2], level.height - level.crop[3]));
            box = box & shown;
            if (box.isEmpty())
                return {};
        }
        box = boxThroughLevel(level, box);
    }
    // After the last level the box is in canvas pixels: x 480 on a canvas 1920 wide gives 0.25. No
    // cut to the canvas edges is made here, so a box reaching past them gives fractions below 0 or
    // above 1.
    return QRectF(box.x() / canvasWidth, box.y() / canvasHeight, box.width() / canvasWidth, box.height() / canvasHeight);
}

// With a client 1920 wide, a screen 1440 wide and a picture 960 wide, the offset is 240 and the
// scale 0.5, so a card at x 100, 50 wide, gives x 170, 25 wide. The client sizes are divisors and
// must not be zero.
QRectF pictureRect(const QJsonObject& rect, const QJsonObject& gameWindow, double pictureWidth, double pictureHeight)
{
    const int clientWidth = gameWindow.value(QStringLiteral("clientWidth")).toInt();
    const int clientHeight = gameWindow.value(QStringLiteral("clientHeight")).toInt();
    const int screenWidth = gameWindow.value(QStringLiteral("screenWidth")).toInt();
    const int screenHeight = gameWindow.value(QStringLiteral("screenHeight")).toInt();
    // Card coordinates are measured in a screen-sized frame centred in the client area, and the
    // capture's picture is the client area.
    const double offsetX = (clientWidth - screenWidth) / 2;
    const double offsetY = (clientHeight - screenHeight) / 2;
    const double sx = pictureWidth / clientWidth;
    const double sy = pictureHeight / clientHeight;
    return QRectF((rect.value(QStringLiteral("x")).toInt() + offsetX) * sx, (rect.value(QStringLiteral("y")).toInt() + offsetY) * sy,
                  rect.value(QStringLiteral("w")).toInt() * sx, rect.value(QStringLiteral("h")).toInt() * sy);
}

} // namespace ExpectedCards
