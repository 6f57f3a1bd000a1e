#pragma once

#include "AddonPeer.h"
#include "Rig.h"

#include <QTest>

// A Rig whose handler is linked over loopback TCP to a peer playing the add-on (or to any port
// the test listens on itself). The handler goes before the peer. Test thread only; every wait
// goes through the event loop, up to `timeoutMs`.
template <class Handler>
class Link : public Rig<Handler> {
public:
    Link() : Rig<Handler>(false) {}
    ~Link() { this->handler.reset(); }

    // Links a new handler to the peer (port 0) or to `port`: up once the listener's first pass is
    // behind it and, with the peer, once its handshake is in. That first pass's notifications
    // have reached the handler when this returns.
    bool open(quint16 port = 0)
    {
        const bool withPeer = port == 0;
        if (withPeer) {
            if (!peer.listen())
                return false;
            port = peer.port();
        }
        this->make(port).connectToAddon();
        Handler* handler = this->handler.get();
        if (!QTest::qWaitFor(
                [&] {
                    return (!withPeer || (peer.connected() && !peer.payloads().isEmpty()))
                        && handler->sourceListener()->passCount() >= 1;
                },
                timeoutMs))
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    }

    // Tells the handler the streamer is live and waits until its gate is open (the scene must
    // hold the game's capture).
    bool openGate()
    {
        this->handler->onLivingStateChanged(true);
        return QTest::qWaitFor([this] { return this->handler->isAllowed(); }, timeoutMs);
    }

    // Every frame the peer received after the handshake, once everything sent so far is in: a
    // marker frame goes last, and TCP keeps the order.
    QList<QByteArray> traffic()
    {
        static const QByteArray Marker("marker");
        const int markers = peer.payloads().count(Marker);
        this->handler->sendFrame(Marker);
        if (!QTest::qWaitFor([&] { return peer.payloads().count(Marker) > markers; }, timeoutMs))
            return {QByteArray("<marker frame never arrived>")};
        QList<QByteArray> out;
        for (const QByteArray& payload : peer.payloads().mid(1))
            if (payload != Marker)
                out.append(payload);
        return out;
    }

    // Writes one piece and waits until the handler has read all of it, so that each piece is a
    // read of its own (the handler counts what it reads in `bytesParsed`), and has handed on every
    // frame it holds: a read turn that ran out of time (a slow or loaded machine) keeps the rest
    // of its read for a later turn.
    bool writePiece(const QByteArray& bytes)
    {
        const qint64 target = this->handler->bytesParsed + bytes.size();
        peer.writeRaw(bytes);
        return QTest::qWaitFor(
            [&] { return this->handler->bytesParsed >= target && !this->handler->holdsReadFrames(); }, timeoutMs);
    }

    AddonPeer peer;
    int timeoutMs = 10000;
};
