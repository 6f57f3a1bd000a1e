#include "RecordingTrack.h"

#include "PluginLog.h"

#include <obs-frontend-api.h>

#include <atomic>

namespace {

constexpr const char* TapId = "gamehandler_recording_tap";
constexpr const char* WriterSetting = "writer"; // the PacketTrackWriter, an address in this process

struct Tap {
    obs_output_t* output = nullptr; // not owned: the output owns this data
    PacketTrackWriter* writer = nullptr;
    std::atomic<bool> firstSeen {false};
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
    tap->writer = reinterpret_cast<PacketTrackWriter*>(quintptr(obs_data_get_int(settings, WriterSetting)));
    return tap;
}

void RecordingTrack::destroyTap(void* data)
{
    delete static_cast<Tap*>(data);
}

bool RecordingTrack::startTap(void* data)
{
    auto* tap = static_cast<Tap*>(data);
    if (!tap->writer || !obs_output_can_begin_data_capture(tap->output, 0) || !obs_output_initialize_encoders(tap->output, 0))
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
    // A recording that joins a running encoder starts at its next keyframe, as the tap does.
    if (!packet || packet->type != OBS_ENCODER_VIDEO || !packet->keyframe || tap->firstSeen.exchange(true))
        return;
    // dts_usec: the libobs time of the packet's frame (the encoder's start time plus its offset).
    tap->writer->setFirstFrame(uint64_t(packet->dts_usec) * 1000);
}

void RecordingTrack::start()
{
    stop();
    OBSOutputAutoRelease recording = obs_frontend_get_recording_output(); // a new reference
    if (!recording)
        return;
    OBSDataAutoRelease recordingSettings = obs_output_get_settings(recording); // a new reference
    QString path = QString::fromUtf8(obs_data_get_string(recordingSettings, "path"));
    if (path.isEmpty()) {
        char* last = obs_frontend_get_last_recording();
        path = QString::fromUtf8(last ? last : "");
        bfree(last);
    }
    obs_encoder_t* encoder = obs_output_get_video_encoder(recording); // not a new reference
    if (path.isEmpty() || !encoder) {
        PluginLog::warning(QStringLiteral("recording: no packet track (%1)")
                               .arg(path.isEmpty() ? QStringLiteral("the recording names no file") : QStringLiteral("the recording has no video encoder")));
        return;
    }
    obs_video_info video = {};
    obs_get_video_info(&video);
    QString error;
    if (!writer.open(path, video.fps_num, video.fps_den, &error)) {
        PluginLog::warning(QStringLiteral("recording: no packet track: %1").arg(error));
        return;
    }
    OBSDataAutoRelease tapSettings = obs_data_create();
    obs_data_set_int(tapSettings, WriterSetting, qint64(quintptr(&writer)));
    tap = obs_output_create(TapId, "gamehandler recording track", tapSettings, nullptr);
    if (tap)
        obs_output_set_video_encoder(tap, encoder);
    if (!tap || !obs_output_start(tap)) {
        // Without the first frame's time the track would be wrong: none is better.
        PluginLog::warning(QStringLiteral("recording: no packet track: the recording's encoder could not be followed"));
        tap = nullptr;
        writer.close();
        QFile::remove(writer.path());
        return;
    }
    PluginLog::info(QStringLiteral("recording: packet track %1").arg(writer.path()));
}

void RecordingTrack::stop()
{
    if (tap) {
        obs_output_stop(tap);
        tap = nullptr;
    }
    if (writer.isOpen()) {
        const int count = writer.close();
        PluginLog::info(QStringLiteral("recording: packet track closed with %1 packets").arg(count));
    }
}

uint64_t RecordingTrack::frameTime()
{
    return obs_get_video_frame_time();
}

void RecordingTrack::add(const QByteArray& packet, uint64_t frameTimeNs)
{
    writer.add(packet, frameTimeNs);
}
