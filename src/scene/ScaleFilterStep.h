#pragma once

#include <QByteArray>

// What OBS's Scaling/Aspect Ratio filter ("scale_filter") does to its input, worked out from its
// settings as plain values, with the filter's own arithmetic:
// - "resolution" equal to the filter's localized text for "Base (Canvas) Resolution" scales to
//   the canvas; otherwise "%dx%d" (as sscanf reads it) scales to that size, "%d:%d" widens or
//   heightens the input to that aspect ratio (the other side kept, truncated), and anything else
//   ("None" included) leaves the picture as it is;
// - an input of the aspect asked for, or of no size, is left as it is;
// - with bicubic or Lanczos sampling, "undistort" set and no side shrunk below half, an aspect
//   change keeps the centre undistorted: output x (from -1 to 1 across the picture) shows input x
//   (1 - a) * x^5 + a * x, with a = new aspect / old aspect (clamped to the picture's edge).
struct ScaleFilterStep {
    struct Settings {
        QByteArray resolution;
        QByteArray sampling;
        bool undistort = false;
    };

    // False: the filter hands its input on untouched (what it reads is no size it can use).
    bool applies = false;
    int outWidth = 0;
    int outHeight = 0;
    // The undistortion's a, as the filter's effect gets it; 1 for a plain stretch.
    double undistortFactor = 1;

    // `canvasText` is the filter's own localized text for the canvas choice (none: empty).
    static ScaleFilterStep of(const Settings& settings, const QByteArray& canvasText, int inWidth, int inHeight,
                              int canvasWidth, int canvasHeight);

    // Under undistortion `factor`: the span of the output (as fractions of its width) that shows
    // the input's span `left` to `right` (fractions of the input's width, within 0 to 1), written
    // back into both.
    static void undistortedSpan(double factor, double& left, double& right);
};
