#pragma once

#include "CarriedPackets.h"
#include "FramesToCome.h"

#include <obs.hpp>

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// Writes every stream packet into the stream's H.264 video, as one SEI message on the frame it
// belongs on (StreamSei, CarriedPackets), so that every viewer's player gets the packets with the
// picture. libobs 29 and 30 hand out no packets of another output; but an encoder hands each
// packet to its outputs newest first, one shared packet (send_off_encoder_packet in
// libobs/obs-encoder.c), and the stream output copies it only then. So an output of the
// plug-in's own ("carrier"), attached to the stream's video encoder after the stream output, gets
// each packet first and puts the SEI in front of the frame's slices, in a buffer of its own that
// lives until its next packet. A second output ("probe"), attached between the stream and the
// carrier, is handed each packet after the carrier and before the stream: it checks that what
// the stream is about to get carries the SEI. If it does not, the order is not what was
// checked: the log and the dock say that packets are not in the stream, and the carrier leaves
// the packets alone. Only libobs 29 and 30 are trusted with this; libobs 31 and later have a
// packet callback of each output (obs_output_add_packet_callback), used there instead. Anything
// but H.264 is left alone, and said so.
//
// start, stop and rejoin run in OBS's UI thread; add in the module's thread; the outputs'
// packets arrive on libobs's encoder thread, the stream's reconnect signals on its own threads.
class StreamCarrier : public QObject {
    Q_OBJECT

public:
    explicit StreamCarrier(QObject* parent = nullptr);
    ~StreamCarrier() override;

    // The outputs' type; once, at the plug-in's load.
    static void registerType();

    // At "streaming started": follows the stream output's video encoder.
    void start();
    // At "streaming stopped" and at OBS's exit.
    void stop();
    // Another output (a recording sharing the stream's encoder) has joined the encoder after the
    // carrier: the carrier joins again, after it, so that it gets the packets with the SEI too.
    void rejoin();
    // A packet pushed at libobs's video frame time `frameTime`; nothing while not carrying.
    void add(const QByteArray& packet, uint64_t frameTime);

    // What the dock shows: whether the packets are in the stream, and why not.
    QString stateText() const;

    // Counted since the plug-in loaded: packets written into the stream, and frames carrying them.
    int carriedPackets() const { return carried.load(); }

signals:
    void stateChanged(const QString& text);

private:
    // Run in the carrier's thread, queued by name from libobs's threads (an encoder's packet
    // callback, the stream output's signals): Qt makes and reads the queued call itself, and
    // nothing those threads wrote is handed over inside a functor.
    Q_INVOKABLE void followLostConnection();
    Q_INVOKABLE void followConnectionBack();
    Q_INVOKABLE void confirmInStream();
    struct Tap;
    static void* createTap(obs_data_t* settings, obs_output_t* output);
    static void destroyTap(void* data);
    static bool startTap(void* data);
    static void stopTap(void* data, uint64_t ts);
    static void tapPacket(void* data, struct encoder_packet* packet);
    static void onStopping(void* self, calldata_t* data);
    static void onReconnect(void* self, calldata_t* data);
    static void onReconnected(void* self, calldata_t* data);
    static void packetCallback(obs_output_t* output, struct encoder_packet* packet, void* time, void* self);

    void carrierPacket(encoder_packet* packet, int generation);
    void probePacket(encoder_packet* packet, int generation);
    void attach();
    void detach();
    void setState(const QString& text);
    // Said in OBS's log (a warning) and in the dock.
    void setNotInStream(const QString& reason);
    bool rewrite(encoder_packet* packet, int64_t frameTime, int64_t earliestToCome);

    enum class Mode { TapOrder, PacketCallback, None };
    Mode mode = Mode::None;
    OBSOutputAutoRelease stream;   // while carrying: the stream output
    OBSEncoderAutoRelease encoder; // while carrying: its video encoder
    OBSOutputAutoRelease carrierTap, probeTap;

    mutable QMutex mutex; // what follows, between the threads
    CarriedPackets waiting;
    FramesToCome toCome;
    bool carrying = false;   // packets are taken
    bool suspended = false;  // the stream output is reconnecting
    bool failed = false;     // the self-check saw the stream get a packet without its SEI
    bool delayKnown = false;
    int64_t delay = 0;       // pts - dts of a keyframe: the encoder's reordering delay, in its time base
    QByteArray buffer;       // the access unit handed on last, with its SEI; the packet points into it
    const uint8_t* handedOn = nullptr;
    int64_t handedOnDts = 0;
    bool expectProbe = false;
    int64_t lastSeenDts = 0;
    bool seenAny = false;
    int confirmed = 0;
    int64_t stoppingAt = 0; // µs, libobs's clock: the stream output is stopping, frames from then on are not sent
    int outside = 0;     // packets pushed while not carrying (not streaming, or not in the stream)
    int outsideSaid = 0; // UI thread: the count the log last gave
    QString state;

    std::atomic<int> generation {0};
    std::atomic<int> carried {0};
};
