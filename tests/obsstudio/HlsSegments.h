#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What an HLS stream's MPEG-TS segments carry, read back with Debian's ffprobe and ffmpeg: the
// stream packets in the project's SEI messages (StreamSei), frame by frame in presentation order,
// and whether the decoded picture is the same without any SEI at all.
class HlsSegments {
public:
    // The segments nginx wrote for `key` in `folder`, in their sequence order.
    static QStringList segments(const QString& folder, const QString& key);

    struct Frame {
        qint64 pts = 0;   // in the container's time base (90 kHz in MPEG-TS)
        double time = 0;  // seconds
        int segment = 0;  // its segment's index in the list read
        QList<QByteArray> packets;
    };
    struct Carried {
        QList<Frame> frames;       // every video frame, in presentation order within each segment
        QList<QByteArray> packets; // every packet carried, in that order
        int framesWithPackets = 0;
        QString error;
    };
    static Carried read(const QStringList& segments);

    // How much each decoded frame's picture differs from the frame before it, in presentation
    // order across all the segments (the frames of read()): the largest mean difference of a
    // block of 4 by 4 pixels (0 to 255) on the picture scaled to 160 by 90; 0 for the first frame.
    // A picture that stands still encodes to the same pixels; a card that comes, goes or changes
    // differs by tens. Empty, with `error`, when ffmpeg fails or decodes another number of frames.
    static QList<int> pictureChanges(const QStringList& segments, QString* error);

    // The frames decoded from each segment as it is and with every SEI NAL unit removed
    // (ffmpeg's filter_units), compared by their hashes. Empty when they are the same; else what
    // differs.
    static QString pictureDifference(const QStringList& segments);
};
