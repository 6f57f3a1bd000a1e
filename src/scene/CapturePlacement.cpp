#include "scene/CapturePlacement.h"

#include "scene/FilterSettings.h"
#include "scene/ScaleFilterStep.h"

#include <graphics/matrix4.h>
#include <graphics/vec3.h>
#include <obs.h>
#include <obs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct Box {
    double left, top, right, bottom;
};

// The box of the four corners of `box` mapped by `level`: exact for flips and quarter turns, the
// enclosing box for any other angle.
Box mapped(const CapturePlacement::Level& level, const Box& box)
{
    const double xs[2] = {box.left, box.right};
    const double ys[2] = {box.top, box.bottom};
    Box result {0, 0, 0, 0};
    bool first = true;
    for (double x : xs) {
        for (double y : ys) {
            const double px = level.m11 * x + level.m12 * y + level.dx;
            const double py = level.m21 * x + level.m22 * y + level.dy;
            if (first) {
                result = {px, py, px, py};
                first = false;
            } else {
                result.left = std::min(result.left, px);
                result.right = std::max(result.right, px);
                result.top = std::min(result.top, py);
                result.bottom = std::max(result.bottom, py);
            }
        }
    }
    return result;
}

// One filter's step as x' = scale * x + offset on each axis, and the part of its input it keeps.
struct FilterStep {
    double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
    double keptLeft, keptTop, keptRight, keptBottom;
};

// OBS's Crop/Pad filter: output pixel (u, v) shows input pixel (u + left, v + top), and the output
// is width - left - right by height - top - bottom (relative mode) or cx by cy (absolute mode),
// at least 1 by 1. Negative values reach beyond the input: transparent padding.
FilterStep cropStep(const FilterSettings& settings, int inWidth, int inHeight, int& outWidth, int& outHeight)
{
    const int left = settings.left;
    const int top = settings.top;
    const int right = settings.right;
    const int bottom = settings.bottom;
    outWidth = settings.relative ? inWidth - left - right : settings.cx;
    outHeight = settings.relative ? inHeight - top - bottom : settings.cy;
    outWidth = std::max(outWidth, 1);
    outHeight = std::max(outHeight, 1);
    FilterStep step;
    step.offsetX = -left;
    step.offsetY = -top;
    step.keptLeft = std::max(0, left);
    step.keptTop = std::max(0, top);
    step.keptRight = std::min(double(inWidth), double(left) + outWidth);
    step.keptBottom = std::min(double(inHeight), double(top) + outHeight);
    return step;
}

} // namespace

CapturePlacement::Filtered CapturePlacement::Filtered::of(obs_source_t* source,
                                                          const std::vector<FilterSettings>& filters, int canvasWidth,
                                                          int canvasHeight, QVector<IgnoredFilter>* ignored)
{
    Filtered result;
    const int baseWidth = int(obs_source_get_base_width(source));
    const int baseHeight = int(obs_source_get_base_height(source));
    // The steps so far as one map from the picture that the level starts with (the unfiltered
    // one, or an undistorting filter's output), and the part of that picture that every step
    // kept.
    Level composed;
    int startWidth = 0;
    int startHeight = 0;
    const auto start = [&](int width, int height) {
        composed = Level();
        composed.shownRight = startWidth = width;
        composed.shownBottom = startHeight = height;
    };
    start(baseWidth, baseHeight);
    bool moved = false;
    bool enabled = false;
    int width = baseWidth;
    int height = baseHeight;
    for (const FilterSettings& settings : filters) {
        obs_source_t* filter = settings.filter;
        // Taken off the source since its settings were read: it no longer touches the picture.
        if (!filter || !obs_filter_get_target(filter))
            continue;
        if (!obs_source_enabled(filter))
            continue; // a disabled filter hands its input on untouched
        enabled = true;
        const char* id = settings.id.constData();
        int outWidth = width;
        int outHeight = height;
        FilterStep step {1, 1, 0, 0, 0, 0, double(width), double(height)};
        double undistort = 1;
        if (settings.isCrop()) {
            step = cropStep(settings, width, height, outWidth, outHeight);
            moved = true;
        } else if (settings.isScale()) {
            const ScaleFilterStep scaled =
                ScaleFilterStep::of({settings.resolution, settings.sampling, settings.undistort}, settings.canvasText,
                                    width, height, canvasWidth, canvasHeight);
            outWidth = scaled.outWidth;
            outHeight = scaled.outHeight;
            // Scaling/Aspect Ratio stretches the whole picture over its output size.
            if (scaled.applies) {
                step.scaleX = double(outWidth) / width;
                step.scaleY = double(outHeight) / height;
                undistort = scaled.undistortFactor;
                if (undistort != 1 && result.levelCount + 2 > MaxFilterLevels) {
                    // No level left to follow it with.
                    step = FilterStep {1, 1, 0, 0, 0, 0, double(width), double(height)};
                    undistort = 1;
                    if (ignored)
                        ignored->append({QString::fromUtf8(obs_source_get_name(source)),
                                         QString::fromUtf8(obs_source_get_name(filter)), QString::fromUtf8(id), width,
                                         height, outWidth, outHeight});
                    moved = true;
                }
            }
        } else {
            // Judged by libobs's sizes on both sides, so that a Crop/Pad or Scaling filter before
            // it that has not been ticked since its settings changed does not make it look like
            // one that changes the size.
            obs_source_t* target = obs_filter_get_target(filter);
            const bool first = target == source;
            const int inWidth = first ? baseWidth : int(obs_source_get_width(target));
            const int inHeight = first ? baseHeight : int(obs_source_get_height(target));
            const int reportedWidth = int(obs_source_get_width(filter));
            const int reportedHeight = int(obs_source_get_height(filter));
            if (reportedWidth != inWidth || reportedHeight != inHeight) {
                outWidth = reportedWidth;
                outHeight = reportedHeight;
                if (ignored)
                    ignored->append({QString::fromUtf8(obs_source_get_name(source)),
                                     QString::fromUtf8(obs_source_get_name(filter)), QString::fromUtf8(id), inWidth,
                                     inHeight, outWidth, outHeight});
                moved = true; // the picture is no longer the whole of the filtered size
            }
        }
        // What the step keeps, taken back into the level's first picture's pixels (every scale is
        // positive), cuts what the earlier steps kept.
        composed.shownLeft = std::max(composed.shownLeft, (step.keptLeft - composed.dx) / composed.m11);
        composed.shownTop = std::max(composed.shownTop, (step.keptTop - composed.dy) / composed.m22);
        composed.shownRight = std::min(composed.shownRight, (step.keptRight - composed.dx) / composed.m11);
        composed.shownBottom = std::min(composed.shownBottom, (step.keptBottom - composed.dy) / composed.m22);
        composed.m11 *= step.scaleX;
        composed.m22 *= step.scaleY;
        composed.dx = composed.dx * step.scaleX + step.offsetX;
        composed.dy = composed.dy * step.scaleY + step.offsetY;
        width = outWidth;
        height = outHeight;
        if (undistort != 1) {
            // The centre undistorted: x no longer follows the stretch, and what comes after
            // starts a level of its own on the filter's output.
            composed.undistort = undistort;
            composed.undistortWidth = width;
            result.levels[result.levelCount++] = composed;
            start(width, height);
            moved = true;
        }
    }
    if (!enabled) {
        result.width = int(obs_source_get_width(source));
        result.height = int(obs_source_get_height(source));
        return result;
    }
    result.width = width;
    result.height = height;
    result.keepsRect = !moved;
    const bool identity = composed.m11 == 1 && composed.m22 == 1 && composed.dx == 0 && composed.dy == 0
                          && composed.shownLeft == 0 && composed.shownTop == 0 && composed.shownRight == startWidth
                          && composed.shownBottom == startHeight;
    if ((moved && result.levelCount == 0) || !identity)
        result.levels[result.levelCount++] = composed;
    return result;
}

bool CapturePlacement::Level::operator==(const Level& other) const
{
    return m11 == other.m11 && m12 == other.m12 && m21 == other.m21 && m22 == other.m22 && dx == other.dx
           && dy == other.dy && shownLeft == other.shownLeft && shownTop == other.shownTop
           && shownRight == other.shownRight && shownBottom == other.shownBottom && undistort == other.undistort
           && undistortWidth == other.undistortWidth;
}

CapturePlacement::Level CapturePlacement::Level::of(obs_sceneitem_t* item, obs_source_t* source)
{
    return of(item, obs_source_get_width(source), obs_source_get_height(source));
}

CapturePlacement::Level CapturePlacement::Level::of(obs_sceneitem_t* item, double width, double height)
{
    matrix4 draw;
    obs_sceneitem_get_draw_transform(item, &draw);
    obs_sceneitem_crop crop {};
    obs_sceneitem_get_crop(item, &crop);

    // The draw transform maps the cropped picture, whose origin is the crop's top-left corner.
    // Its linear part and offset are read from where it sends three points.
    vec3 origin;
    vec3 unitX;
    vec3 unitY;
    vec3 point;
    vec3_set(&point, 0, 0, 0);
    vec3_transform(&origin, &point, &draw);
    vec3_set(&point, 1, 0, 0);
    vec3_transform(&unitX, &point, &draw);
    vec3_set(&point, 0, 1, 0);
    vec3_transform(&unitY, &point, &draw);

    Level level;
    level.m11 = double(unitX.x) - origin.x;
    level.m21 = double(unitX.y) - origin.y;
    level.m12 = double(unitY.x) - origin.x;
    level.m22 = double(unitY.y) - origin.y;
    const double cropLeft = std::max(0, crop.left);
    const double cropTop = std::max(0, crop.top);
    level.dx = origin.x - (level.m11 * cropLeft + level.m12 * cropTop);
    level.dy = origin.y - (level.m21 * cropLeft + level.m22 * cropTop);

    const bool cropped = crop.left > 0 || crop.top > 0 || crop.right > 0 || crop.bottom > 0;
    if (obs_sceneitem_is_group(item) && !cropped) {
        // libobs draws a group's items straight onto its parent, wherever they lie: the group's
        // size (0 by 0 for a group loaded without one) clips nothing. A nested scene, and a
        // cropped group, are drawn through a picture of their own size, which does clip.
        const double unbounded = std::numeric_limits<double>::infinity();
        level.shownLeft = -unbounded;
        level.shownTop = -unbounded;
        level.shownRight = unbounded;
        level.shownBottom = unbounded;
        return level;
    }
    level.shownLeft = cropLeft;
    level.shownTop = cropTop;
    level.shownRight = width - std::max(0, crop.right);
    level.shownBottom = height - std::max(0, crop.bottom);
    return level;
}

CapturePlacement CapturePlacement::whole()
{
    CapturePlacement placement;
    placement.wholeCanvas = true;
    return placement;
}

QRectF CapturePlacement::fraction() const
{
    if (wholeCanvas)
        return QRectF(0, 0, 1, 1);
    const double width = canvasWidth;
    const double height = canvasHeight;
    return QRectF(rect.left() / width, rect.top() / height, rect.width() / width, rect.height() / height);
}

bool CapturePlacement::map(double fx, double fy, double fw, double fh, QRectF& out) const
{
    if (exact || wholeCanvas) {
        // The rectangle as it has always been computed, to the last bit.
        const QRectF base = fraction();
        out = QRectF(base.left() + base.width() * fx, base.top() + base.height() * fy, base.width() * fw,
                     base.height() * fh);
        return true;
    }

    Box box {fx * pictureWidth, fy * pictureHeight, (fx + fw) * pictureWidth, (fy + fh) * pictureHeight};
    if (box.right < box.left)
        std::swap(box.left, box.right);
    if (box.bottom < box.top)
        std::swap(box.top, box.bottom);
    // A card that the crop leaves no pixel of is gone, even when it ends exactly on the crop line;
    // a card that the add-on reports with no width or height keeps its place, as it does uncropped.
    const bool hasWidth = box.right > box.left;
    const bool hasHeight = box.bottom > box.top;
    for (int i = 0; i < levelCount; ++i) {
        const Level& level = levels[i];
        box.left = std::max(box.left, level.shownLeft);
        box.top = std::max(box.top, level.shownTop);
        box.right = std::min(box.right, level.shownRight);
        box.bottom = std::min(box.bottom, level.shownBottom);
        const bool widthGone = hasWidth ? box.right <= box.left : box.right < box.left;
        const bool heightGone = hasHeight ? box.bottom <= box.top : box.bottom < box.top;
        if (widthGone || heightGone || level.shownRight <= level.shownLeft || level.shownBottom <= level.shownTop) {
            out = QRectF(0, 0, 0, 0);
            return false;
        }
        box = mapped(level, box);
        if (level.undistort != 1 && level.undistortWidth > 0) {
            double left = box.left / level.undistortWidth;
            double right = box.right / level.undistortWidth;
            ScaleFilterStep::undistortedSpan(level.undistort, left, right);
            box.left = left * level.undistortWidth;
            box.right = right * level.undistortWidth;
        }
    }
    const double width = canvasWidth;
    const double height = canvasHeight;
    out = QRectF(box.left / width, box.top / height, (box.right - box.left) / width, (box.bottom - box.top) / height);
    // A degenerate transform (bounds or scale of 0) divides by zero inside libobs; JSON cannot
    // carry what comes out, and no player could place it.
    if (!std::isfinite(out.x()) || !std::isfinite(out.y()) || !std::isfinite(out.width()) || !std::isfinite(out.height())) {
        out = QRectF(0, 0, 0, 0);
        return false;
    }
    return true;
}

bool CapturePlacement::samePlace(const CapturePlacement& other) const
{
    if (exact && other.exact)
        return rect == other.rect && canvasWidth == other.canvasWidth && canvasHeight == other.canvasHeight
               && wholeCanvas == other.wholeCanvas;
    return *this == other;
}

bool CapturePlacement::operator==(const CapturePlacement& other) const
{
    if (levelCount != other.levelCount || pictureWidth != other.pictureWidth || pictureHeight != other.pictureHeight
        || canvasWidth != other.canvasWidth || canvasHeight != other.canvasHeight || rect != other.rect
        || exact != other.exact || wholeCanvas != other.wholeCanvas)
        return false;
    for (int i = 0; i < levelCount; ++i) {
        if (!(levels[i] == other.levels[i]))
            return false;
    }
    return true;
}
