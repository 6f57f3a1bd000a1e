#pragma once

#include <QByteArray>
#include <QString>

// The game side of discovery: a named POSIX shared-memory block ("/" + name) holding an add-on's
// announcement, created and written as the add-on does, removed when this object goes.
class AnnouncementBlock {
public:
    explicit AnnouncementBlock(const QString& name = QStringLiteral("Zorva_hsoa-zorva"));
    ~AnnouncementBlock();

    // Replaces the block with exactly `bytes` (size = bytes.size(), at least 1).
    bool write(const QByteArray& bytes);
    // {"Port":N} followed by zero bytes up to `size`.
    bool announcePort(int port, int size = 256);
    void remove();

private:
    QByteArray objectName;
};
