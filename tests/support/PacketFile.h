#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

// The packet record file that the simulated host writes with --packets and the decoder reads:
// each stream packet as [u32 LE length][bytes], back to back, no file header.
namespace PacketFile {

// Appends one record; false when the device did not take all of it.
bool writeRecord(QIODevice& device, const QByteArray& packet);

// Reads records until the end of the device. A record cut short (a truncated file) stops the
// reading: the complete records before it are kept and `error` says where it broke.
QList<QByteArray> readRecords(QIODevice& device, QString* error = nullptr);

} // namespace PacketFile
