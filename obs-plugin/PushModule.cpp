#include "PushModule.h"

#include "FrameClock.h"
#include "PacketServer.h"
#include "PluginLog.h"
#include "RecordingTrack.h"
#include "SessionPacketFile.h"
#include "StreamCarrier.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QtEndian>

PushModule::~PushModule()
{
    closeAll();
}

void PushModule::setPacketFolder(const QString& packetFolder, const QDateTime& start)
{
    QMutexLocker lock(&mutex);
    // A folder set anew while OBS runs ends the file of the old one.
    if (file.isOpen())
        file.close();
    folder = packetFolder;
    sessionStart = start;
    fileFailed = false;
}

QString PushModule::packetFileName()
{
    QMutexLocker lock(&mutex);
    return file.isOpen() ? file.fileName() : QString();
}

void PushModule::closeAll()
{
    QMutexLocker lock(&mutex);
    if (file.isOpen())
        file.close();
    server = nullptr;
}

void PushModule::setPushOption(int32_t option)
{
    QMutexLocker lock(&mutex);
    options.append(option);
}

void PushModule::pushData(uint8_t* data, int32_t len)
{
    if (!data || len < 0)
        return;
    // The bytes live only during this call: everything kept is a copy.
    const QByteArray packet(reinterpret_cast<const char*>(data), len);
    PacketServer* target = nullptr;
    {
        QMutexLocker lock(&mutex);
        ++count;
        if (len >= 2)
            ++countByType[data[1]];
        if (!file.isOpen() && !fileFailed && !folder.isEmpty()) {
            QString error;
            if (SessionPacketFile::open(file, folder, sessionStart, &error)) {
                PluginLog::info(QStringLiteral("push: packets go to %1").arg(file.fileName()));
            } else {
                fileFailed = true;
                PluginLog::warning(QStringLiteral("push: %1; the packets still go to the viewers and the recording").arg(error));
            }
        }
        if (file.isOpen()) {
            char header[4];
            qToLittleEndian<quint32>(quint32(len), header);
            file.write(header, sizeof header);
            file.write(packet);
            // Flushed at once, so that a reader following the file sees whole records.
            file.flush();
        }
        target = server;
    }
    // The packet belongs to the last frame ticked when it came. The time is taken once the packet
    // is in the session file, so that whoever follows the file (a picture drawn from the packets)
    // can never show it on a frame before the one it rides on.
    const uint64_t frameTime = FrameClock::lastTicked();
    if (track)
        track->add(packet, frameTime);
    if (carrier)
        carrier->add(packet, frameTime);
    if (!target)
        return;
    if (QThread::currentThread() == target->thread()) {
        target->send(packet);
        return;
    }
    QPointer<PacketServer> guarded(target);
    QMetaObject::invokeMethod(target, [guarded, packet] {
        if (guarded)
            guarded->send(packet);
    }, Qt::QueuedConnection);
}

int PushModule::packetCount()
{
    QMutexLocker lock(&mutex);
    return count;
}

QMap<int, int> PushModule::packetCountByType()
{
    QMutexLocker lock(&mutex);
    return countByType;
}

QList<int32_t> PushModule::pushOptions()
{
    QMutexLocker lock(&mutex);
    return options;
}
