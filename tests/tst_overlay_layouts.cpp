// Card rectangles where viewers see the cards, for every way a streamer places the game's capture:
// the module runs whole (discovery, TCP link, listener thread) against a real libobs scene, and
// every card of a board packet is compared with the card's place on the canvas as libobs itself
// maps the captured picture: each item's draw transform (obs_sceneitem_get_draw_transform) applied
// to the card's corners, item by item out to the canvas, after the item's crop. A capture's own
// filters (OBS's Crop/Pad, Scaling/Aspect Ratio and Scroll, loaded from OBS's obs-filters module)
// come first, worked out here from each filter's documented arithmetic.
#include "ItemLayout.h"
#include "LogCapture.h"
#include "ModuleRig.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "TestScene.h"
#include "hearthstone/HearthstoneHandler.h"

#include <graphics/matrix4.h>
#include <graphics/vec3.h>
#include <obs.hpp>

#include <QJsonArray>
#include <QRectF>
#include <QSizeF>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Timeout = 15000;
constexpr double Canvas[2] = {1920, 1080};

// Where the capture sits: top level, inside a group, or in a scene nested inside a group.
enum class Nesting { TopLevel, Group, NestedInGroup };

// One filter on the game's capture, with its settings as a streamer types them.
struct Filter {
    enum Kind { Crop, Scale, Scroll } kind = Crop;
    // Crop/Pad: relative mode cuts left, top, right and bottom; absolute mode keeps a cx by cy
    // picture from (left, top). Negative values pad.
    bool relative = true;
    int left = 0, top = 0, right = 0, bottom = 0, cx = 0, cy = 0;
    // Scaling/Aspect Ratio to width by height (typed as `resolution` when set, the size that
    // OBS's filter makes of it worked out by hand in width and height); Scroll limited to width by
    // height.
    int width = 0, height = 0;
    const char* resolution = nullptr;
    // Scaling's sampling (null: its default, bicubic) and "Undistort center"; `undistortFactor`
    // is the a of the filter's effect (new aspect / old aspect) where it undistorts, else 1.
    const char* sampling = nullptr;
    bool undistort = false;
    double undistortFactor = 1;
    bool enabled = true; // a disabled filter hands its input on untouched

    static Filter crop(int left, int top, int right, int bottom)
    {
        Filter filter;
        filter.left = left;
        filter.top = top;
        filter.right = right;
        filter.bottom = bottom;
        return filter;
    }
    static Filter absolute(int x, int y, int cx, int cy)
    {
        Filter filter;
        filter.relative = false;
        filter.left = x;
        filter.top = y;
        filter.cx = cx;
        filter.cy = cy;
        return filter;
    }
    static Filter sized(Kind kind, int width, int height)
    {
        Filter filter;
        filter.kind = kind;
        filter.width = width;
        filter.height = height;
        return filter;
    }
    static Filter typed(const char* resolution, int width, int height)
    {
        Filter filter = sized(Scale, width, height);
        filter.resolution = resolution;
        return filter;
    }
};

struct Row {
    int sourceWidth = 1920;
    int sourceHeight = 1080;
    ItemLayout layout;
    Nesting nesting = Nesting::TopLevel;
    ItemLayout outer; // the group's layout (Group), or the nested scene's item inside the group
    ItemLayout outermost; // the group's layout (NestedInGroup)
    QList<Filter> filters; // the game capture's filters, in the order they apply
    // The whole picture's box on the canvas, worked out by hand from the layout; checks the
    // libobs-derived expectations below against an eye that does not use libobs at all.
    QRectF picture;
    // How far a card may lie from libobs's place: a hundredth of a pixel (single-precision
    // transforms), or a pixel where the designed rectangle is exact, since it truncates position
    // and size to whole pixels.
    double tolerancePx = 0.01;
};


ItemLayout cropped(ItemLayout layout, int left, int top, int right, int bottom)
{
    layout.cropLeft = left;
    layout.cropTop = top;
    layout.cropRight = right;
    layout.cropBottom = bottom;
    return layout;
}

ItemLayout aligned(ItemLayout layout, uint32_t alignment)
{
    layout.alignment = alignment;
    return layout;
}

ItemLayout bounded(obs_bounds_type type, float width, float height, uint32_t alignment = OBS_ALIGN_CENTER,
                   float x = 0, float y = 0)
{
    ItemLayout layout = ItemLayout::at(x, y);
    layout.boundsType = type;
    layout.boundsWidth = width;
    layout.boundsHeight = height;
    layout.boundsAlignment = alignment;
    return layout;
}

ItemLayout turned(ItemLayout layout, float degrees)
{
    layout.rotation = degrees;
    return layout;
}

// One level of the way from the picture to the canvas, as libobs reports it.
struct LibobsLevel {
    matrix4 draw;
    obs_sceneitem_crop crop;
    double width;
    double height;
};

LibobsLevel levelOf(obs_sceneitem_t* item)
{
    LibobsLevel level {};
    obs_sceneitem_get_draw_transform(item, &level.draw);
    obs_sceneitem_get_crop(item, &level.crop);
    obs_source_t* source = obs_sceneitem_get_source(item);
    level.width = obs_source_get_width(source);
    level.height = obs_source_get_height(source);
    return level;
}

// A box in the innermost picture's pixels, carried out level by level: clipped to what the level
// shows, its corners through libobs's own vec3_transform (on the cropped picture, whose origin is
// the crop's corner), then the box of the four. Empty when a crop takes all of it.
bool onCanvas(const QList<LibobsLevel>& levels, QRectF box, QRectF& out)
{
    for (const LibobsLevel& level : levels) {
        const double left = std::max(box.left(), double(level.crop.left));
        const double top = std::max(box.top(), double(level.crop.top));
        const double right = std::min(box.right(), level.width - level.crop.right);
        const double bottom = std::min(box.bottom(), level.height - level.crop.bottom);
        // Every box carried here has an area; one that the crop leaves no pixel of is gone.
        if (right <= left || bottom <= top)
            return false;
        double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
        for (double x : {left, right}) {
            for (double y : {top, bottom}) {
                vec3 point;
                vec3_set(&point, float(x - level.crop.left), float(y - level.crop.top), 0);
                vec3 mapped;
                vec3_transform(&mapped, &point, &level.draw);
                minX = std::min(minX, double(mapped.x));
                maxX = std::max(maxX, double(mapped.x));
                minY = std::min(minY, double(mapped.y));
                maxY = std::max(maxY, double(mapped.y));
            }
        }
        box = QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
    }
    out = box;
    return true;
}

// The span of output x (fractions of the output's width) that shows input x from `left` to
// `right` under the Scaling filter's undistortion: its effect samples input x
// (1 - a) * x^5 + a * x at output x, both from -1 to 1 across the picture, clamped to the edge.
// Found by walking the output in steps of a millionth.
void undistortedSpan(double a, double& left, double& right)
{
    const double low = left * 2 - 1;
    const double high = right * 2 - 1;
    const int steps = 2000000;
    double first = 2;
    double last = -2;
    for (int i = 0; i <= steps; ++i) {
        const double x = -1 + 2.0 * i / steps;
        const double shown = std::min(1.0, std::max(-1.0, (1 - a) * std::pow(x, 5) + a * x));
        if (shown >= low && shown <= high) {
            first = std::min(first, x);
            last = std::max(last, x);
        }
    }
    left = (first + 1) / 2;
    right = (last + 1) / 2;
}

// A box of the unfiltered picture carried through the capture's filters into the filtered
// picture's pixels, from what OBS's filters document: Crop/Pad shows input pixel (u + left,
// v + top) at output pixel (u, v) on an output of in - left - right by in - top - bottom (relative)
// or cx by cy (absolute), at least 1 by 1, with nothing beyond the input (padding); Scaling
// stretches its input over its output; Scroll (which the cards do not follow) is left out. False
// when a crop leaves nothing of the box.
bool throughFilters(const QList<Filter>& filters, int width, int height, QRectF box, QRectF& out,
                    QSizeF* filteredSize = nullptr)
{
    double inWidth = width;
    double inHeight = height;
    for (const Filter& filter : filters) {
        if (!filter.enabled)
            continue;
        if (filter.kind == Filter::Scale) {
            box = QRectF(box.x() * filter.width / inWidth, box.y() * filter.height / inHeight,
                         box.width() * filter.width / inWidth, box.height() * filter.height / inHeight);
            if (filter.undistortFactor != 1) {
                double left = std::max(0.0, box.left() / filter.width);
                double right = std::min(1.0, box.right() / filter.width);
                undistortedSpan(filter.undistortFactor, left, right);
                box.setLeft(left * filter.width);
                box.setRight(right * filter.width);
            }
            inWidth = filter.width;
            inHeight = filter.height;
            continue;
        }
        if (filter.kind == Filter::Scroll) {
            inWidth = filter.width;
            inHeight = filter.height;
            continue;
        }
        const double outWidth = std::max(1.0, filter.relative ? inWidth - filter.left - filter.right : filter.cx);
        const double outHeight = std::max(1.0, filter.relative ? inHeight - filter.top - filter.bottom : filter.cy);
        // In output pixels: the input lies at -left .. in - left; the output is 0 .. out.
        const QRectF input(-filter.left, -filter.top, inWidth, inHeight);
        const QRectF moved = box.translated(-filter.left, -filter.top);
        const QRectF shown = moved.intersected(input).intersected(QRectF(0, 0, outWidth, outHeight));
        if (shown.isEmpty())
            return false;
        box = shown;
        inWidth = outWidth;
        inHeight = outHeight;
    }
    out = box;
    if (filteredSize)
        *filteredSize = QSizeF(inWidth, inHeight);
    return true;
}

QRectF rectOf(const QJsonObject& rect)
{
    return QRectF(rect.value(QStringLiteral("x")).toDouble(), rect.value(QStringLiteral("y")).toDouble(),
                  rect.value(QStringLiteral("w")).toDouble(), rect.value(QStringLiteral("h")).toDouble());
}

QString describe(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Compares canvas fractions in pixels.
bool near(const QRectF& actual, const QRectF& expected, double tolerancePx)
{
    return std::abs(actual.x() - expected.x()) * Canvas[0] <= tolerancePx
           && std::abs(actual.y() - expected.y()) * Canvas[1] <= tolerancePx
           && std::abs(actual.width() - expected.width()) * Canvas[0] <= tolerancePx
           && std::abs(actual.height() - expected.height()) * Canvas[1] <= tolerancePx;
}

QRectF fractionOf(const QRectF& pixels)
{
    return QRectF(pixels.x() / Canvas[0], pixels.y() / Canvas[1], pixels.width() / Canvas[0], pixels.height() / Canvas[1]);
}

// The scene of one row: the game's capture placed by the row, and the add-on's window capture
// placed by the same layout at the top level (its deck-code rectangle follows the same rule).
class LayoutScene : public TestScene {
public:
    explicit LayoutScene(const Row& row) : TestScene("layout scene"), inner("nested game scene")
    {
        game = gameCapture("Game", QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe"), row.sourceWidth,
                           row.sourceHeight);
        addon = windowCapture("Addon", QStringLiteral("Deck:Qt5QWindowIcon:HearthstoneOfficialAddon.exe"), 320, 720);
        for (int i = 0; i < row.filters.size(); ++i)
            addFilter(row.filters.at(i), i);
        switch (row.nesting) {
        case Nesting::TopLevel:
            gameItem = place(game);
            row.layout.applyTo(gameItem);
            path = {gameItem};
            break;
        case Nesting::Group: {
            gameItem = place(game);
            row.layout.applyTo(gameItem);
            obs_sceneitem_t* group = ItemLayouts::groupItem(scene, "Game group", gameItem, row.outer);
            path = {gameItem, group};
            break;
        }
        case Nesting::NestedInGroup: {
            gameItem = obs_scene_add(inner.scene, game);
            row.layout.applyTo(gameItem);
            obs_sceneitem_t* nested = obs_scene_add(scene, obs_scene_get_source(inner.scene));
            row.outer.applyTo(nested);
            obs_sceneitem_t* group = ItemLayouts::groupItem(scene, "Game group", nested, row.outermost);
            path = {gameItem, nested, group};
            break;
        }
        }
        addonItem = place(addon);
        row.layout.applyTo(addonItem);
        makeCurrent();
    }

    void addFilter(const Filter& filter, int index)
    {
        OBSDataAutoRelease settings = obs_data_create();
        const char* id = "crop_filter";
        switch (filter.kind) {
        case Filter::Crop:
            obs_data_set_bool(settings, "relative", filter.relative);
            obs_data_set_int(settings, "left", filter.left);
            obs_data_set_int(settings, "top", filter.top);
            obs_data_set_int(settings, "right", filter.right);
            obs_data_set_int(settings, "bottom", filter.bottom);
            obs_data_set_int(settings, "cx", filter.cx);
            obs_data_set_int(settings, "cy", filter.cy);
            break;
        case Filter::Scale:
            id = "scale_filter";
            obs_data_set_string(settings, "resolution",
                                filter.resolution ? QByteArray(filter.resolution).constData()
                                                  : QStringLiteral("%1x%2").arg(filter.width).arg(filter.height).toUtf8().constData());
            if (filter.sampling)
                obs_data_set_string(settings, "sampling", filter.sampling);
            obs_data_set_bool(settings, "undistort", filter.undistort);
            break;
        case Filter::Scroll:
            id = "scroll_filter";
            obs_data_set_bool(settings, "limit_cx", true);
            obs_data_set_bool(settings, "limit_cy", true);
            obs_data_set_int(settings, "cx", filter.width);
            obs_data_set_int(settings, "cy", filter.height);
            obs_data_set_double(settings, "speed_x", 0);
            obs_data_set_double(settings, "speed_y", 0);
            break;
        }
        const QByteArray name = QStringLiteral("Game filter %1").arg(index + 1).toUtf8();
        obs_source_set_enabled(ObsFixture::addFilter(game, id, name.constData(), settings), filter.enabled);
    }

    QList<LibobsLevel> gameLevels() const
    {
        QList<LibobsLevel> levels;
        for (obs_sceneitem_t* item : path)
            levels.append(levelOf(item));
        return levels;
    }

    TestScene inner;
    obs_source_t* game = nullptr;
    obs_source_t* addon = nullptr;
    obs_sceneitem_t* gameItem = nullptr;
    obs_sceneitem_t* addonItem = nullptr;
    QList<obs_sceneitem_t*> path; // the game's item, then each item that holds it
};

} // namespace

Q_DECLARE_METATYPE(Row)

class OverlayLayoutsTest : public QObject {
    Q_OBJECT

private slots:
    void cardsWhereViewersSeeThem_data();
    void cardsWhereViewersSeeThem();
};

void OverlayLayoutsTest::cardsWhereViewersSeeThem_data()
{
    QTest::addColumn<Row>("row");
    auto add = [](const char* name, Row row) { QTest::newRow(name) << row; };
    const uint32_t bottomRight = OBS_ALIGN_BOTTOM | OBS_ALIGN_RIGHT;

    Row row;
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.picture = QRectF(100, 50, 960, 540);
    row.tolerancePx = 1;
    add("plain", row);

    row.layout = ItemLayout::at(100.7f, 50.2f, 0.5f, 0.5f);
    row.picture = QRectF(100.7, 50.2, 960, 540);
    add("position with fraction", row);

    row = Row();
    row.layout = cropped(ItemLayout::at(100, 50, 0.5f, 0.5f), 200, 0, 0, 0);
    row.picture = QRectF(0, 50, 960, 540); // the uncropped picture starts 100 px further left
    add("crop left", row);
    row.layout = cropped(ItemLayout::at(100, 50, 0.5f, 0.5f), 0, 150, 0, 0);
    row.picture = QRectF(100, -25, 960, 540);
    add("crop top", row);
    row.layout = cropped(ItemLayout::at(100, 50, 0.5f, 0.5f), 0, 0, 300, 0);
    row.picture = QRectF(100, 50, 960, 540);
    add("crop right", row);
    row.layout = cropped(ItemLayout::at(100, 50, 0.5f, 0.5f), 0, 0, 0, 200);
    row.picture = QRectF(100, 50, 960, 540);
    add("crop bottom", row);
    // The left-edge card spans x 38..153 of the 1920-wide window: a crop of 153 ends on its edge.
    row.layout = cropped(ItemLayout::at(100, 50, 0.5f, 0.5f), 153, 0, 0, 0);
    row.picture = QRectF(100 - 76.5, 50, 960, 540);
    add("crop ending on a card's edge", row);

    row = Row();
    row.layout = aligned(ItemLayout::at(960, 540, 0.5f, 0.5f), OBS_ALIGN_CENTER);
    row.picture = QRectF(480, 270, 960, 540);
    add("centre alignment", row);
    row.layout = aligned(ItemLayout::at(1800, 1000, 0.5f, 0.5f), bottomRight);
    row.picture = QRectF(840, 460, 960, 540);
    add("bottom-right alignment", row);

    row = Row();
    row.layout = bounded(OBS_BOUNDS_STRETCH, 800, 600, OBS_ALIGN_CENTER, 200, 100);
    row.picture = QRectF(200, 100, 800, 600);
    row.tolerancePx = 1;
    add("stretch", row);

    row = Row();
    row.sourceWidth = 1440;
    row.layout = bounded(OBS_BOUNDS_SCALE_INNER, 1920, 1080);
    row.picture = QRectF(240, 0, 1440, 1080);
    add("inner, 4:3 window (fit to screen)", row);
    row.sourceWidth = 2520;
    row.picture = QRectF(0, (1080 - 1080 * 1920.0 / 2520) / 2, 1920, 1080 * 1920.0 / 2520);
    add("inner, 21:9 window", row);
    row.sourceWidth = 1440;
    row.layout = bounded(OBS_BOUNDS_SCALE_OUTER, 1920, 1080);
    row.picture = QRectF(0, -180, 1920, 1440);
    add("outer", row);
    row.layout = bounded(OBS_BOUNDS_SCALE_TO_WIDTH, 960, 540, OBS_ALIGN_CENTER, 100, 100);
    row.picture = QRectF(100, 100 - 90, 960, 720);
    add("to width", row);
    row.layout = bounded(OBS_BOUNDS_SCALE_TO_HEIGHT, 960, 540, OBS_ALIGN_CENTER, 100, 100);
    row.picture = QRectF(100 + 120, 100, 720, 540);
    add("to height", row);
    row.sourceWidth = 1280;
    row.sourceHeight = 720;
    row.layout = bounded(OBS_BOUNDS_MAX_ONLY, 1920, 1080);
    row.picture = QRectF(320, 180, 1280, 720);
    add("max only", row);
    row.sourceWidth = 1440;
    row.sourceHeight = 1080;
    row.layout = bounded(OBS_BOUNDS_SCALE_INNER, 1920, 1080, bottomRight);
    row.picture = QRectF(480, 0, 1440, 1080);
    add("bounds alignment bottom right", row);

    row = Row();
    row.layout = ItemLayout::at(1000, 100, -0.5f, 0.5f);
    row.picture = QRectF(40, 100, 960, 540);
    add("horizontal flip", row);
    row.layout = ItemLayout::at(100, 700, 0.5f, -0.5f);
    row.picture = QRectF(100, 160, 960, 540);
    add("vertical flip", row);
    row.layout = turned(ItemLayout::at(1200, 100, 0.5f, 0.5f), 90);
    row.picture = QRectF(660, 100, 540, 960);
    add("rotated 90 degrees", row);
    row.layout = turned(ItemLayout::at(1500, 800, 0.5f, 0.5f), 180);
    row.picture = QRectF(540, 260, 960, 540);
    add("rotated 180 degrees", row);

    row = Row();
    row.nesting = Nesting::Group;
    row.layout = ItemLayout::at(40, 20, 0.5f, 0.5f);
    row.outer = ItemLayout::at(200, 100, 1.5f, 1.5f);
    row.picture = QRectF(200, 100, 1440, 810);
    add("in a group", row);

    row = Row();
    row.nesting = Nesting::NestedInGroup;
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.outer = ItemLayout::at(0, 0);
    row.outermost = ItemLayout::at(300, 200, 0.5f, 0.5f);
    row.picture = QRectF(300 + 50, 200 + 25, 480, 270);
    add("in a nested scene inside a group", row);

    // The capture's own filters. The picture boxes are where the captured window's picture
    // lands, padding left out.
    row = Row();
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.filters = {Filter::crop(200, 100, 0, 0)};
    row.picture = QRectF(100, 50, 860, 490);
    add("crop filter, left and top", row);
    row.filters = {Filter::crop(0, 0, 300, 200)};
    row.picture = QRectF(100, 50, 810, 440);
    add("crop filter, right and bottom", row);
    row.filters = {Filter::crop(153, 0, 0, 0)};
    row.picture = QRectF(100, 50, 883.5, 540);
    add("crop filter ending on a card's edge", row);
    row.filters = {Filter::crop(200, 100, 0, 0)};
    row.filters.first().enabled = false;
    row.picture = QRectF(100, 50, 960, 540);
    add("crop filter, disabled", row);
    row.filters = {Filter::absolute(400, 100, 1200, 800)};
    row.picture = QRectF(100, 50, 600, 400);
    add("crop filter, absolute", row);
    row.filters = {Filter::absolute(1000, 0, 1200, 1080)};
    row.picture = QRectF(100, 50, 460, 540); // 920 px of picture, then 280 px of padding
    add("crop filter, absolute past the right edge", row);
    row.filters = {Filter::crop(-100, -60, -100, 0)};
    row.picture = QRectF(150, 80, 960, 540); // inside 100 and 60 px of padding
    add("pad filter", row);
    row.layout = cropped(ItemLayout::at(100, 50, 0.5f, 0.5f), 100, 0, 0, 50);
    row.filters = {Filter::crop(200, 100, 0, 0)};
    row.picture = QRectF(50, 50, 860, 490);
    add("crop filter and item crop", row);
    row.sourceWidth = 1440;
    row.layout = bounded(OBS_BOUNDS_SCALE_INNER, 1920, 1080);
    row.filters = {Filter::crop(0, 135, 0, 135)};
    row.picture = QRectF(0, 0, 1920, 1080); // 1440 x 810 fitted to 1920 x 1080
    add("crop filter, fit to screen", row);
    row.filters = {Filter::crop(-240, 0, -240, 0)};
    row.picture = QRectF(240, 0, 1440, 1080); // padded to 16:9
    add("pad filter, fit to screen", row);

    row = Row();
    row.layout = ItemLayout::at(100, 50);
    row.filters = {Filter::sized(Filter::Scale, 960, 540)};
    row.picture = QRectF(100, 50, 960, 540);
    row.tolerancePx = 1;
    add("scaling filter", row);
    row.tolerancePx = 0.01;
    row.layout = cropped(ItemLayout::at(100, 50), 0, 0, 200, 0);
    row.filters = {Filter::sized(Filter::Scale, 960, 540), Filter::crop(100, 0, 0, 0)};
    row.picture = QRectF(100, 50, 860, 540);
    add("scaling then crop filter, item crop", row);
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.filters = {Filter::crop(200, 0, 0, 0), Filter::sized(Filter::Scale, 1920, 1080)};
    row.picture = QRectF(100, 50, 960, 540);
    add("crop then scaling filter", row);
    // A 4:3 window widened to 16:9 (1440 x 1080 to 1920 x 1080), fitted into 960 x 540.
    row = Row();
    row.sourceWidth = 1440;
    row.layout = bounded(OBS_BOUNDS_SCALE_INNER, 960, 540, OBS_ALIGN_CENTER, 100, 50);
    row.filters = {Filter::typed("16:9", 1920, 1080)};
    row.picture = QRectF(100, 50, 960, 540);
    add("aspect ratio filter, fit to a box", row);
    // Base (Canvas) Resolution, as the filter stores it in OBS's own English (its localized text):
    // a 4:3 window at 0,0 unscaled fills the 16:9 canvas.
    row = Row();
    row.sourceWidth = 1280;
    row.sourceHeight = 960;
    row.layout = ItemLayout::at(0, 0);
    row.filters = {Filter::typed("Base (Canvas) Resolution", 1920, 1080)};
    row.picture = QRectF(0, 0, 1920, 1080);
    row.tolerancePx = 1;
    add("scaling filter to the canvas", row);
    row.layout = ItemLayout::at(240, 135, 0.5f, 0.5f);
    row.picture = QRectF(240, 135, 960, 540);
    add("scaling filter to the canvas, item scaled", row);
    row.tolerancePx = 0.01;
    // Typed sizes as the filter reads them, with sscanf's "%dx%d" then "%d:%d": the literal x must
    // follow the width at once, and whatever follows the height is not read.
    row = Row();
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.filters = {Filter::typed("1280 x 720", 1920, 1080)};
    row.picture = QRectF(100, 50, 960, 540);
    add("scaling filter typed with spaces (not a size)", row);
    row.layout = ItemLayout::at(100, 50);
    row.filters = {Filter::typed("1280x720x5", 1280, 720)};
    row.picture = QRectF(100, 50, 1280, 720);
    add("scaling filter typed with more after the height", row);
    row.filters = {Filter::typed("16:9x3", 1920, 1080)};
    row.sourceWidth = 1440;
    row.picture = QRectF(100, 50, 1920, 1080);
    add("aspect ratio filter typed with more after the ratio", row);
    // Undistort center: bicubic (the default) widening 4:3 to 16:9, a = (16/9) / (4/3), past
    // 1.25, where the curve overshoots the edge; Lanczos narrowing 16:9 to 4:3, a = 0.75.
    row = Row();
    row.sourceWidth = 1440;
    row.layout = ItemLayout::at(0, 0);
    row.filters = {Filter::typed("16:9", 1920, 1080)};
    row.filters.first().undistort = true;
    row.filters.first().undistortFactor = double(float((16.0 / 9) / (4.0 / 3)));
    row.picture = QRectF(0, 0, 1920, 1080);
    add("aspect ratio filter, undistort center", row);
    row.layout = bounded(OBS_BOUNDS_SCALE_INNER, 960, 540, OBS_ALIGN_CENTER, 100, 50);
    row.picture = QRectF(100, 50, 960, 540);
    add("aspect ratio filter, undistort center, fit to a box", row);
    row = Row();
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.filters = {Filter::typed("4:3", 1920, 1440), Filter::crop(0, 180, 0, 180)};
    row.filters.first().sampling = "lanczos";
    row.filters.first().undistort = true;
    row.filters.first().undistortFactor = double(float((4.0 / 3) / (16.0 / 9)));
    row.picture = QRectF(100, 50, 960, 540);
    add("aspect ratio filter narrowing, undistort center, then crop", row);

    row = Row();
    row.layout = ItemLayout::at(100, 50, 0.5f, 0.5f);
    row.filters = {Filter::sized(Filter::Scroll, 1600, 1080)};
    row.picture = QRectF(100, 50, 800, 540);
    add("scroll filter limited in width (not followed)", row);

    row = Row();
    row.layout = ItemLayout::at(-400, 700, 0.5f, 0.5f);
    row.picture = QRectF(-400, 700, 960, 540);
    row.tolerancePx = 1;
    add("partly off the canvas", row);
}

void OverlayLayoutsTest::cardsWhereViewersSeeThem()
{
    QFETCH(Row, row);
#if defined(__SANITIZE_ADDRESS__)
    // A cropped item, a filtered source and a nested scene are drawn through a texture: Mesa's llvmpipe then
    // compiles a shader and registers its unwind tables, and AddressSanitizer's full unwinding at
    // the next allocation deadlocks inside libgcc's unwinder. The placement arithmetic is the same
    // for every row; the other rows run it under the sanitizer.
    const ItemLayout& crop = row.layout;
    if (crop.cropLeft || crop.cropTop || crop.cropRight || crop.cropBottom || row.nesting == Nesting::NestedInGroup
        || !row.filters.isEmpty())
        QSKIP("drawn through a texture: Mesa's shader compiler and AddressSanitizer's unwinder deadlock");
#endif
    if (!row.filters.isEmpty()) {
        QString error;
        QVERIFY2(ObsFixture::loadFilterModule(&error), qPrintable(error));
    }
    LogCapture log;
    LayoutScene scene(row);
    // The draw transforms follow the settings once libobs has drawn the scene.
    QVERIFY2(ItemLayouts::waitForFrames(3), "libobs drew no frame");

    QList<LibobsLevel> levels = scene.gameLevels();
    const double width = row.sourceWidth;
    const double height = row.sourceHeight;
    if (!row.filters.isEmpty()) {
        // The filtered picture's size from the filters' arithmetic: libobs's own answer is
        // written in steps while its video thread ticks a Scaling filter (0, then the input's
        // size, then the output's), so a read from here may catch one of those.
        QRectF unused;
        QSizeF filtered;
        QVERIFY(throughFilters(row.filters, row.sourceWidth, row.sourceHeight, QRectF(0, 0, width, height), unused, &filtered));
        // libobs's own answer settles on that size between its steps (a check of the row's sizes).
        QTRY_COMPARE_WITH_TIMEOUT(QSize(int(obs_source_get_width(scene.game)), int(obs_source_get_height(scene.game))),
                                  filtered.toSize(), Timeout);
        levels.first().width = filtered.width();
        levels.first().height = filtered.height();
    }
    // A card's place: through the filters, then through libobs's levels.
    auto expectedOf = [&](const QRectF& box, QRectF& out) {
        QRectF filtered;
        return throughFilters(row.filters, row.sourceWidth, row.sourceHeight, box, filtered)
               && onCanvas(levels, filtered, out);
    };
    QRectF wholePicture;
    QVERIFY(expectedOf(QRectF(0, 0, width, height), wholePicture));
    // The eye's check of the expectation's own source.
    if (row.layout.cropLeft + row.layout.cropTop + row.layout.cropRight + row.layout.cropBottom == 0)
        QVERIFY2(near(fractionOf(wholePicture), fractionOf(row.picture), 1.0),
                 qPrintable(QStringLiteral("libobs puts the picture at %1, the layout says %2")
                                .arg(describe(wholePicture), describe(row.picture))));

    ModuleRig rig;
    QVERIFY2(rig.startLive(Timeout), "the gate did not open");

    // Cards in the middle, at the left edge, across the left crop line and at the bottom right,
    // in a client area the size of the captured window.
    const QList<QRectF> cards {
        QRectF(0.45 * width, 0.5 * height, 0.065 * width, 0.15 * height),
        QRectF(0.02 * width, 0.1 * height, 0.06 * width, 0.12 * height),
        QRectF(0.08 * width, 0.3 * height, 0.06 * width, 0.12 * height),
        QRectF(0.85 * width, 0.8 * height, 0.1 * width, 0.15 * height),
    };
    QJsonArray minions;
    QList<QRect> sent;
    for (int i = 0; i < cards.size(); ++i) {
        const QRect pixels(int(cards[i].x()), int(cards[i].y()), int(cards[i].width()), int(cards[i].height()));
        sent.append(pixels);
        minions.append(cardAt(QStringLiteral("CARD_%1").arg(i), pixels.x(), pixels.y(), pixels.width(), pixels.height()));
    }
    rig.send(302, QJsonObject {{QStringLiteral("friendlyDeck"), QStringLiteral("AAECAQ")}});
    rig.send(303, QJsonObject {{QStringLiteral("gameWindow"), gameWindowOf(row.sourceWidth, row.sourceHeight)},
                               {QStringLiteral("friendlyMinion"), minions},
                               {QStringLiteral("opponentMinion"), QJsonArray()}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.countOfType(0x22), 1, Timeout);
    const QJsonObject payload = rig.packetsOfType(0x22).first().json;

    const QJsonArray placed = payload.value(QStringLiteral("friendlyMinion")).toArray();
    QCOMPARE(placed.size(), cards.size());
    for (int i = 0; i < placed.size(); ++i) {
        const QJsonObject card = placed.at(i).toObject();
        QCOMPARE(card.value(QStringLiteral("id")).toString(), QStringLiteral("CARD_%1").arg(i));
        const QRectF actual = rectOf(card.value(QStringLiteral("rect")).toObject());
        QRectF expectedPixels;
        const bool shown = expectedOf(QRectF(sent[i]), expectedPixels);
        const QRectF expected = shown ? fractionOf(expectedPixels) : QRectF(0, 0, 0, 0);
        QVERIFY2(near(actual, expected, row.tolerancePx),
                 qPrintable(QStringLiteral("card %1: sent %2, expected %3 px, got %4 px")
                                .arg(i)
                                .arg(describe(QRectF(sent[i])), describe(expectedPixels),
                                     describe(QRectF(actual.x() * Canvas[0], actual.y() * Canvas[1],
                                                     actual.width() * Canvas[0], actual.height() * Canvas[1])))));
    }

    // A filter that the cards do not follow is named once, with its capture.
    int scrolls = 0;
    for (const Filter& filter : row.filters)
        scrolls += filter.kind == Filter::Scroll ? 1 : 0;
    const QString warning = QStringLiteral("ObsSourceListener:: the capture \"Game\" has the filter \"Game filter ");
    QCOMPARE(log.countStartingWith(warning), scrolls);

    // The add-on's window, placed by the same layout: its deck-code rectangle is its whole
    // picture, clipped by its crop.
    const QJsonObject deckCode = payload.value(QStringLiteral("deckCode")).toObject();
    QRectF addonPixels;
    const bool addonShown = onCanvas({levelOf(scene.addonItem)}, QRectF(0, 0, 320, 720), addonPixels);
    const QRectF expectedDeck = addonShown ? fractionOf(addonPixels) : QRectF(0, 0, 0, 0);
    const QRectF actualDeck = rectOf(deckCode.value(QStringLiteral("rect")).toObject());
    QVERIFY2(near(actualDeck, expectedDeck, row.tolerancePx),
             qPrintable(QStringLiteral("deck code: expected %1, got %2").arg(describe(expectedDeck), describe(actualDeck))));
}

GHM_OBS_TEST_MAIN(OverlayLayoutsTest)
#include "tst_overlay_layouts.moc"
