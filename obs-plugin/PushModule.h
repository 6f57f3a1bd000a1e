#pragma once

#include "PluginModuleBase.h"

#include "host/ILivePush.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>

class PacketServer;
class RecordingTrack;
class StreamCarrier;

// The host's "push" module inside OBS Studio: every stream packet goes to the packet file
// ([u32 LE length][bytes] records, as ghm-decode-packets reads them), to the viewers
// connected to the packet server, while OBS streams H.264 into the stream's video (StreamCarrier) and,
// while OBS records, to the recording's packet track. Lives in OBS's UI thread, the module's thread, which calls
// pushData; a packet from another thread is written under the lock and handed to the server
// through the UI thread's event queue.
class PushModule : public PluginModuleBase<LiveModule::ILivePush> {
public:
    PushModule() : PluginModuleBase("push") {}
    ~PushModule() override;

    // This session's packet file goes to `folder`, named for `start` (SessionPacketFile), and is
    // created at the session's first packet: a session without packets leaves no file. A folder
    // set anew ends the file of the old one. A file that cannot be created is said once in OBS's
    // log; the packets still go to the viewers and the recording.
    void setPacketFolder(const QString& folder, const QDateTime& start);
    // Empty until the first packet.
    QString packetFileName();
    void setServer(PacketServer* packetServer) { server = packetServer; }
    // Before the module loads; the track outlives the module.
    void setTrack(RecordingTrack* recordingTrack) { track = recordingTrack; }
    // Before the module loads: the packets written into the stream's video.
    void setCarrier(StreamCarrier* streamCarrier) { carrier = streamCarrier; }
    void closeAll();

    void setPushOption(int32_t option) override;
    void pushData(uint8_t* data, int32_t len) override;

    int packetCount();
    QMap<int, int> packetCountByType();
    QList<int32_t> pushOptions();

private:
    QMutex mutex;
    QFile file;
    QString folder;          // where the file is created at the first packet
    QDateTime sessionStart;
    bool fileFailed = false; // said once; not tried again for this folder
    int count = 0;
    QMap<int, int> countByType; // byte 1 of each packet
    QList<int32_t> options;
    PacketServer* server = nullptr; // not owned; lives in the UI thread
    RecordingTrack* track = nullptr; // not owned; has its own lock
    StreamCarrier* carrier = nullptr; // not owned; has its own lock
};
