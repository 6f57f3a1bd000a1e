#include "PacketMonitor.h"

#include "PacketCodec.h"
#include "PacketFile.h"

#include <QThread>

#include <cstdio>

PacketMonitor::PacketMonitor(QObject* parent) : QObject(parent)
{
    // The sample plays its two games back to back: a game end followed by the next game's start
    // within the second is not the end of the run.
    endTimer.setSingleShot(true);
    endTimer.setInterval(1000);
    connect(&endTimer, &QTimer::timeout, this, &PacketMonitor::gameEnded);
}

bool PacketMonitor::openRecordFile(const QString& path, QString* error)
{
    recordFile.setFileName(path);
    if (recordFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, recordFile.errorString());
    return false;
}

void PacketMonitor::markLive()
{
    if (!sinceLive.isValid())
        sinceLive.start();
}

void PacketMonitor::onPacket(const QByteArray& packet, void* context)
{
    auto* monitor = static_cast<PacketMonitor*>(context);
    // The push module is called on the module's thread, which is ours in this host; should that
    // ever differ, the copy travels to the main thread instead of touching our state from there.
    if (QThread::currentThread() == monitor->thread())
        monitor->handle(packet);
    else
        QMetaObject::invokeMethod(monitor, [monitor, packet] { monitor->handle(packet); }, Qt::QueuedConnection);
}

void PacketMonitor::handle(const QByteArray& packet)
{
    const PacketCodec::StreamPacket decoded = PacketCodec::decodeStreamPacket(packet);
    ++total;
    ++byType[decoded.type];
    if (firstPacketDelayMs < 0 && sinceLive.isValid())
        firstPacketDelayMs = sinceLive.elapsed();
    if (recordFile.isOpen()) {
        PacketFile::writeRecord(recordFile, packet);
        recordFile.flush();
    }
    if (printing) {
        const QByteArray line = PacketCodec::describe(decoded);
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (!watchForEnd)
        return;
    if (isGameEnd(decoded.type))
        endTimer.start();
    else if (isGamePacket(decoded.type))
        endTimer.stop();
}

int PacketMonitor::gamePacketCount() const
{
    int count = 0;
    for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
        if (isGamePacket(it.key()))
            count += it.value();
    }
    return count;
}

void PacketMonitor::printSummary() const
{
    std::printf("summary: packets received: %d (game packets: %d)\n", total, gamePacketCount());
    for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
        std::printf("summary:   0x%02x %-20s %d\n", unsigned(it.key()), qUtf8Printable(PacketCodec::packetTypeName(it.key())),
                    it.value());
    }
    if (firstPacketDelayMs >= 0)
        std::printf("summary: first packet %lld ms after going live\n", static_cast<long long>(firstPacketDelayMs));
    else
        std::printf("summary: no packet arrived after going live\n");
    std::fflush(stdout);
}
