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
// those pushed while the recording was paused at the point where it was paused. Each line is flushed at once, so a crash loses at most the line
// being written. Any thread: one lock guards the file and the held packets.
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
    // Writes what is still held (at 0: no frame was ever known) and closes. Returns the number
    // of packets written.
    int close();

    // Opens a file of the name `wanted` that did not exist before, or else of that name with
    // "-2", "-3"... before its extension. False with `error`.
    static bool openNew(QFile& file, const QString& wanted, QString* error);

private:
    void writeLine(const QByteArray& line); // under the lock
    int64_t offsetOf(uint64_t frameTimeNs) const; // under the lock, with the first frame known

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
    int written = 0;
};
