#pragma once

#include <QRect>
#include <QRectF>
#include <QString>
#include <QVector>

#include <vector>

struct FilterSettings;

struct obs_scene_item;
typedef struct obs_scene_item obs_sceneitem_t;
struct obs_source;
typedef struct obs_source obs_source_t;

// Where a capture's picture lands on the canvas, as libobs draws it: read once, inside the scene
// enumeration (the scene's lock held), and handed on whole. Everything that places something from
// the captured window on the canvas maps through this value instead of asking libobs again.
//
// The picture passes through one level per scene item on its way to the canvas: the capture's own
// filters (as one level, when they crop, pad or rescale), the capture's own item, then each group
// or nested scene that holds it, outwards. Each level crops its picture, then maps what is left
// with the item's draw transform (position, scale, rotation, alignment and bounds). A plain value
// without heap storage, so that the listener can swap it into its table under a lock without
// allocating.
struct CapturePlacement {
    // Groups and nested scenes deeper than this are not looked into.
    static constexpr int MaxLevels = 6;
    // The capture's filters take one level, and one more after each Scaling filter that
    // undistorts the centre; further undistorting filters are not followed.
    static constexpr int MaxFilterLevels = 3;

    // An enabled filter of the capture that changes the picture's size in a way not followed
    // (neither Crop/Pad nor Scaling/Aspect Ratio): cards are placed as if it were absent.
    struct IgnoredFilter {
        QString capture; // the capture source's name
        QString name;
        QString id;
        int inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    };

    struct Level {
        // parent = (m11 * x + m12 * y + dx, m21 * x + m22 * y + dy) for a point (x, y) of this
        // level's uncropped picture; the crop's offset is folded into dx and dy.
        double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
        // The part of the uncropped picture that the item shows, in its own pixels; empty when
        // the crop takes all of it, unbounded for a group that is not cropped (libobs draws its
        // items wherever they lie).
        double shownLeft = 0, shownTop = 0, shownRight = 0, shownBottom = 0;
        // After the map, x is moved as a Scaling filter that undistorts the centre moves it, with
        // this factor (1: not moved) over a picture `undistortWidth` pixels wide (ScaleFilterStep).
        double undistort = 1;
        double undistortWidth = 0;

        bool operator==(const Level& other) const;
        // The level of `item`, whose source is `source`, from libobs's draw transform and crop.
        static Level of(obs_sceneitem_t* item, obs_source_t* source);
        // The level of `item` whose picture is `width` by `height` pixels (the source's size
        // after its filters).
        static Level of(obs_sceneitem_t* item, double width, double height);
    };

    // What the enabled filters of a capture source do to its picture, in the order libobs
    // applies them: Crop/Pad filters move and cut it, Scaling/Aspect Ratio filters rescale it
    // (and may undistort its centre).
    struct Filtered {
        // From the unfiltered picture to the filtered one, innermost first; none when the filters
        // leave the picture as it is.
        Level levels[MaxFilterLevels];
        int levelCount = 0;
        // The filtered picture is still the whole picture stretched over the filtered size
        // (no filter, or rescaling only): cards may be placed from the item's rectangle.
        bool keepsRect = true;
        // The filtered picture's size, worked out from the filters' settings where libobs's own
        // answer is not to be trusted off the video thread (it writes the size in steps as it
        // ticks a filter); the source's own size when it has no enabled filter.
        int width = 0;
        int height = 0;
        // `filters` are the source's filters with their settings, read on the thread that writes
        // them (FilterSettings::readAll); their sizes and enabled states, and the source's own,
        // are asked of libobs: call it where the source is known to be alive. The canvas size is
        // the pass's (a Scaling filter may scale to it). Other enabled filters that change the
        // size are appended to `ignored`.
        static Filtered of(obs_source_t* source, const std::vector<FilterSettings>& filters, int canvasWidth,
                           int canvasHeight, QVector<IgnoredFilter>* ignored);
    };

    // The capture's filters, its own item, and the items of the groups and nested scenes around it.
    Level levels[MaxLevels + MaxFilterLevels]; // innermost (the capture's filters, or its own item) first
    int levelCount = 0;
    // The capture's unfiltered, uncropped picture, in its own pixels: the captured window's client
    // area.
    int pictureWidth = 0;
    int pictureHeight = 0;
    // The base canvas size read in the same pass; 1 by 1 when libobs could not report it.
    int canvasWidth = 1;
    int canvasHeight = 1;
    // The rectangle of a top-level capture item as position and size, in canvas pixels
    // (truncated; a bounded item's bounds box). Exact where `exact` says so; for an item in a
    // group or nested scene, the box of its shown picture.
    QRect rect;
    // The item has no crop, top-left alignment, no rotation, no bounds or stretch bounds, and no
    // flip, and its filters neither crop nor pad: its picture is `rect`, and cards are placed from
    // `rect` as they always were.
    bool exact = true;
    // Stands for the whole canvas (no capture tracked).
    bool wholeCanvas = false;

    static CapturePlacement whole();

    // `rect` as fractions of the canvas; (0, 0, 1, 1) for the whole canvas.
    QRectF fraction() const;
    // A rectangle given in fractions of the picture (x, y, width, height), placed on the canvas as
    // fractions of it: the box of its mapped corners, clipped at every level to the part shown
    // there. False when nothing of it is shown (cropped away); `out` is then all zeros.
    bool map(double fx, double fy, double fw, double fh, QRectF& out) const;

    // Whether a card lands in the same place under both: for two exact placements their
    // rectangles and canvases decide, as they always did; otherwise every level counts.
    bool samePlace(const CapturePlacement& other) const;

    bool operator==(const CapturePlacement& other) const;
    bool operator!=(const CapturePlacement& other) const { return !(*this == other); }
};
