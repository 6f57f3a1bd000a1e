#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// The stream packets carried in an H.264 stream: one SEI message of payload type 5 (user data
// unregistered) a packet, the project's UUID and then the packet's bytes exactly as pushed
// (docs/protocol.md, "Stream packets in the video"). Plain functions over bytes, no libobs: the
// plug-in writes them into the encoder's access units, the checks read them back.
class StreamSei {
public:
    // How an access unit's NAL units are framed: start codes (Annex B, as OBS's H.264 encoders
    // hand them out) or 4-byte big-endian lengths (AVCC, as in MP4 and FLV).
    enum class Framing { AnnexB, Avcc, Unknown };

    // 899e0a92-c436-4242-8e2e-1e53d58b599c, its 16 bytes in that order.
    static QByteArray uuid();

    // One SEI NAL unit (its header byte first, no start code or length) holding a message for
    // each packet, in the given order, with emulation prevention bytes.
    static QByteArray nalUnit(const QList<QByteArray>& packets);

    static Framing framingOf(const uint8_t* data, size_t size);

    // `data` with one SEI NAL unit for `packets` in front of its first slice (after any access
    // unit delimiter, parameter sets and the encoder's own SEI), in the access unit's framing.
    // False, `out` untouched, when the access unit has no slice or its framing is unknown.
    static bool insert(const uint8_t* data, size_t size, const QList<QByteArray>& packets, QByteArray* out);

    // The packets in the project's SEI messages of `data` (an access unit or a whole elementary
    // stream in Annex B, or an AVCC access unit), in order. Other SEI messages are passed over.
    static QList<QByteArray> packetsIn(const uint8_t* data, size_t size);
    static QList<QByteArray> packetsIn(const QByteArray& data)
    {
        return packetsIn(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    }

    // The packets in the project's SEI messages of the SEI NAL unit `nal` (header byte first).
    static QList<QByteArray> packetsInNal(const uint8_t* nal, size_t size);

    struct Nal {
        size_t start = 0;  // where its framing (start code or length) begins
        size_t offset = 0; // where its header byte is
        size_t size = 0;   // its bytes from the header on
    };
    // The NAL units of `data` in its framing.
    static QList<Nal> nalUnits(const uint8_t* data, size_t size, Framing framing);
};
