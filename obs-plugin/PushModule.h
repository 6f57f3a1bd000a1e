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

// The host's "push" module inside OBS Studio: every stream packet goes to the packet file
// ([u32 LE length][bytes] records, as ghm-decode-packets reads them), to the viewers
// connected to the packet server and, while OBS records, to the recording's packet track. Lives in OBS's UI thread, the module's thread, which calls
// pushData; a packet from another thread is written under the lock and handed to the server
// through the UI thread's event queue.
class PushModule : public PluginModuleBase<LiveModule::ILivePush> {
public:
    PushModule() : PluginModuleBase("push") {}
    ~PushModule() override;

    // Creates this session's packet file in `folder` (SessionPacketFile). False with `error`
    // when it cannot be written.
    bool openPacketFile(const QString& folder, const QDateTime& start, QString* error);
    QString packetFileName();
    void setServer(PacketServer* packetServer) { server = packetServer; }
    // Before the module loads; the track outlives the module.
    void setTrack(RecordingTrack* recordingTrack) { track = recordingTrack; }
    void closeAll();

    void setPushOption(int32_t option) override;
    void pushData(uint8_t* data, int32_t len) override;

    int packetCount();
    QMap<int, int> packetCountByType();
    QList<int32_t> pushOptions();

private:
    QMutex mutex;
    QFile file;
    int count = 0;
    QMap<int, int> countByType; // byte 1 of each packet
    QList<int32_t> options;
    PacketServer* server = nullptr; // not owned; lives in the UI thread
    RecordingTrack* track = nullptr; // not owned; has its own lock
};
