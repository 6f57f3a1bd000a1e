/*
 * Reads the segments of a recorded stream back by running ffprobe and ffmpeg as child processes
 * and working on their standard output. segments() gives the ordered file list that the other
 * public methods take. read() rebuilds the bytes of each video packet from ffprobe's hexdump and
 * passes them to StreamSei, while pictureChanges() and pictureDifference() work on decoded
 * pictures. No state is kept between calls. The first failure ends a call and is reported as text:
 * through an out parameter, in Carried::error or as the return value.
 */
#include "HlsSegments.h"

#include "StreamSei.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Blocks until the program has ended. On success *out is replaced by the whole standard output and
// *error is left alone; on failure only *error is written.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* out, QString* error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        *error = QStringLiteral("%1 did not start (scripts/setup.sh installs ffmpeg)").arg(program);
        return false;
    }
    QByteArray all;
    // Output is collected while the program runs; a wait lasts a second at most before the state
    // is looked at again. The read after the loop picks up what was still buffered when the
    // process ended.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        all += process.readAllStandardOutput();
    }
    all += process.readAllStandardOutput();
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    // The message quotes just the last 2000 bytes of standard error, where the final cause usually
    // stands.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError().right(2000)));
        return false;
    }
    *out = all;
    return true;
}

// ffprobe's hexdump of a packet's data: "00000000: 0000 0001 0910 ...  ................" lines.
QByteArray fromHexdump(const QString& dump)
{
    QByteArray bytes;
    for (const QString& line : dump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // Eight groups of four hex digits at most, then two spaces and the bytes as text.
        QString hex = line.mid(colon + 2, 40);
        // A full line fills all 40 characters with digits and single spaces, so nothing is cut. A
        // short last line such as "00000010: 0910  .." would pull in its text column, whose
        // letters a to f and digits fromHex() would take for data; cutting at the double space
        // leaves "0910", two bytes.
        const int text = hex.indexOf(QStringLiteral("  "));
        if (text >= 0)
            hex.truncate(text);
        bytes += QByteArray::fromHex(hex.remove(QLatin1Char(' ')).toLatin1());
    }
    return bytes;
}

} // namespace

QStringList HlsSegments::segments(const QString& folder, const QString& key)
{
    const QDir dir(folder);
    QList<QPair<qint64, QString>> numbered;
    // The key is escaped and the whole name must match, so for key "a" the file "a-12.ts" is taken
    // but "a-1-2.ts", which belongs to key "a-1", is not.
    const QRegularExpression name(QStringLiteral("^%1-(\\d+)\\.ts$").arg(QRegularExpression::escape(key)));
    for (const QString& file : dir.entryList({QStringLiteral("*.ts")}, QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch())
            numbered.append({match.captured(1).toLongLong(), dir.filePath(file)});
    }
    // Pairs compare by number first, so segment 9 comes before segment 10, which sorting by name
    // would reverse.
    std::sort(numbered.begin(), numbered.end());
    QStringList paths;
    for (const auto& entry : numbered)
        paths.append(entry.second);
    return paths;
}

// On failure the result holds what the earlier segments gave, along with the error; the failing
// segment adds nothing.
HlsSegments::Carried HlsSegments::read(const QStringList& segments)
{
    Carried carried;
    for (int index = 0; index < segments.size(); ++index) {
        const QString& segment = segments.at(index);
        QByteArray json;
        if (!runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                                 QStringLiteral("-show_packets"), QStringLiteral("-show_data"), QStringLiteral("-of"), QStringLiteral("json"), segment},
                     &json, &carried.error))
            return carried;
        QList<Frame> frames;
        for (const QJsonValue& value : QJsonDocument::fromJson(json).object().value(QStringLiteral("packets")).toArray()) {
            const QJsonObject packet = value.toObject();
            Frame frame;
            frame.pts = packet.value(QStringLiteral("pts")).toVariant().toLongLong();
            frame.time = packet.value(QStringLiteral("pts_time")).toString().toDouble();
            const QByteArray data = fromHexdump(packet.value(QStringLiteral("data")).toString());
            // ffprobe states the packet's size separately from the dump, which gives a check that
            // fromHexdump() lost or invented no bytes before the data is searched for SEI
            // messages.
            if (data.size() != packet.value(QStringLiteral("size")).toString().toInt()) {
                carried.error = QStringLiteral("%1: a frame of %2 bytes read back as %3").arg(segment, packet.value(QStringLiteral("size")).toString()).arg(data.size());
                return carried;
            }
            frame.packets = StreamSei::packetsIn(data);
            frame.segment = index;
            frames.append(frame);
        }
        // ffprobe lists packets in decoding order, which differs from presentation order where
        // there are B-frames. Sorting by pts within the segment restores the latter, and the
        // stable sort keeps frames of equal pts as they came. The packets are gathered only
        // afterwards, so they follow the same order.
        std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.pts < b.pts; });
        for (const Frame& frame : frames) {
            carried.packets += frame.packets;
            carried.framesWithPackets += frame.packets.isEmpty() ? 0 : 1;
        }
        carried.frames += frames;
    }
    return carried;
}

QList<int> HlsSegments::pictureChanges(const QStringList& segments, QString* error)
{
    constexpr int Width = 160, Height = 90, Block = 4;
    constexpr int FrameBytes = Width * Height * 3;
    QList<int> changes;
    // Kept across segments, so the first frame of a segment is compared with the last frame of the
    // one before; only the very first frame has nothing to compare with and gives 0.
    QByteArray before;
    for (const QString& segment : segments) {
        QByteArray pictures;
        if (!runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), segment,
                                                QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-vf"),
                                                QStringLiteral("scale=%1:%2").arg(Width).arg(Height), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                                // every decoded frame once: no frame repeated to fill a gap in the timestamps
                                                QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                                                QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")},
                     &pictures, error))
            return {};
        // The raw output has no frame headers: frames are told apart by size alone, 160 * 90 * 3 =
        // 43200 bytes each, so a remainder would mean a truncated picture.
        if (pictures.size() % FrameBytes != 0) {
            *error = QStringLiteral("%1: %2 bytes of pictures, not whole frames").arg(segment).arg(pictures.size());
            return {};
        }
        for (int at = 0; at < pictures.size(); at += FrameBytes) {
            const QByteArray picture = pictures.mid(at, FrameBytes);
            int most = 0;
            if (!before.isEmpty()) {
                const auto* a = reinterpret_cast<const uchar*>(before.constData());
                const auto* b = reinterpret_cast<const uchar*>(picture.constData());
                // Taking the largest block mean keeps a small change visible: one block that
                // changes by 40 gives 40, while the mean over all 40 * 23 = 920 blocks would round
                // down to 0. As 90 is not a multiple of 4, the bottom row of blocks is only 2
                // pixels high.
                for (int by = 0; by < Height; by += Block) {
                    for (int bx = 0; bx < Width; bx += Block) {
                        int sum = 0, count = 0;
                        for (int y = by; y < qMin(by + Block, Height); ++y) {
                            // x steps through colour bytes, not pixels, so count reaches 4 * 4 * 3
                            // = 48 in a full block and 24 in the bottom row. The integer division
                            // drops fractions: a full block whose differences add up to less than
                            // 48 counts as unchanged.
                            for (int x = bx * 3; x < qMin(bx + Block, Width) * 3; ++x, ++count) {
                                const int i = y * Width * 3 + x;
                                sum += qAbs(int(a[i]) - int(b[i]));
                            }
                        }
                        most = qMax(most, sum / count);
                    }
                }
            }
            changes.append(most);
            before = picture;
        }
    }
    return changes;
}

// Stops at the first segment that fails or differs, and returns tool and file errors through the
// same string as a difference.
QString HlsSegments::pictureDifference(const QStringList& segments)
{
    for (const QString& segment : segments) {
        QByteArray as, without;
        QString error;
        const QStringList common {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), segment,
                                  QStringLiteral("-map"), QStringLiteral("0:v:0")};
        const QStringList hashes {QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")};
        if (!runTool(QStringLiteral("ffmpeg"), common + hashes, &as, &error))
            return error;
        // Remuxed without SEI NAL units (type 6), then decoded.
        QByteArray stripped;
        if (!runTool(QStringLiteral("ffmpeg"), common + QStringList {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"),
                                                                    QStringLiteral("filter_units=remove_types=6"), QStringLiteral("-f"), QStringLiteral("mpegts"), QStringLiteral("-")},
                     &stripped, &error))
            return error;
        // The temporary file lies beside the segment; its name, such as "a-3.ts.nosei.ts", does
        // not match the pattern in segments(), so it cannot be listed as a segment.
        const QString strippedPath = segment + QStringLiteral(".nosei.ts");
        QFile file(strippedPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stripped) != stripped.size())
            return QStringLiteral("cannot write %1").arg(strippedPath);
        file.close();
        QStringList again = common;
        // Index 4 is the input path after "-i" in common; adding or removing an argument before it
        // means changing this index too.
        again[4] = strippedPath;
        const bool ok = runTool(QStringLiteral("ffmpeg"), again + hashes, &without, &error);
        // Removed before the result is looked at, so a failed decode leaves no file behind.
        QFile::remove(strippedPath);
        if (!ok)
            return error;
        // The hash lines only: "stream, dts, pts, duration, size, hash"; timestamps may be
        // shifted by the remux, the pictures may not.
        auto pictures = [](const QByteArray& lines) {
            QStringList out;
            for (const QByteArray& line : lines.split('\n')) {
                if (line.isEmpty() || line.startsWith('#'))
                    continue;
                out.append(QString::fromLatin1(line.split(',').last().trimmed()));
            }
            return out;
        };
        const QStringList a = pictures(as), b = pictures(without);
        // Two empty lists would compare equal, so a segment that decodes to no frames is reported
        // as a failure rather than as a match.
        if (a.isEmpty() || a != b)
            return QStringLiteral("%1: %2 frames decoded, %3 without SEI, %4").arg(segment).arg(a.size()).arg(b.size()).arg(a == b ? QStringLiteral("none") : QStringLiteral("not the same pictures"));
    }
    return QString();
}
