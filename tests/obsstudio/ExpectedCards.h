#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

// What the viewers must receive for the recorded sample game, worked out without the module:
// the packet type each message gives, and where each card lies on the canvas according to the
// capture's placement as libobs reports it (the test plug-in's record of the draw transforms).
namespace ExpectedCards {

// The sample's messages, in order.
QList<QJsonObject> sampleMessages(const QString& path);

// The capture's placement: its picture's size and crop, and the draw transform of every level
// from the capture up to the canvas.
struct Placement {
    struct Level {
        double m[6]; // x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5
        double crop[4]; // left, top, right, bottom
        double width, height;
        bool group;
    };
    QList<Level> levels; // the capture first
    double canvasWidth = 0, canvasHeight = 0;
    // The capture's own enabled filters, in the order OBS applies them, with the sizes OBS
    // reports for each one's output; and the capture's unfiltered picture.
    struct Filter {
        QString id;
        bool relative;
        double left, top, right, bottom, cx, cy;
        double width, height;
    };
    QList<Filter> filters;
    double pictureWidth = 0, pictureHeight = 0;
    // Set when a Crop/Pad filter's documented output size differs from the one OBS reports.
    QString filterMismatch;

    static Placement fromRecord(const QJsonObject& record);
    // A point of the capture's uncropped picture, on the canvas.
    QPointF map(QPointF picturePoint) const;
    // A rectangle of the picture as the canvas shows it: carried through the capture's filters
    // (Crop/Pad shows input pixel (u + left, v + top) at output pixel (u, v), nothing beyond its
    // input; Scaling stretches; others are left out), then its corners' box, clipped at every level
    // to what that level draws, in fractions of the canvas; all zero when nothing of it is shown.
    // As OBS Studio draws it: a capture and a nested scene show their picture's size less the
    // crop; a group that is not cropped draws its items wherever they lie.
    QRectF canvasFraction(const QRectF& pictureRect) const;
};

// A card's game-pixel rectangle (the add-on's "rect") in picture pixels, given the message's
// "gameWindow" and the picture's size.
QRectF pictureRect(const QJsonObject& rect, const QJsonObject& gameWindow, double pictureWidth, double pictureHeight);

} // namespace ExpectedCards
