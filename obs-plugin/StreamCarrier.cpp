#include "StreamCarrier.h"

#include "FrameClock.h"
#include "PluginLog.h"
#include "StreamSei.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <util/platform.h>

#include <QMutexLocker>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr const char* TapId = "gamehandler_stream_carrier";
constexpr const char* OwnerSetting = "owner";           // the StreamCarrier, an address in this process
constexpr const char* ProbeSetting = "probe";           // the probe, not the carrier
constexpr const char* GenerationSetting = "generation"; // the attachment it belongs to

// libobs 31's per-output packet callback (obs_output_add_packet_callback) and the timing it hands
// over, as its header declares them; looked up at run time, as libobs 29 and 30 have neither.
struct PacketTime {
    int64_t pts;
    uint64_t cts; // the frame's libobs time
    uint64_t fer;
    uint64_t ferc;
    uint64_t pir;
};
using PacketCallbackFn = void (*)(obs_output_t*, encoder_packet*, PacketTime*, void*);
using AddPacketCallbackFn = void (*)(obs_output_t*, PacketCallbackFn, void*);

void* libobsSymbol(const char* name)
{
#ifdef _WIN32
    HMODULE obs = GetModuleHandleW(L"obs.dll");
    return obs ? reinterpret_cast<void*>(GetProcAddress(obs, name)) : nullptr;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

QString text(const char* key)
{
    return QString::fromUtf8(obs_module_text(key));
}

int64_t nanoseconds(int64_t ticks, uint32_t den)
{
    return den == 0 ? 0 : ticks * 1000000000LL / int64_t(den);
}

} // namespace

struct StreamCarrier::Tap {
    obs_output_t* output = nullptr; // not owned: the output owns this data
    StreamCarrier* owner = nullptr;
    bool probe = false;
    int generation = 0;
    // An encoder hands each output's first video packet in a copy of its own, with the
    // encoder's headers in front: what is written there reaches no other output.
    bool first = true;
};

StreamCarrier::StreamCarrier(QObject* parent) : QObject(parent)
{
    state = text("GameHandler.Dock.Stream.Idle");
}

StreamCarrier::~StreamCarrier()
{
    stop();
}

void StreamCarrier::registerType()
{
    obs_output_info info = {};
    info.id = TapId;
    info.flags = OBS_OUTPUT_VIDEO | OBS_OUTPUT_ENCODED;
    info.get_name = [](void*) -> const char* { return "Game handler stream packets"; };
    info.create = &StreamCarrier::createTap;
    info.destroy = &StreamCarrier::destroyTap;
    info.start = &StreamCarrier::startTap;
    info.stop = &StreamCarrier::stopTap;
    info.encoded_packet = &StreamCarrier::tapPacket;
    obs_register_output(&info);
}

void* StreamCarrier::createTap(obs_data_t* settings, obs_output_t* output)
{
    auto* tap = new Tap;
    tap->output = output;
    tap->owner = reinterpret_cast<StreamCarrier*>(quintptr(obs_data_get_int(settings, OwnerSetting)));
    tap->probe = obs_data_get_bool(settings, ProbeSetting);
    tap->generation = int(obs_data_get_int(settings, GenerationSetting));
    return tap;
}

void StreamCarrier::destroyTap(void* data)
{
    delete static_cast<Tap*>(data);
}

bool StreamCarrier::startTap(void* data)
{
    auto* tap = static_cast<Tap*>(data);
    if (!tap->owner || !obs_output_can_begin_data_capture(tap->output, 0) || !obs_output_initialize_encoders(tap->output, 0))
        return false;
    return obs_output_begin_data_capture(tap->output, 0);
}

void StreamCarrier::stopTap(void* data, uint64_t)
{
    obs_output_end_data_capture(static_cast<Tap*>(data)->output);
}

void StreamCarrier::tapPacket(void* data, encoder_packet* packet)
{
    auto* tap = static_cast<Tap*>(data);
    if (!packet || packet->type != OBS_ENCODER_VIDEO)
        return;
    const bool first = tap->first;
    tap->first = false;
    if (tap->probe) {
        if (!first)
            tap->owner->probePacket(packet, tap->generation);
        return;
    }
    // The first is only looked at: its frame's packets wait for the next.
    tap->owner->carrierPacket(packet, first ? -1 : tap->generation);
}

void StreamCarrier::start()
{
    stop();
    stream = obs_frontend_get_streaming_output(); // a new reference
    obs_encoder_t* video = stream ? obs_output_get_video_encoder(stream) : nullptr; // not a new reference
    if (!video) {
        stream = nullptr;
        setNotInStream(QStringLiteral("the stream has no video encoder"));
        return;
    }
    const char* codec = obs_encoder_get_codec(video);
    if (qstrcmp(codec, "h264") != 0) {
        stream = nullptr;
        setNotInStream(QStringLiteral("the stream's video is %1, not H.264").arg(QString::fromUtf8(codec ? codec : "unknown")));
        return;
    }
    const uint32_t version = obs_get_version();
    const int major = int(version >> 24);
    auto* addCallback = reinterpret_cast<AddPacketCallbackFn>(libobsSymbol("obs_output_add_packet_callback"));
    // There the packet is the stream output's own held copy: replaced by a held copy of the new
    // access unit, made as libobs makes them.
    if (major >= 31 && addCallback && libobsSymbol("obs_encoder_packet_create_instance")) {
        mode = Mode::PacketCallback;
    } else if (major == 29 || major == 30) {
        mode = Mode::TapOrder;
    } else {
        stream = nullptr;
        setNotInStream(QStringLiteral("libobs %1 is not a version whose packet order was checked").arg(QString::fromUtf8(obs_get_version_string())));
        return;
    }
    encoder = obs_encoder_get_ref(video); // a new reference
    {
        QMutexLocker lock(&mutex);
        carrying = true;
        suspended = false;
        failed = false;
        delayKnown = false;
        toCome.reset();
        seenAny = false;
        expectProbe = false;
        stoppingAt = 0;
        confirmed = 0;
        waiting.clear();
    }
    signal_handler_t* handler = obs_output_get_signal_handler(stream);
    signal_handler_connect(handler, "reconnect", &StreamCarrier::onReconnect, this);
    signal_handler_connect(handler, "reconnect_success", &StreamCarrier::onReconnected, this);
    signal_handler_connect(handler, "stopping", &StreamCarrier::onStopping, this);
    if (mode == Mode::TapOrder)
        attach();
    else
        addCallback(stream, reinterpret_cast<PacketCallbackFn>(&StreamCarrier::packetCallback), this);
    PluginLog::info(QStringLiteral("stream: packets go into the stream's H.264 video as SEI messages (libobs %1, %2)")
                        .arg(QString::fromUtf8(obs_get_version_string()),
                             mode == Mode::TapOrder ? QStringLiteral("ahead of the stream output on its encoder") : QStringLiteral("the stream output's packet callback")));
    setState(text("GameHandler.Dock.Stream.Unchecked"));
}

void StreamCarrier::stop()
{
    if (stream) {
        signal_handler_t* handler = obs_output_get_signal_handler(stream);
        signal_handler_disconnect(handler, "reconnect", &StreamCarrier::onReconnect, this);
        signal_handler_disconnect(handler, "reconnect_success", &StreamCarrier::onReconnected, this);
        signal_handler_disconnect(handler, "stopping", &StreamCarrier::onStopping, this);
        if (mode == Mode::PacketCallback) {
            using RemoveFn = void (*)(obs_output_t*, PacketCallbackFn, void*);
            if (auto* remove = reinterpret_cast<RemoveFn>(libobsSymbol("obs_output_remove_packet_callback")))
                remove(stream, reinterpret_cast<PacketCallbackFn>(&StreamCarrier::packetCallback), this);
        }
    }
    int left = 0;
    bool was = false;
    int pushedOutside = 0;
    {
        // Before the outputs go: libobs lets go of them one by one, and later, in threads of
        // its own, and the probe must not take the carrier's leaving for another order.
        QMutexLocker lock(&mutex);
        was = carrying;
        pushedOutside = outside;
        carrying = false;
        left = waiting.clear();
        handedOn = nullptr;
    }
    detach();
    // Every packet pushed is accounted for: in the stream, or said here.
    if (was || pushedOutside != outsideSaid)
        PluginLog::info(QStringLiteral("stream: %1 packets written into the stream so far; %2 still waiting for a frame when it stopped; %3 pushed while not streaming")
                            .arg(carried.load()).arg(left).arg(pushedOutside));
    outsideSaid = pushedOutside;
    stream = nullptr;
    encoder = nullptr;
    mode = Mode::None;
    if (was)
        setState(text("GameHandler.Dock.Stream.Idle"));
}

void StreamCarrier::rejoin()
{
    if (mode != Mode::TapOrder || !encoder)
        return;
    attach();
}

void StreamCarrier::attach()
{
    const int next = generation.load() + 1;
    auto create = [&](bool probe) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, OwnerSetting, qint64(quintptr(this)));
        obs_data_set_bool(settings, ProbeSetting, probe);
        obs_data_set_int(settings, GenerationSetting, next);
        obs_output_t* output = obs_output_create(TapId, probe ? "gamehandler stream probe" : "gamehandler stream packets", settings, nullptr);
        if (output)
            obs_output_set_video_encoder(output, encoder);
        return output;
    };
    // The probe first, the carrier after it: the encoder hands packets on newest first. The
    // outputs before them carry on until both have joined, so that no frame goes unseen.
    OBSOutputAutoRelease probe = create(true);
    OBSOutputAutoRelease carrier = create(false);
    const bool started = probe && carrier && obs_output_start(probe) && obs_output_start(carrier);
    {
        QMutexLocker lock(&mutex);
        seenAny = false;
        expectProbe = false;
        generation.store(next);
    }
    detach();
    if (!started) {
        if (probe)
            obs_output_stop(probe);
        setNotInStream(QStringLiteral("the stream's encoder could not be followed"));
        QMutexLocker lock(&mutex);
        carrying = false;
        waiting.clear();
        return;
    }
    probeTap = probe.Get() ? obs_output_get_ref(probe) : nullptr;
    carrierTap = carrier.Get() ? obs_output_get_ref(carrier) : nullptr;
}

void StreamCarrier::detach()
{
    // The carrier first: the probe checks what the carrier has written.
    for (OBSOutputAutoRelease* tap : {&carrierTap, &probeTap}) {
        if (*tap)
            obs_output_stop(*tap);
        *tap = nullptr;
    }
}

void StreamCarrier::add(const QByteArray& packet, uint64_t frameTime)
{
    QMutexLocker lock(&mutex);
    if (carrying && !failed)
        waiting.add(packet, int64_t(frameTime));
    else
        ++outside;
}

bool StreamCarrier::rewrite(encoder_packet* packet, int64_t frameTime, int64_t earliestToCome)
{
    const int64_t interval = nanoseconds(packet->timebase_num, packet->timebase_den);
    const QList<QByteArray> packets = waiting.takeFor(frameTime, earliestToCome, interval,
                                                      [interval](int64_t pushed) { return FrameClock::shownAfter(pushed, interval); });
    if (const int dropped = waiting.takeDropped())
        PluginLog::warning(QStringLiteral("stream: %1 packets dropped: more than %2 bytes waited for a frame").arg(dropped).arg(CarriedPackets::MaxBytes));
    if (packets.isEmpty())
        return false;
    QByteArray out;
    if (!StreamSei::insert(packet->data, packet->size, packets, &out)) {
        PluginLog::warning(QStringLiteral("stream: a frame of %1 bytes holds no slice in a framing known here; its %2 packets are not in the stream")
                               .arg(qulonglong(packet->size)).arg(packets.size()));
        return false;
    }
    buffer = out;
    carried += packets.size();
    return true;
}

void StreamCarrier::carrierPacket(encoder_packet* packet, int tapGeneration)
{
    QMutexLocker lock(&mutex);
    if (tapGeneration >= 0 && tapGeneration != generation.load())
        return;
    seenAny = true;
    lastSeenDts = packet->dts;
    expectProbe = false;
    // At a keyframe every frame before it has been handed out: its pts less its dts is how far
    // the encoder's decode times run behind (x264's B-frames), the same for every frame.
    if (packet->keyframe) {
        delay = packet->pts - packet->dts;
        delayKnown = true;
        toCome.startAt(packet->pts, packet->timebase_num);
    }
    const int64_t earliestPts = toCome.take(packet->pts);
    if (tapGeneration < 0 || !carrying || suspended || failed || !delayKnown)
        return;
    // The stream output sends nothing of a frame from its stop's time on.
    if (stoppingAt != 0 && packet->sys_dts_usec >= stoppingAt)
        return;
    // libobs's time of the packet's frame, and of the earliest frame still to come.
    const int64_t base = packet->dts_usec * 1000;
    const int64_t frameTime = base + nanoseconds(packet->pts - packet->dts - delay, packet->timebase_den);
    const int64_t earliestToCome = frameTime - nanoseconds(packet->pts - earliestPts, packet->timebase_den);
    if (!rewrite(packet, frameTime, earliestToCome))
        return;
    // The encoder's own data stays as it is; the outputs after this one get the buffer.
    packet->data = reinterpret_cast<uint8_t*>(buffer.data());
    packet->size = size_t(buffer.size());
    handedOn = packet->data;
    handedOnDts = packet->dts;
    expectProbe = true;
}

void StreamCarrier::probePacket(encoder_packet* packet, int tapGeneration)
{
    QString failure;
    bool firstConfirmed = false;
    {
        QMutexLocker lock(&mutex);
        if (tapGeneration != generation.load() || !carrying || suspended || failed || !seenAny)
            return;
        if (lastSeenDts != packet->dts)
            failure = QStringLiteral("libobs handed a frame to the stream before the plug-in");
        else if (expectProbe && (packet->data != handedOn || packet->dts != handedOnDts || StreamSei::packetsIn(packet->data, packet->size).isEmpty()))
            failure = QStringLiteral("the stream output got a frame without the packets written into it");
        if (!failure.isEmpty()) {
            failed = true;
            waiting.clear();
        } else if (expectProbe) {
            firstConfirmed = confirmed++ == 0;
        }
        expectProbe = false;
    }
    if (!failure.isEmpty())
        setNotInStream(failure);
    else if (firstConfirmed)
        setState(text("GameHandler.Dock.Stream.In"));
}

void StreamCarrier::packetCallback(obs_output_t*, encoder_packet* packet, void* time, void* self)
{
    auto* carrier = static_cast<StreamCarrier*>(self);
    if (!packet || packet->type != OBS_ENCODER_VIDEO)
        return;
    QMutexLocker lock(&carrier->mutex);
    if (!carrier->carrying || carrier->suspended)
        return;
    // The packet is the stream output's own copy, shown at the frame's libobs time `cts`.
    if (packet->keyframe)
        carrier->toCome.startAt(packet->pts, packet->timebase_num);
    if (!carrier->toCome.started())
        return;
    const int64_t earliestPts = carrier->toCome.take(packet->pts);
    if (!time)
        return; // libobs lost this frame's timing: its packets wait for the next
    const auto frameTime = int64_t(static_cast<PacketTime*>(time)->cts);
    const int64_t earliestToCome = frameTime - nanoseconds(packet->pts - earliestPts, packet->timebase_den);
    if (!carrier->rewrite(packet, frameTime, earliestToCome))
        return;
    // A held copy of the new access unit replaces the output's: released as the output releases it.
    encoder_packet replacement = *packet;
    replacement.data = reinterpret_cast<uint8_t*>(carrier->buffer.data());
    replacement.size = size_t(carrier->buffer.size());
    using CreateInstanceFn = void (*)(encoder_packet*, const encoder_packet*);
    static const auto createInstance = reinterpret_cast<CreateInstanceFn>(libobsSymbol("obs_encoder_packet_create_instance"));
    encoder_packet held = {};
    createInstance(&held, &replacement);
    obs_encoder_packet_release(packet);
    *packet = held;
    if (carrier->confirmed++ == 0)
        QMetaObject::invokeMethod(carrier, "confirmInStream", Qt::QueuedConnection);
}

void StreamCarrier::onStopping(void* self, calldata_t*)
{
    // Raised just before libobs takes the time from which the stream output sends no frame: a
    // time taken here is no later than that.
    auto* carrier = static_cast<StreamCarrier*>(self);
    QMutexLocker lock(&carrier->mutex);
    carrier->stoppingAt = int64_t(os_gettime_ns() / 1000);
}

void StreamCarrier::onReconnect(void* self, calldata_t*)
{
    auto* carrier = static_cast<StreamCarrier*>(self);
    {
        QMutexLocker lock(&carrier->mutex);
        carrier->suspended = true;
        carrier->delayKnown = false; // the encoder starts anew with the stream
        carrier->toCome.reset();
    }
    QMetaObject::invokeMethod(carrier, "followLostConnection", Qt::QueuedConnection);
}

void StreamCarrier::followLostConnection()
{
    // Let go of the encoder as the stream does, so that it starts anew with the stream.
    if (mode == Mode::TapOrder)
        detach();
    PluginLog::info(QStringLiteral("stream: the stream lost its connection; packets wait until it is back"));
}

void StreamCarrier::onReconnected(void* self, calldata_t*)
{
    auto* carrier = static_cast<StreamCarrier*>(self);
    QMetaObject::invokeMethod(carrier, "followConnectionBack", Qt::QueuedConnection);
}

void StreamCarrier::followConnectionBack()
{
    // The stream output has joined the encoder again, as its newest output: the carrier follows
    // it, and until then writes nothing.
    if (mode == Mode::TapOrder && encoder)
        attach();
    int left = 0;
    {
        QMutexLocker lock(&mutex);
        suspended = false;
        left = waiting.count();
    }
    PluginLog::info(QStringLiteral("stream: the stream reconnected; packets go into it again (%1 waiting)").arg(left));
}

void StreamCarrier::confirmInStream()
{
    setState(text("GameHandler.Dock.Stream.In"));
}

void StreamCarrier::setState(const QString& text)
{
    {
        QMutexLocker lock(&mutex);
        if (state == text)
            return;
        state = text;
    }
    PluginLog::info(QStringLiteral("stream: %1").arg(text));
    QMetaObject::invokeMethod(this, "stateChanged", Qt::QueuedConnection, Q_ARG(QString, text));
}

void StreamCarrier::setNotInStream(const QString& reason)
{
    PluginLog::warning(QStringLiteral("stream: packets are not in the stream: %1").arg(reason));
    const QString shown = text("GameHandler.Dock.Stream.Not").arg(reason);
    {
        QMutexLocker lock(&mutex);
        state = shown;
    }
    QMetaObject::invokeMethod(this, "stateChanged", Qt::QueuedConnection, Q_ARG(QString, shown));
}

QString StreamCarrier::stateText() const
{
    QMutexLocker lock(&mutex);
    return state;
}
