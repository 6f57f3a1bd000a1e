#include "RecordingTrack.h"

#include "PluginLog.h"

#include <obs-frontend-api.h>
#include <util/platform.h>

#include <QList>

namespace {

constexpr const char* TapId = "gamehandler_recording_tap";
constexpr const char* TrackSetting = "track";         // the RecordingTrack, an address in this process
constexpr const char* RecordingSetting = "recording"; // the recording's output, an address in this process
// Video packets the tap keeps: far more than the recording holds back to interleave them or
// than arrive between its last frame and its "stopped" event, several keyframes' worth.
constexpr int KeptPackets = 1024;

struct Tap {
    obs_output_t* output = nullptr;    // not owned: the output owns this data
    OBSOutputAutoRelease recording;    // a reference of its own, for the recording's frame count
    RecordingTrack* track = nullptr;
};

} // namespace

RecordingTrack::~RecordingTrack()
{
    stop();
}

void RecordingTrack::registerTapType()
{
    obs_output_info info = {};
    info.id = TapId;
    info.flags = OBS_OUTPUT_VIDEO | OBS_OUTPUT_ENCODED;
    info.get_name = [](void*) -> const char* { return "Game handler recording track"; };
    info.create = &RecordingTrack::createTap;
    info.destroy = &RecordingTrack::destroyTap;
    info.start = &RecordingTrack::startTap;
    info.stop = &RecordingTrack::stopTap;
    info.encoded_packet = &RecordingTrack::tapPacket;
    obs_register_output(&info);
}

void* RecordingTrack::createTap(obs_data_t* settings, obs_output_t* output)
{
    auto* tap = new Tap;
    tap->output = output;
    tap->track = reinterpret_cast<RecordingTrack*>(quintptr(obs_data_get_int(settings, TrackSetting)));
    tap->recording = obs_output_get_ref(reinterpret_cast<obs_output_t*>(quintptr(obs_data_get_int(settings, RecordingSetting)))); // a new reference
    return tap;
}

void RecordingTrack::destroyTap(void* data)
{
    delete static_cast<Tap*>(data);
}

bool RecordingTrack::startTap(void* data)
{
    auto* tap = static_cast<Tap*>(data);
    if (!tap->track || !tap->recording || !obs_output_can_begin_data_capture(tap->output, 0) || !obs_output_initialize_encoders(tap->output, 0))
        return false;
    return obs_output_begin_data_capture(tap->output, 0);
}

void RecordingTrack::stopTap(void* data, uint64_t)
{
    obs_output_end_data_capture(static_cast<Tap*>(data)->output);
}

void RecordingTrack::tapPacket(void* data, encoder_packet* packet)
{
    auto* tap = static_cast<Tap*>(data);
    if (packet && packet->type == OBS_ENCODER_VIDEO)
        tap->track->seeVideoPacket(*packet, tap->recording);
}

void RecordingTrack::seeVideoPacket(const encoder_packet& packet, obs_output_t* recordingOutput)
{
    QMutexLocker lock(&packets.mutex);
    // dts_usec: the libobs time of the packet's frame (the encoder's start time plus its offset).
    const int64_t index = packets.seen++;
    if (packets.latest.size() >= KeptPackets)
        packets.latest.erase(packets.latest.begin(), packets.latest.begin() + KeptPackets / 4);
    packets.latest.append({index, packet.dts_usec, packet.sys_dts_usec, packet.keyframe});
    if (packets.firstIndex)
        return;
    // The recording starts at a keyframe, not always the first one it is sent: joining a running
    // encoder (a recording beside the stream), it leaves out what came before its audio, up to the
    // next keyframe. libobs says only how many frames it has written, which is enough: the
    // encoder hands each packet to the outputs one after the other, so once the recording has
    // written `written` frames, its first is a keyframe at most `written` packets back, and
    // keyframes lie far further apart than the few packets it holds back to interleave them.
    const int64_t written = obs_output_get_total_frames(recordingOutput);
    if (written <= 0)
        return;
    const int64_t latest = index + 1 - written;
    for (int i = packets.latest.size() - 1; i >= 0; --i) {
        const VideoPacket& seen = packets.latest.at(i);
        if (seen.keyframe && seen.index <= latest) {
            packets.firstIndex = seen.index;
            writer.setFirstFrame(uint64_t(seen.dtsUsec) * 1000);
            return;
        }
    }
    // The recording's first keyframe came before the tap: counted back from this packet.
    packets.firstIndex = latest;
    writer.setFirstFrame(uint64_t(packet.dts_usec - (written - 1) * packets.frameUsec) * 1000);
    PluginLog::info(QStringLiteral("recording: the first frame's time counted back over %1 frames").arg(written));
}

std::optional<RecordingTrack::VideoPacket> RecordingTrack::latestRecorded(obs_output_t* recordingOutput)
{
    // Every packet of the encoder reaches the recording after the tap (it holds some back to
    // interleave them with the audio, the tap none), so its latest frame is among those seen.
    const int64_t written = obs_output_get_total_frames(recordingOutput);
    if (!packets.firstIndex || written <= 0)
        return std::nullopt;
    const int64_t index = *packets.firstIndex + written - 1;
    for (int i = packets.latest.size() - 1; i >= 0; --i) {
        if (packets.latest.at(i).index == index)
            return packets.latest.at(i);
    }
    return std::nullopt;
}

void RecordingTrack::start()
{
    stop();
    OBSOutputAutoRelease current = obs_frontend_get_recording_output(); // a new reference
    if (!current)
        return;
    OBSDataAutoRelease recordingSettings = obs_output_get_settings(current); // a new reference
    QString path = QString::fromUtf8(obs_data_get_string(recordingSettings, "path"));
    if (path.isEmpty()) {
        char* last = obs_frontend_get_last_recording();
        path = QString::fromUtf8(last ? last : "");
        bfree(last);
    }
    obs_encoder_t* videoEncoder = obs_output_get_video_encoder(current); // not a new reference
    if (path.isEmpty() || !videoEncoder) {
        PluginLog::warning(QStringLiteral("recording: no packet track (%1)")
                               .arg(path.isEmpty() ? QStringLiteral("the recording names no file") : QStringLiteral("the recording has no video encoder")));
        return;
    }
    obs_video_info video = {};
    obs_get_video_info(&video);
    stoppingAtNs = 0;
    {
        QMutexLocker lock(&packets.mutex);
        packets.seen = 0;
        packets.latest.clear();
        packets.firstIndex.reset();
        packets.frameUsec = int64_t(obs_get_frame_interval_ns() / 1000);
    }
    QString error;
    if (!writer.open(path, video.fps_num, video.fps_den, &error)) {
        PluginLog::warning(QStringLiteral("recording: no packet track: %1").arg(error));
        return;
    }
    OBSDataAutoRelease tapSettings = obs_data_create();
    obs_data_set_int(tapSettings, TrackSetting, qint64(quintptr(this)));
    obs_data_set_int(tapSettings, RecordingSetting, qint64(quintptr(current.Get())));
    tap = obs_output_create(TapId, "gamehandler recording track", tapSettings, nullptr);
    if (tap)
        obs_output_set_video_encoder(tap, videoEncoder);
    if (!tap || !obs_output_start(tap)) {
        // Without the first frame's time the track would be wrong: none is better.
        PluginLog::warning(QStringLiteral("recording: no packet track: the recording's encoder could not be followed"));
        tap = nullptr;
        writer.close();
        QFile::remove(writer.path());
        return;
    }
    encoder = obs_encoder_get_ref(videoEncoder); // a new reference
    recording = obs_output_get_ref(current); // a new reference
    // A pause leaves time out of the recording's timeline: the track follows it.
    signal_handler_t* handler = obs_output_get_signal_handler(recording);
    signal_handler_connect(handler, "pause", &RecordingTrack::onPause, this);
    signal_handler_connect(handler, "unpause", &RecordingTrack::onUnpause, this);
    signal_handler_connect(handler, "file_changed", &RecordingTrack::onFileChanged, this);
    signal_handler_connect(handler, "stopping", &RecordingTrack::onStopping, this);
    const QString wanted = PacketTrackWriter::trackPathFor(path);
    if (writer.path() == wanted)
        PluginLog::info(QStringLiteral("recording: packet track %1").arg(writer.path()));
    else
        PluginLog::info(QStringLiteral("recording: packet track %1 (%2 was taken)").arg(writer.path(), wanted));
}

void RecordingTrack::stop()
{
    // A recording the streamer stopped ends at its last frame before that moment: nothing pushed
    // after that frame belongs to it. One that failed, or still runs at OBS's exit (OBS stops it
    // only after its exit event), keeps what it has.
    std::optional<uint64_t> lastFrame;
    if (recording) {
        signal_handler_t* handler = obs_output_get_signal_handler(recording);
        signal_handler_disconnect(handler, "pause", &RecordingTrack::onPause, this);
        signal_handler_disconnect(handler, "unpause", &RecordingTrack::onUnpause, this);
        signal_handler_disconnect(handler, "file_changed", &RecordingTrack::onFileChanged, this);
        signal_handler_disconnect(handler, "stopping", &RecordingTrack::onStopping, this);
        const uint64_t stopping = stoppingAtNs.exchange(0);
        if (stopping > 0 && !obs_output_active(tap)) {
            PluginLog::warning(QStringLiteral("recording: the track's tap had stopped; its packet track is not cut at the recording's end"));
        } else if (stopping > 0) {
            // OBS's muxer writes every packet stamped before the stop and none after
            // (obs-ffmpeg-mux.c), by the clock with the pauses in; the tap saw them all first.
            QMutexLocker lock(&packets.mutex);
            for (int i = packets.latest.size() - 1; i >= 0 && !lastFrame; --i) {
                if (uint64_t(packets.latest.at(i).sysDtsUsec) * 1000 < stopping)
                    lastFrame = uint64_t(packets.latest.at(i).dtsUsec) * 1000;
            }
        }
        recording = nullptr;
    }
    if (tap) {
        obs_output_stop(tap);
        tap = nullptr;
    }
    encoder = nullptr;
    if (writer.isOpen()) {
        int cut = 0;
        const int count = writer.close(lastFrame, &cut);
        if (cut > 0)
            PluginLog::info(QStringLiteral("recording: %1 packets pushed after the recording's last frame left out of its track").arg(cut));
        PluginLog::info(QStringLiteral("recording: packet track closed with %1 packets").arg(count));
    }
}

void RecordingTrack::onStopping(void* self, calldata_t*)
{
    // Raised just before libobs reads its clock for the stop (obs_output_stop), microseconds
    // earlier: a frame stamped between the two would be cut off the track, never one after.
    static_cast<RecordingTrack*>(self)->stoppingAtNs = os_gettime_ns();
}

void RecordingTrack::onFileChanged(void* self, calldata_t* data)
{
    auto* track = static_cast<RecordingTrack*>(self);
    const char* next = calldata_string(data, "next_file");
    std::optional<uint64_t> firstFrame;
    {
        QMutexLocker lock(&track->packets.mutex);
        // OBS has begun the next file with the keyframe it split at and holds it, and what
        // followed it, until the audio catches up: the latest keyframe of those it was sent.
        // Without audio it splits at the keyframe it is being sent, which libobs counts only
        // once the recording has taken it (obs-output.c, default_encoded_callback).
        if (const std::optional<VideoPacket> latest = track->latestRecorded(track->recording)) {
            const int64_t upTo = latest->index + (obs_output_get_audio_encoder(track->recording, 0) ? 0 : 1);
            for (int i = track->packets.latest.size() - 1; i >= 0 && !firstFrame; --i) {
                const VideoPacket& seen = track->packets.latest.at(i);
                if (seen.keyframe && seen.index <= upTo)
                    firstFrame = uint64_t(seen.dtsUsec) * 1000;
            }
        }
    }
    if (!next || !*next || !firstFrame) {
        const int count = track->writer.close();
        PluginLog::warning(QStringLiteral("recording: the recording went on in a new file (%1) at a frame not known; its packet track "
                                          "closed with %2 packets, the new file has none")
                               .arg(QString::fromUtf8(next ? next : "")).arg(count));
        return;
    }
    bool opened = false;
    QString error;
    const int count = track->writer.split(QString::fromUtf8(next), *firstFrame, &opened, &error);
    PluginLog::info(QStringLiteral("recording: packet track closed with %1 packets").arg(count));
    if (opened)
        PluginLog::info(QStringLiteral("recording: packet track %1").arg(track->writer.path()));
    else
        PluginLog::warning(QStringLiteral("recording: no packet track for %1: %2").arg(QString::fromUtf8(next), error));
}

// The frame libobs pauses or resumes a recording's encoder at, worked out as libobs does in its
// pause call (two frame intervals past the last frame on libobs's frame grid), from inside that
// call: the recording's own signal. libobs's clock, not a time of a packet.
uint64_t RecordingTrack::pauseFrame()
{
    const uint64_t interval = obs_get_frame_interval_ns();
    const uint64_t frame = obs_get_video_frame_time();
    const uint64_t now = os_gettime_ns();
    if (interval == 0)
        return frame;
    const uint64_t onGrid = now > frame ? frame + (now - frame) / interval * interval : frame;
    return onGrid + 2 * interval;
}

void RecordingTrack::onPause(void* self, calldata_t*)
{
    static_cast<RecordingTrack*>(self)->writer.pause(pauseFrame());
}

void RecordingTrack::onUnpause(void* self, calldata_t*)
{
    auto* track = static_cast<RecordingTrack*>(self);
    // The time left out comes from libobs itself.
    track->writer.resume(pauseFrame(), track->encoder ? obs_encoder_get_pause_offset(track->encoder) : 0);
}

void RecordingTrack::add(const QByteArray& packet, uint64_t frameTimeNs)
{
    writer.add(packet, frameTimeNs);
}
