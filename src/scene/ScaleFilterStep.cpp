#include "scene/ScaleFilterStep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The filter compares its sampling names without regard to ASCII case.
bool sameName(const QByteArray& setting, const char* name)
{
    return qstricmp(setting.constData(), name) == 0;
}

// The input x (from -1 to 1) that output x shows, as the effect samples it (the texture's
// addressing clamps what lies beyond the edge).
double shown(double a, double x)
{
    const double x2 = x * x;
    return std::clamp((1.0 - a) * (x2 * x2 * x) + a * x, -1.0, 1.0);
}

} // namespace

ScaleFilterStep ScaleFilterStep::of(const Settings& settings, const QByteArray& canvasText, int inWidth, int inHeight,
                                    int canvasWidth, int canvasHeight)
{
    ScaleFilterStep step;
    step.outWidth = inWidth;
    step.outHeight = inHeight;

    int width = 0;
    int height = 0;
    bool aspectOnly = false;
    const char* resolution = settings.resolution.constData(); // never null, ends in a zero byte
    if (!canvasText.isEmpty() && settings.resolution == canvasText) {
        width = canvasWidth;
        height = canvasHeight;
    } else if (std::sscanf(resolution, "%dx%d", &width, &height) != 2) {
        if (std::sscanf(resolution, "%d:%d", &width, &height) != 2)
            return step;
        aspectOnly = true;
    }
    // A size or aspect that is not positive makes no picture any viewer could see cards in (OBS
    // divides by it); it is taken as no size, as before.
    if (width <= 0 || height <= 0 || inWidth <= 0 || inHeight <= 0)
        return step;

    const double oldAspect = double(inWidth) / double(inHeight);
    const double newAspect = double(width) / double(height);
    if (aspectOnly) {
        if (std::fabs(oldAspect - newAspect) <= double(1e-4f))
            return step;
        const double side = newAspect > oldAspect ? double(inHeight) * newAspect : double(inWidth) / newAspect;
        // A side beyond int, which the filter's own conversion cannot hold either, is no size.
        if (!(side < 2147483648.0))
            return step;
        (newAspect > oldAspect ? step.outWidth : step.outHeight) = int(side);
    } else {
        step.outWidth = width;
        step.outHeight = height;
    }
    step.applies = true;

    // Below half on either side the filter samples with its low-resolution bilinear effect,
    // which has no undistortion; so have point, bilinear and area sampling.
    const bool belowHalf = step.outWidth < inWidth / 2 || step.outHeight < inHeight / 2;
    const bool pointLike = sameName(settings.sampling, "point") || sameName(settings.sampling, "bilinear")
                           || sameName(settings.sampling, "area");
    if (settings.undistort && !belowHalf && !pointLike) {
        // The effect's uniform is a float.
        step.undistortFactor = double(float(newAspect / oldAspect));
    }
    return step;
}

void ScaleFilterStep::undistortedSpan(double factor, double& left, double& right)
{
    // Output x to input x is monotonic once clamped to the edge (beyond a = 1.25 the curve rises
    // past the edge before it turns back, and that part shows the edge): the shown span runs
    // from the first output x that reaches `left` to the last that stays within `right`.
    const double low = std::clamp(left * 2 - 1, -1.0, 1.0);
    const double high = std::clamp(right * 2 - 1, -1.0, 1.0);
    double first = -1;
    if (low > -1) {
        double below = -1;
        double above = 1;
        for (int i = 0; i < 64; ++i) {
            const double middle = (below + above) / 2;
            (shown(factor, middle) >= low ? above : below) = middle;
        }
        first = above;
    }
    double last = 1;
    if (high < 1) {
        double below = -1;
        double above = 1;
        for (int i = 0; i < 64; ++i) {
            const double middle = (below + above) / 2;
            (shown(factor, middle) <= high ? below : above) = middle;
        }
        last = below;
    }
    left = (first + 1) / 2;
    right = (last + 1) / 2;
}
