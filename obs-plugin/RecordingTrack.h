#pragma once

#include "PacketTrackWriter.h"

#include <obs.hpp>

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>
#include <optional>

// While OBS records, writes the recording's timed packet track beside it (PacketTrackWriter).
// A packet's time is libobs's video frame time when it was pushed, less the libobs time of the
// recording's first frame. OBS 29 hands out no packets of an output, so an output of the
// plug-in's own ("tap") is given the recording's video encoder and sees its packets with their
// frames' times; the recording's first frame is the keyframe its count of written frames points
// back to. start and stop run in OBS's UI thread at the recording's front-end events; the tap's
// packets arrive on libobs's encoder thread and add is called from the module's thread: the
// writer keeps its own lock.
//
// The tap also tells where the recording ends and where OBS's Automatic File Splitting cuts it:
// it keeps the latest video packets it saw, numbered, and the recording's first among them, so
// that the recording's count of frames written names its latest frame. At the recording's end the
// track loses what was pushed after its last frame, the last the recording's muxer writes by
// OBS's own rule: a frame before the time OBS was asked to stop it (its "stopping" signal); at
// its "file_changed" signal (raised on an encoder
// thread, once OBS has begun the next file at a keyframe) the track goes on beside the next file
// from that keyframe, the latest one at or before the recording's latest frame.
class RecordingTrack {
public:
    RecordingTrack() = default;
    ~RecordingTrack();
    RecordingTrack(const RecordingTrack&) = delete;
    RecordingTrack& operator=(const RecordingTrack&) = delete;

    // The tap's output type; once, at the plug-in's load.
    static void registerTapType();

    // At "recording started": opens the track beside the recording and starts the tap.
    void start();
    // At "recording stopped" (and at OBS's exit): stops the tap and closes the track.
    void stop();
    // A packet pushed while the frame of `frameTimeNs` was the last ticked (FrameClock); nothing
    // while no recording runs.
    void add(const QByteArray& packet, uint64_t frameTimeNs);

private:
    static void* createTap(obs_data_t* settings, obs_output_t* output);
    static void destroyTap(void* data);
    static bool startTap(void* data);
    static void stopTap(void* data, uint64_t ts);
    static void tapPacket(void* data, struct encoder_packet* packet);
    // The recording's "pause" and "unpause" signals, raised inside libobs's pause call.
    static void onPause(void* self, calldata_t* data);
    static void onUnpause(void* self, calldata_t* data);
    static void onFileChanged(void* self, calldata_t* data);
    static void onStopping(void* self, calldata_t* data);
    static uint64_t pauseFrame();

    // The tap's view of the recording's video packets, from the encoder's thread; read at a split
    // and at the end.
    struct VideoPacket {
        int64_t index = 0;    // among the packets the tap saw
        int64_t dtsUsec = 0;  // libobs's time of the packet's frame as the encoder stamps it
        int64_t sysDtsUsec = 0; // the same with the pauses in: libobs's clock, as outputs stop by it
        bool keyframe = false;
    };
    struct Packets {
        QMutex mutex;
        int64_t seen = 0;
        QList<VideoPacket> latest;       // oldest first
        std::optional<int64_t> firstIndex; // the recording's first frame, once known
        int64_t frameUsec = 0;
    };
    void seeVideoPacket(const encoder_packet& packet, obs_output_t* recordingOutput);
    // Under the packets' lock: the recording's latest frame, by its count of frames written.
    std::optional<VideoPacket> latestRecorded(obs_output_t* recordingOutput);

    PacketTrackWriter writer;
    Packets packets;
    std::atomic<uint64_t> stoppingAtNs {0}; // libobs's clock when the recording was asked to stop
    OBSOutputAutoRelease tap;
    OBSOutputAutoRelease recording; // while its track is written: its pause signals
    OBSEncoderAutoRelease encoder;  // the recording's video encoder, for its pause offset
};
