#pragma once

#include "PacketTrackWriter.h"

#include <obs.hpp>

#include <QByteArray>

// While OBS records, writes the recording's timed packet track beside it (PacketTrackWriter).
// A packet's time is libobs's video frame time when it was pushed, less the libobs time of the
// recording's first frame. OBS 29 hands out no packets of an output, so an output of the
// plug-in's own ("tap") is given the recording's video encoder and sees its packets with their
// frames' times; the recording's first frame is the keyframe its count of written frames points
// back to. start and stop run in OBS's UI thread at the recording's front-end events; the tap's
// packets arrive on libobs's encoder thread and add is called from the module's thread: the
// writer keeps its own lock.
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
    // libobs's video frame time now: the time of the last frame drawn.
    static uint64_t frameTime();
    // A packet pushed at `frameTimeNs` (frameTime()); nothing while no recording runs.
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
    static uint64_t pauseFrame();

    PacketTrackWriter writer;
    OBSOutputAutoRelease tap;
    OBSOutputAutoRelease recording; // while its track is written: its pause signals
    OBSEncoderAutoRelease encoder;  // the recording's video encoder, for its pause offset
};
