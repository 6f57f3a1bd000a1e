/*
 * Runs the module between a simulated host and a loopback add-on peer, and reads the results at
 * both ends. start() has the peer listening and announced before the module is created, loaded and
 * started. From then on send() writes messages from the peer, lastAllowIs() searches the frames
 * the peer received, and packets() decodes what reached the host's push side.
 */
#include "ModuleRig.h"

#include "hearthstone/HearthstoneHandler.h"
#include "module/GameHandlerModule.h"
#include "status/pluginStatusRequest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

namespace {

// Compared byte for byte with received payloads, so key order and the absence of spaces matter.
const QByteArray AllowTrue = R"({"allow":true,"type":1})";
const QByteArray AllowFalse = R"({"allow":false,"type":1})";

} // namespace

ModuleRig::ModuleRig() : addon(std::make_unique<AddonPeer>())
{
    host.basic.room = 123456;
    host.basic.status = 0;
    host.recordLookups = false;
}

ModuleRig::~ModuleRig()
{
    // Members are destroyed in reverse order of declaration, which would take the peer away before
    // the module; the explicit reset makes the module go first, and pending deferred deletions
    // then run while the host still exists.
    module.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ModuleRig::start(bool livingFirst)
{
    // A peer that a test has already set listening keeps its port.
    if (!addon->port())
        addon->listen();
    block.announcePort(addon->port());
    module = std::make_unique<LiveModule::GameHandlerModule>(&host);
    // Both overrides precede onModuleLoaded() and start(), so neither step runs with the default
    // name or endpoint.
    module->overrideAnnouncementName(1, block.name());
    module->getStatusRequester()->overrideEndpoint(QStringLiteral("http://127.0.0.1:1/japi/universe/identification/pluginIsOpen"));
    module->onModuleLoaded(&host.basic);
    if (livingFirst)
        host.basic.raiseLivingStarted();
    module->start();
}

bool ModuleRig::startLive(int timeoutMs)
{
    start(true);
    return QTest::qWaitFor([this] { return lastAllowIs(true); }, timeoutMs);
}

bool ModuleRig::lastAllowIs(bool allow) const
{
    const QList<QByteArray> frames = addon->payloads();
    // Searches from the newest frame back. A handshake met before any allow message ends the
    // search, since older ones belong to an earlier link: after allow true and then a new
    // handshake, the answer is false for either argument.
    for (int i = frames.size() - 1; i >= 0; --i) {
        if (frames.at(i) == AllowTrue || frames.at(i) == AllowFalse)
            return frames.at(i) == (allow ? AllowTrue : AllowFalse);
        if (frames.at(i).contains("zorva_tool_client"))
            return false;
    }
    return false;
}

HearthstoneHandler* ModuleRig::handler() const
{
    const QList<GameDataHandler*> handlers = module ? module->gameHandlers() : QList<GameDataHandler*>();
    // The cast is unchecked and relies on the first handler being the Hearthstone one; before
    // start() the result is null.
    return handlers.isEmpty() ? nullptr : static_cast<HearthstoneHandler*>(handlers.first());
}

void ModuleRig::send(int msg, const QJsonObject& data)
{
    // The first message carries 1010, the next 1020; relink() does not reset the count.
    timestamp += 10;
    const QJsonObject message {{QStringLiteral("msg"), msg}, {QStringLiteral("tms"), timestamp}, {QStringLiteral("dat"), data}};
    addon->writeFrame(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void ModuleRig::relink()
{
    // The old peer is destroyed here, so references obtained from peer() before this call must not
    // be used afterwards.
    addon = std::make_unique<AddonPeer>();
    addon->listen();
    block.announcePort(addon->port());
}

QList<PacketCodec::StreamPacket> ModuleRig::packets() const
{
    QList<PacketCodec::StreamPacket> decoded;
    for (const QByteArray& bytes : host.push.packets())
        decoded.append(PacketCodec::decodeStreamPacket(bytes));
    return decoded;
}

QList<PacketCodec::StreamPacket> ModuleRig::packetsOfType(int type) const
{
    QList<PacketCodec::StreamPacket> matching;
    for (const PacketCodec::StreamPacket& packet : packets()) {
        if (packet.type == type)
            matching.append(packet);
    }
    return matching;
}

QJsonObject gameWindowOf(int width, int height)
{
    return QJsonObject {{QStringLiteral("fullScreen"), false},
                        {QStringLiteral("clientWidth"), width},
                        {QStringLiteral("clientHeight"), height},
                        {QStringLiteral("screenWidth"), width},
                        {QStringLiteral("screenHeight"), height}};
}

QJsonObject cardAt(const QString& name, int x, int y, int w, int h)
{
    return QJsonObject {{QStringLiteral("card"), name},
                        {QStringLiteral("rect"),
                         QJsonObject {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("w"), w},
                                      {QStringLiteral("h"), h}}}};
}
