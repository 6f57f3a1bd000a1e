#pragma once

#include <QByteArray>
#include <QString>

// The game side of discovery: a named POSIX shared-memory block ("/" + name) holding an add-on's
// announcement, created and written as the add-on does, removed when this object goes.
//
// Without a name the block gets one of its own, unique on this machine (process id and a count),
// so that suites of two build trees, or a demo beside them, never read each other's blocks: point
// the module at it with GameHandlerModule::overrideAnnouncementName(1, block.name()).
class AnnouncementBlock {
public:
    AnnouncementBlock();
    explicit AnnouncementBlock(const QString& name);
    ~AnnouncementBlock();

    const QString& name() const { return blockName; }

    // Replaces the block with exactly `bytes` (size = bytes.size(), at least 1). On failure
    // `error`, if given, says what went wrong.
    bool write(const QByteArray& bytes, QString* error = nullptr);
    // {"Port":N} followed by zero bytes up to `size`.
    bool announcePort(int port, int size = 256, QString* error = nullptr);
    // Takes the block away (also one left by an earlier run); safe to call twice. The destructor
    // does it for a block this object wrote.
    void remove();

    // A name no other process on this machine uses: "Zorva_hsoa-zorva." + process id + count.
    static QString privateName();

private:
    QString blockName;
    QByteArray objectName;
    bool written = false;
};
