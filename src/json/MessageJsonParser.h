#pragma once

#include "json/MessageJson.h"

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <vector>

namespace MessageJson {

// Reads one message at a time into its pool (see MessageJson.h for the rules it keeps). Lives in
// the thread of its one user (the handler's message path); shares nothing.
class Parser {
public:
    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parses `length` bytes of UTF-8 text as JsonHelper::parseJsonObject does: false where it
    // fails. Strings may point into `text`, which must outlive the use of the result. The root
    // is an object (an empty one for a top-level array). The previous message's values are gone.
    bool parse(const char* text, size_t length);

    Value& root() { return document; }
    Allocator& allocator() { return pool; }
    // Whether `string` was read as it stands in the text, without escapes (Qt keeps those as
    // UTF-8 and the others as UTF-16, and orders keys by those two forms).
    bool readAsWritten(const Value& string) const
    {
        const char* text = string.GetString();
        return text >= begin && text < finish;
    }
    // Whether the text had bytes beyond ASCII; without them every key beyond ASCII was escaped.
    bool readBeyondAscii() const { return beyondAscii; }
    // Whether `name`, a key of an object of this message, was read from the text (not added
    // since); known only where the text had bytes beyond ASCII (readBeyondAscii).
    bool readName(const Value& name) const;
    // Whether `object`, an object of this message, was read with keys beyond ASCII of both forms
    // and its members put in Qt's order then (the writer must not sort it again).
    bool keptInQtOrder(const Value& object) const;

private:
    struct Reader;
    const char* begin = nullptr; // the text being read
    const char* finish = nullptr;
    bool beyondAscii = false;
    std::unique_ptr<char[]> poolBuffer;
    Allocator pool;
    Value document;
    QByteArray decoded;       // the text after the UTF-8 decoding, when it had to be decoded
    std::vector<char> escaped; // strings with escapes, decoded (their copy goes to the pool)
    // Where the text had bytes beyond ASCII: the pool copies of the keys read with escapes,
    // sorted when first asked.
    mutable std::vector<const char*> escapedKeys;
    mutable bool escapedKeysSorted = false;
    // The names of the members of the objects put in Qt's order, sorted when first asked.
    mutable std::vector<const char*> qtOrderedNames;
    mutable bool qtOrderedNamesSorted = false;
};

} // namespace MessageJson
