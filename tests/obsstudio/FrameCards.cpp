/*
 * Checks kept canvas frames against what the game picture drew and what the packets said. For each
 * frame listed in frames.jsonl, `check` takes the picture's state at that step, finds a visible
 * spot on each card, maps it to the canvas and compares the pixel's colour. Where the colour fits,
 * the same spot must also lie in the card's rectangle from the frame's packet. Failures are
 * collected instead of ending the run, and the counters show how much was really compared.
 */
#include "FrameCards.h"

#include "GamePicture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Client pixels kept from every card edge, so that the scaled picture's filtering at the edges
// never reaches the spot.
constexpr int Margin = 4;
// Colour levels a channel may differ by (the canvas is drawn in 8-bit RGBA, not encoded).
constexpr int ColourTolerance = 6;

// A spot of `cards[index]` that no later card covers, in client pixels; false when there is none.
bool uncoveredSpot(const QList<GamePictureCard>& cards, int index, QPointF* spot)
{
    // A card 8 pixels or less in width or height has nothing left after the inset, and the caller
    // counts it as covered.
    const QRect box = cards.at(index).box.adjusted(Margin, Margin, -Margin, -Margin);
    if (box.width() <= 0 || box.height() <= 0)
        return false;
    constexpr int Grid = 7;
    for (int gy = 0; gy < Grid; ++gy) {
        // `gx` from 0 to 6 gives columns 3, 2, 4, 1, 5, 0, 6, and `gy` does the same for rows, so
        // the whole middle row is tried before its neighbours.
        for (int gx = 0; gx < Grid; ++gx) {
            // From the centre outwards, so that the spot is a card's middle when nothing covers it.
            const int ix = (gx % 2 ? -1 : 1) * ((gx + 1) / 2) + Grid / 2;
            const int iy = (gy % 2 ? -1 : 1) * ((gy + 1) / 2) + Grid / 2;
            // Multiplying before dividing keeps the integer result exact enough: width 92 at step
            // 3 gives 276 / 6 = 46. Step 6 lands one pixel past the inset box, still within the
            // margin on the card.
            const QPoint point(box.left() + box.width() * ix / (Grid - 1), box.top() + box.height() * iy / (Grid - 1));
            bool hidden = false;
            // List order is taken as paint order. Later cards are grown by the margin, so their
            // blurred edges stay off the spot as well.
            for (int later = index + 1; later < cards.size() && !hidden; ++later)
                hidden = cards.at(later).box.adjusted(-Margin, -Margin, Margin, Margin).contains(point);
            if (!hidden) {
                *spot = QPointF(point.x() + 0.5, point.y() + 0.5);
                return true;
            }
        }
    }
    return false;
}

// The card's rectangle in the packet, in canvas pixels: the member `key`'s card at `index` among
// those with a rectangle.
bool packetRect(const QJsonObject& packet, const GamePictureCard& card, double width, double height, QRectF* rect)
{
    // Entries without a "rect" are left out of an array before indexing: with such an entry first,
    // index 1 means the array's third. A missing member leaves the list empty, and the result is
    // false.
    const QJsonValue member = packet.value(card.key);
    QList<QJsonObject> cards;
    if (member.isArray()) {
        for (const QJsonValue& value : member.toArray())
            if (value.toObject().value(QStringLiteral("rect")).isObject())
                cards.append(value.toObject());
    } else if (member.isObject()) {
        cards.append(member.toObject());
    }
    if (card.index >= cards.size())
        return false;
    const QJsonObject r = cards.at(card.index).value(QStringLiteral("rect")).toObject();
    *rect = QRectF(r.value(QStringLiteral("x")).toDouble() * width, r.value(QStringLiteral("y")).toDouble() * height,
                   r.value(QStringLiteral("w")).toDouble() * width, r.value(QStringLiteral("h")).toDouble() * height);
    return true;
}

QString colourText(QRgb rgb)
{
    // The mask drops alpha, and the padding keeps leading zeros: 0xff0a0b0c reads "#0a0b0c".
    return QStringLiteral("#%1").arg(rgb & 0xffffff, 6, 16, QLatin1Char('0'));
}

} // namespace

namespace FrameCards {

// An empty failure list alone does not show that anything was compared: an empty index gives none
// either. The counters have to be read with it.
Result check(const QString& framesFolder, const GamePicture& picture, const ExpectedCards::Placement& placement,
             const QList<PacketCodec::StreamPacket>& packets)
{
    Result result;
    QFile index(QDir(framesFolder).filePath(QStringLiteral("frames.jsonl")));
    if (!index.open(QIODevice::ReadOnly)) {
        result.failures.append(QStringLiteral("no frames were kept (%1)").arg(index.fileName()));
        return result;
    }
    // The empty piece after a final newline, like a line that does not parse, gives an empty
    // object and is skipped uncounted.
    for (const QByteArray& line : index.readAll().split('\n')) {
        const QJsonObject frame = QJsonDocument::fromJson(line).object();
        if (frame.isEmpty())
            continue;
        ++result.frames;
        if (!frame.value(QStringLiteral("stable")).toBool())
            ++result.unstable;
        const QString file = frame.value(QStringLiteral("file")).toString();
        const QImage image(QDir(framesFolder).filePath(file));
        if (image.isNull()) {
            result.failures.append(QStringLiteral("%1 cannot be read").arg(file));
            continue;
        }
        const int step = frame.value(QStringLiteral("step")).toInt();
        // The record counts packets from 1, so 3 means `packets.at(2)`. A 0 or an absent number
        // gives -1 and an empty packet; colours are still checked then, rectangles are not.
        const int packetIndex = frame.value(QStringLiteral("packet")).toInt() - 1;
        const QJsonObject packet = packetIndex >= 0 && packetIndex < packets.size() ? packets.at(packetIndex).json : QJsonObject();
        const GamePictureState state = picture.stateAt(step);
        for (int i = 0; i < state.cards.size(); ++i) {
            const GamePictureCard& card = state.cards.at(i);
            QPointF spot;
            if (!uncoveredSpot(state.cards, i, &spot)) {
                ++result.covered;
                continue;
            }
            // `map` expects picture pixels, so passing client pixels relies on the capture's
            // picture having the client area's size.
            const QPointF onCanvas = placement.map(spot);
            const QPoint pixel(int(onCanvas.x()), int(onCanvas.y()));
            const QString where = QStringLiteral("%1 (message %2): %3 %4 (%5) at client (%6, %7), canvas (%8, %9)")
                                      .arg(file).arg(step).arg(card.key).arg(card.index).arg(card.id)
                                      .arg(spot.x()).arg(spot.y()).arg(pixel.x()).arg(pixel.y());
            // Must come before `image.pixel`, which needs a position inside the image.
            if (!image.rect().contains(pixel)) {
                result.failures.append(where + QStringLiteral(" is off the canvas"));
                continue;
            }
            const QRgb seen = image.pixel(pixel);
            const QRgb wanted = QRgb(card.colour);
            // Each channel is judged alone and alpha is ignored: a wanted red of 200 accepts 194
            // to 206.
            if (qAbs(qRed(seen) - qRed(wanted)) > ColourTolerance || qAbs(qGreen(seen) - qGreen(wanted)) > ColourTolerance
                || qAbs(qBlue(seen) - qBlue(wanted)) > ColourTolerance) {
                result.failures.append(where + QStringLiteral(" shows %1, the card is %2").arg(colourText(seen), colourText(wanted)));
                continue;
            }
            ++result.pixels;
            QRectF sent;
            // A card the packet does not hold is no failure; `inPackets` just stays behind
            // `pixels`.
            if (packetRect(packet, card, placement.canvasWidth, placement.canvasHeight, &sent)) {
                ++result.inPackets;
                // Tests the unrounded position, with 1.5 canvas pixels of slack on every side.
                if (!sent.adjusted(-1.5, -1.5, 1.5, 1.5).contains(onCanvas))
                    result.failures.append(where + QStringLiteral(" lies outside the packet's (%1, %2, %3, %4)")
                                                       .arg(sent.x()).arg(sent.y()).arg(sent.width()).arg(sent.height()));
            }
        }
    }
    return result;
}

} // namespace FrameCards
