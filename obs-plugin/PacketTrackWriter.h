#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <optional>

// Writes a recording's timed packet track: JSON lines beside the recording, same base name plus
// ".packets.jsonl". The header names the recording and its frame rate; every further line is
// one stream packet, {"t":seconds on the recording's timeline,"packet":"<base64>"}, in push
// order. Times are libobs video clock readings (nanoseconds) less the libobs time of the
// recording's first frame and less the time the recording was paused before; until the first
// frame is known, packets are held and then written, those pushed before the first frame at 0;
// those pushed while the recording was paused at the point where it was paused. Each line is
// flushed at once, so a crash loses at most the line being written; the latest lines are kept in
// memory too, for the recording's end and its splits, which become known only after them: what
// was pushed after the recording's last frame is cut off the file at its close, and at a split
// what was pushed from the next part's first frame on moves to the next part's track. Any
// thread: one lock guards the file and the held packets.
class PacketTrackWriter {
public:
    // "2026-12-25 14-03-11.mkv" -> "2026-12-25 14-03-11.packets.jsonl", in the same folder.
    static QString trackPathFor(const QString& recordingPath);
    // One packet line; `offsetNs` is clamped at 0 and rounded to the microsecond.
    static QByteArray packetLine(int64_t offsetNs, const QByteArray& packet);
    static QByteArray headerLine(const QString& recordingName, uint32_t fpsNum, uint32_t fpsDen);

    // Creates the track of `recordingPath` and writes its header. False with `error`. A name
    // already taken (an earlier file, a link) is left alone: the track is then
    // "<base>.packets-2.jsonl", "-3" and so on; path() tells which.
    bool open(const QString& recordingPath, uint32_t fpsNum, uint32_t fpsDen, QString* error);
    bool isOpen();
    QString path();
    // The libobs time of the recording's first frame; the first call counts, later ones are ignored.
    void setFirstFrame(uint64_t frameTimeNs);
    // A packet pushed while the frame of time `frameTimeNs` was the last rendered one.
    void add(const QByteArray& packet, uint64_t frameTimeNs);
    // The recording paused from the frame of `frameTimeNs` on, and resumed with `totalPauseNs`
    // left out of its timeline in all (libobs's pause offset).
    void pause(uint64_t frameTimeNs);
    void resume(uint64_t frameTimeNs, uint64_t totalPauseNs);
    // The recording goes on in a new file from the frame of time `nextFirstFrameNs` (libobs's time
    // less the time left out by pauses before, as the encoder stamps it) at 0: the track of
    // `nextRecordingPath` is opened beside it (a new file, as open() makes it), the packets of
    // that frame on move there, and this part's track is closed with the rest. Returns the
    // number of packets the closed part kept; false in `opened` with `error` when the next track
    // cannot be written, and the writer is then closed.
    int split(const QString& nextRecordingPath, uint64_t nextFirstFrameNs, bool* opened, QString* error);
    // Writes what is still held (at 0: no frame was ever known) and closes. With `lastFrameNs`
    // (the time of the recording's last frame, stamped as for split()), the packets pushed after
    // it are cut off the track and counted in `cut`. Returns the number of packets kept.
    int close(std::optional<uint64_t> lastFrameNs = std::nullopt, int* cut = nullptr);

    // Opens a file of the name `wanted` that did not exist before, or else of that name with
    // "-2", "-3"... before its extension. False with `error`.
    static bool openNew(QFile& file, const QString& wanted, QString* error);

private:
    void writeLine(const QByteArray& line); // under the lock
    // Under the lock: a packet's line at `timelineNs`, written and kept among the latest.
    void writePacket(uint64_t timelineNs, const QByteArray& packet);
    // Under the lock: the time on the recording's timeline, as the encoder stamps its frames
    // (libobs's time less the pauses before), of a packet pushed at the frame of `frameTimeNs`.
    uint64_t timelineOf(uint64_t frameTimeNs) const;
    // Under the lock: takes the latest lines from the first one that `leaves` off the file, for
    // writing again where they belong.
    struct Line {
        uint64_t timelineNs = 0;
        QByteArray packet;
        qint64 position = 0; // in the file, where the line begins
    };
    template <typename Leaves>
    QList<Line> takeLinesFrom(Leaves leaves);

    struct Pause {
        uint64_t from = 0;
        uint64_t to = 0;         // 0 while paused
        uint64_t leftOutBefore = 0; // the timeline left out by earlier pauses
        uint64_t leftOutAfter = 0;
    };

    QMutex mutex;
    QFile file;
    std::optional<uint64_t> firstFrameNs;
    QList<QPair<uint64_t, QByteArray>> held;
    QList<Pause> pauses;
    QList<Line> latest; // the last lines written, oldest first
    QPair<uint32_t, uint32_t> frameRate;
    int written = 0;
};
