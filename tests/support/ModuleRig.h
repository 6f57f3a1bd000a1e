#pragma once

#include "AddonPeer.h"
#include "AnnouncementBlock.h"
#include "PacketCodec.h"
#include "SimulatedHost.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <memory>

namespace LiveModule {
class GameHandlerModule;
}
class HearthstoneHandler;

// The whole module as the host runs it, against a loopback add-on: its own discovery thread finds
// the add-on through a private announcement, its handler links over TCP, its listener thread
// watches the current libobs scene once a second, and every stream packet reaches the simulated
// push module. Test thread only; waits go through the event loop.
class ModuleRig {
public:
    ModuleRig();
    ~ModuleRig();

    // Loads the module the way the host does; `livingFirst` raises the living callback before the
    // module starts, so that the handler is made while the broadcast already runs.
    void start(bool livingFirst = true);
    // Goes live, starts the module and waits (up to `timeoutMs`) until its gate is open.
    bool startLive(int timeoutMs = 15000);
    // True once the add-on has received an allow message with `allow` after the latest handshake.
    bool lastAllowIs(bool allow) const;
    HearthstoneHandler* handler() const;

    // Sends one add-on message {"msg", "tms", "dat"}; "tms" rises by itself.
    void send(int msg, const QJsonObject& data);

    // The packets pushed so far, decoded; optionally only those of one type.
    QList<PacketCodec::StreamPacket> packets() const;
    QList<PacketCodec::StreamPacket> packetsOfType(int type) const;
    int countOfType(int type) const { return packetsOfType(type).size(); }

    // The add-on as it is now; relink() replaces it with a new one on another port, announced in
    // the same block, as an add-on that restarts does.
    AddonPeer& peer() { return *addon; }
    const AddonPeer& peer() const { return *addon; }
    void relink();

    SimulatedHost host;
    AnnouncementBlock block;
    std::unique_ptr<LiveModule::GameHandlerModule> module;

private:
    std::unique_ptr<AddonPeer> addon;
    int timestamp = 1000;
};

// Message data of the game window: a client area of `width` by `height` whose screen frame
// fills it (offsets 0).
QJsonObject gameWindowOf(int width, int height);
// A card of the 300 family: "card" names it, "rect" in game pixels.
QJsonObject cardAt(const QString& name, int x, int y, int w, int h);
