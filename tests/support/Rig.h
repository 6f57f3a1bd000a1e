#pragma once

#include "PacketCodec.h"
#include "gamedata/GameDataHandler.h"
#include "scene/ObsSourceListener.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QObject>

#include <memory>

// A handler of type `Handler` whose stream packets are recorded and whose scene listener is
// parked, so that a test drives the listener's passes on its own thread and the notifications
// reach the handler directly. Without a link (port 0) unless made for one (see Link). Lives in
// the test's thread.
template <class Handler>
class Rig {
public:
    // The polling interval that keeps a listener from passing again on its own.
    static constexpr int ParkedPollInterval = 3600000;
    // Packets kept whole; beyond these only counted, so that a flood does not fill memory.
    static constexpr int KeptPackets = 1000;

    explicit Rig(bool makeHandler = true)
    {
        if (makeHandler)
            make(0);
    }
    // The handler goes first: its closing packets are still recorded.
    ~Rig() { handler.reset(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A new handler for the add-on at `port`, parked and recorded, not yet connected.
    Handler& make(quint16 port)
    {
        handler.reset();
        handler = std::make_unique<Handler>(port);
        handler->sourceListener()->setPollInterval(ParkedPollInterval);
        QObject::connect(handler.get(), &GameDataHandler::sglSendDataStream, [this](quint8* data, int len) {
            ++packetCount;
            if (raw.size() < KeptPackets)
                raw.append(QByteArray(reinterpret_cast<const char*>(data), len));
        });
        return *handler;
    }

    // One listener pass on this thread.
    void pass()
    {
        handler->sourceListener()->runPass();
        QCoreApplication::processEvents();
    }

    // The packet type of every kept packet, in order.
    QList<int> types() const
    {
        QList<int> out;
        for (const QByteArray& bytes : raw)
            out.append(PacketCodec::decodeStreamPacket(bytes).type);
        return out;
    }

    // The kept packets decoded, of one type or (-1) all.
    QList<PacketCodec::StreamPacket> packets(int type = -1) const
    {
        QList<PacketCodec::StreamPacket> out;
        for (const QByteArray& bytes : raw) {
            const PacketCodec::StreamPacket packet = PacketCodec::decodeStreamPacket(bytes);
            if (type < 0 || packet.type == type)
                out.append(packet);
        }
        return out;
    }

    void clearPackets()
    {
        raw.clear();
        packetCount = 0;
    }

    std::unique_ptr<Handler> handler;
    QList<QByteArray> raw; // the packets' bytes, as sent
    int packetCount = 0;
};
