#pragma once

#include "platform/BlockText.h"

#include <QByteArray>
#include <QString>

// Read-only access to a named shared-memory block that another process created. Nothing is ever
// created, written or kept open: each call opens, copies and closes.
namespace SharedMemory {

enum class ReadResult {
    Missing, // no block of that name
    Read,    // `text` holds the content (possibly empty when the block could not be mapped)
    Refused, // something is there that is no announcement to take (POSIX only): not a regular
             // file, or a block that another user made or could write; warned about once
};

// Reads the block `name` (on Windows the mapping name; elsewhere the POSIX object "/" + name)
// from its first byte up to its first zero byte, never past the end of the block. On POSIX the
// open never waits, follows no link, and the block is copied with pread, never mapped, so that
// one that shrinks while it is read only gives a shorter text.
ReadResult readText(const QString& name, QByteArray& text);

// The text part of a block's bytes: up to the first zero byte, or all of them when there is none,
// but never more than MaxTextSize bytes (see BlockText).
constexpr size_t MaxTextSize = BlockText::MaxSize;
QByteArray textUntilZero(const char* data, size_t size);

} // namespace SharedMemory
