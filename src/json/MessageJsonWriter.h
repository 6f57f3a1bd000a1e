#pragma once

#include "json/MessageJson.h"

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace MessageJson {

class Parser;

// Writes `value` compactly, byte for byte as QJsonDocument::toJson(Compact) writes it, into
// `out` (replacing its content; its capacity is kept for the next message). Lives in the thread
// of its one user (the handler's message path); shares nothing.
class Writer {
public:
    // Keys are ordered by how `source` read them (null: all as read without escapes).
    void write(const Value& value, QByteArray& out, const Parser* source);

private:
    void writeValue(const Value& value);
    void writeObject(const Value& object);
    void writeString(const char* text, size_t length);
    void writeNumber(double number);
    // Room for `bytes` more.
    void reserve(size_t bytes)
    {
        if (size_t(end - at) < bytes)
            grow(bytes);
    }
    void grow(size_t bytes);

    const Parser* source = nullptr;
    QByteArray* buffer = nullptr;
    char* at = nullptr;
    char* end = nullptr;
    struct Key {
        const Value::Member* member; // null once a later member of the same name wins
        bool asWritten;
    };
    std::vector<Key> members; // the members of the objects being written, and room kept
    size_t used = 0;          // how many of them the objects being written hold
};

// Qt's layout of a number (QByteArray::number(d, 'f' or 'g', QLocale::FloatingPointShortest) as
// its compact writer chooses between them): `out` holds at least 32 bytes; returns the end.
char* formatNumber(char* out, double number);

} // namespace MessageJson
