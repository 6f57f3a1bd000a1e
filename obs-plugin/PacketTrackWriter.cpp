/*
 * Writes the packets of a recording as JSON lines beside it, each stamped with its offset in
 * seconds from the recording's first frame, paused time left out. Packets added before
 * setFirstFrame wait in `held`; later ones go straight through timelineOf, which takes out pauses,
 * to writePacket, which also remembers them in `latest`. split and close learn only afterwards at
 * which frame a recording ended, so they use `latest` to take lines back off the end of the file.
 * One mutex guards this state; timelineOf, takeLinesFrom, writePacket and writeLine do not lock it
 * and rely on their caller holding it.
 */
#include "PacketTrackWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

// A JSON string literal, quotes included.
QByteArray jsonString(const QString& text)
{
    // QJsonDocument takes an array or an object, not a bare string, so the text is wrapped in an
    // array, escaped there, and the two brackets are cut off again.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString PacketTrackWriter::trackPathFor(const QString& recordingPath)
{
    // completeBaseName drops only the last suffix: "game.2.mkv" gives "game.2.packets.jsonl".
    const QFileInfo recording(recordingPath);
    return recording.dir().filePath(recording.completeBaseName() + QStringLiteral(".packets.jsonl"));
}

QByteArray PacketTrackWriter::packetLine(int64_t offsetNs, const QByteArray& packet)
{
    // Integer microseconds, written with 6 decimals: no binary fraction shows in the text.
    const int64_t micros = offsetNs > 0 ? (offsetNs + 500) / 1000 : 0;
    // 1234567890 ns becomes 1234568 microseconds and is written as 1.234568. The padding keeps
    // 1000042 microseconds from reading as 1.42 instead of 1.000042. Base64 holds nothing that
    // JSON must escape.
    return QByteArrayLiteral("{\"t\":") + QByteArray::number(qlonglong(micros / 1000000)) + '.'
        + QByteArray::number(qlonglong(micros % 1000000)).rightJustified(6, '0') + QByteArrayLiteral(",\"packet\":\"")
        + packet.toBase64() + QByteArrayLiteral("\"}\n");
}

QByteArray PacketTrackWriter::headerLine(const QString& recordingName, uint32_t fpsNum, uint32_t fpsDen)
{
    return QByteArrayLiteral("{\"format\":\"gamehandler-packet-track\",\"version\":1,\"recording\":") + jsonString(recordingName)
        + QByteArrayLiteral(",\"frameRate\":[") + QByteArray::number(fpsNum) + ',' + QByteArray::number(fpsDen) + QByteArrayLiteral("]}\n");
}

bool PacketTrackWriter::open(const QString& recordingPath, uint32_t fpsNum, uint32_t fpsDen, QString* error)
{
    QMutexLocker lock(&mutex);
    if (file.isOpen())
        file.close();
    firstFrameNs.reset();
    held.clear();
    pauses.clear();
    latest.clear();
    written = 0;
    // Kept for the header that split writes for the next file.
    frameRate = {fpsNum, fpsDen};
    if (!openNew(file, trackPathFor(recordingPath), error))
        return false;
    file.write(headerLine(QFileInfo(recordingPath).fileName(), fpsNum, fpsDen));
    file.flush();
    return true;
}

bool PacketTrackWriter::openNew(QFile& file, const QString& wanted, QString* error)
{
    // The number goes before the last dot: "game.packets.jsonl", then "game.packets-2.jsonl", up
    // to -100.
    const int extension = wanted.lastIndexOf(QLatin1Char('.'));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString name = attempt == 1 ? wanted : QString(wanted).insert(extension, QStringLiteral("-%1").arg(attempt));
        file.setFileName(name);
        // NewOnly creates the file or fails: a file of that name is never opened, let alone
        // truncated, and a link planted at the name (dangling or not) is never followed.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        const QFileInfo taken(name);
        // A taken name leads to the next attempt; any other failure, such as a missing folder,
        // would repeat for each name, so it ends the search. exists() is false for a dangling
        // link, hence the second test.
        if (!taken.exists() && !taken.isSymLink()) {
            *error = QStringLiteral("cannot write %1: %2").arg(name, file.errorString());
            return false;
        }
    }
    *error = QStringLiteral("cannot write a new packet track: every name for %1 is taken").arg(wanted);
    return false;
}

bool PacketTrackWriter::isOpen()
{
    QMutexLocker lock(&mutex);
    return file.isOpen();
}

QString PacketTrackWriter::path()
{
    QMutexLocker lock(&mutex);
    return file.fileName();
}

void PacketTrackWriter::setFirstFrame(uint64_t frameTimeNs)
{
    QMutexLocker lock(&mutex);
    if (!file.isOpen() || firstFrameNs)
        return;
    // Set before the held packets are written, since writePacket measures their offsets from it.
    // Later calls change nothing until the next open.
    firstFrameNs = frameTimeNs;
    for (const auto& packet : qAsConst(held))
        writePacket(timelineOf(packet.first), packet.second);
    held.clear();
}

void PacketTrackWriter::pause(uint64_t frameTimeNs)
{
    QMutexLocker lock(&mutex);
    // A `to` of 0 marks a pause still running; a second pause call during it is ignored.
    if (!file.isOpen() || (!pauses.isEmpty() && pauses.last().to == 0))
        return;
    Pause paused;
    paused.from = frameTimeNs;
    paused.leftOutBefore = pauses.isEmpty() ? 0 : pauses.last().leftOutAfter;
    pauses.append(paused);
}

void PacketTrackWriter::resume(uint64_t frameTimeNs, uint64_t totalPauseNs)
{
    QMutexLocker lock(&mutex);
    if (!file.isOpen() || pauses.isEmpty() || pauses.last().to != 0)
        return;
    pauses.last().to = qMax(frameTimeNs, pauses.last().from);
    // The total covers all pauses so far, not just this one: timelineOf subtracts it whole. qMax
    // keeps it from shrinking.
    pauses.last().leftOutAfter = qMax(totalPauseNs, pauses.last().leftOutBefore);
}

// Maps a frame time to the recording's own timeline. With a pause from 10 s to 14 s and a total of
// 4 s, a packet at 12 s lands at 10 s and one at 15 s at 11 s. The qMin calls keep the unsigned
// subtraction from wrapping below 0.
uint64_t PacketTrackWriter::timelineOf(uint64_t frameTimeNs) const
{
    uint64_t leftOut = 0;
    for (const Pause& paused : pauses) {
        if (frameTimeNs < paused.from)
            break;
        // Pushed while paused: where the recording goes on.
        if (paused.to == 0 || frameTimeNs < paused.to)
            return paused.from - qMin(paused.from, paused.leftOutBefore);
        leftOut = paused.leftOutAfter;
    }
    return frameTimeNs - qMin(frameTimeNs, leftOut);
}

void PacketTrackWriter::add(const QByteArray& packet, uint64_t frameTimeNs)
{
    QMutexLocker lock(&mutex);
    if (!file.isOpen())
        return;
    if (!firstFrameNs) {
        held.append({frameTimeNs, packet});
        return;
    }
    writePacket(timelineOf(frameTimeNs), packet);
}

// Cuts the file at the first remembered line that `leaves` accepts and returns that line with all
// after it, so the caller must write back those that stay. Lines already dropped from `latest` are
// out of reach.
template <typename Leaves>
QList<PacketTrackWriter::Line> PacketTrackWriter::takeLinesFrom(Leaves leaves)
{
    int from = 0;
    while (from < latest.size() && !leaves(latest.at(from)))
        ++from;
    const QList<Line> taken = latest.mid(from);
    latest.erase(latest.begin() + from, latest.end());
    if (!taken.isEmpty()) {
        file.flush();
        file.resize(taken.first().position);
        file.seek(taken.first().position);
        written -= taken.size();
    }
    return taken;
}

int PacketTrackWriter::split(const QString& nextRecordingPath, uint64_t nextFirstFrameNs, bool* opened, QString* error)
{
    QMutexLocker lock(&mutex);
    *opened = false;
    if (!file.isOpen()) {
        *error = QStringLiteral("no track is written");
        return 0;
    }
    // Packets are still held only when no first frame came; they get offset 0.
    for (const auto& packet : qAsConst(held))
        writePacket(0, packet.second);
    held.clear();
    // Lines go in push order; one of an earlier frame after a later one (a packet held for the
    // first frame) stays.
    const QList<Line> taken = takeLinesFrom([&](const Line& line) { return line.timelineNs >= nextFirstFrameNs; });
    QList<Line> next;
    for (const Line& line : taken) {
        if (line.timelineNs >= nextFirstFrameNs)
            next.append(line);
        else
            writePacket(line.timelineNs, line.packet);
    }
    const int kept = written;
    file.close();
    latest.clear();
    written = 0;
    if (!openNew(file, trackPathFor(nextRecordingPath), error))
        return kept;
    file.write(headerLine(QFileInfo(nextRecordingPath).fileName(), frameRate.first, frameRate.second));
    file.flush();
    // This time is on the timeline without pauses, and `pauses` is kept, so later packets still
    // map onto it. Split at 10 s, a line at 10.1 s moves over with offset 0.1.
    firstFrameNs = nextFirstFrameNs;
    for (const Line& line : qAsConst(next))
        writePacket(line.timelineNs, line.packet);
    *opened = true;
    return kept;
}

// A line exactly at the last frame stays; later ones are removed and counted in `cut`. Returns the
// packet lines left, the header not counted.
int PacketTrackWriter::close(std::optional<uint64_t> lastFrameNs, int* cut)
{
    QMutexLocker lock(&mutex);
    if (cut)
        *cut = 0;
    if (!file.isOpen())
        return 0;
    for (const auto& packet : qAsConst(held))
        writePacket(0, packet.second);
    held.clear();
    if (lastFrameNs && firstFrameNs) {
        const QList<Line> taken = takeLinesFrom([&](const Line& line) { return line.timelineNs > *lastFrameNs; });
        for (const Line& line : taken) {
            if (line.timelineNs <= *lastFrameNs)
                writePacket(line.timelineNs, line.packet);
            else if (cut)
                ++*cut;
        }
    }
    latest.clear();
    file.close();
    return written;
}

void PacketTrackWriter::writePacket(uint64_t timelineNs, const QByteArray& packet)
{
    // The latest lines, enough for what is pushed between the recording's last frame (or the
    // frame it splits at) and the moment that is known, a second or so.
    constexpr int Kept = 4096;
    // Dropping 1024 entries at once leaves 3072, so this runs once in 1024 lines.
    if (latest.size() >= Kept)
        latest.erase(latest.begin(), latest.begin() + Kept / 4);
    // The position is read before the line is written: it is where takeLinesFrom truncates.
    latest.append({timelineNs, packet, file.pos()});
    // Signed, because a held packet may precede the first frame; packetLine writes a negative
    // offset as 0.
    const int64_t offset = firstFrameNs ? int64_t(timelineNs) - int64_t(*firstFrameNs) : 0;
    writeLine(packetLine(offset, packet));
}

void PacketTrackWriter::writeLine(const QByteArray& line)
{
    file.write(line);
    // Flushed at once: a reader following the track, or what is left after a crash, sees whole lines.
    file.flush();
    ++written;
}
