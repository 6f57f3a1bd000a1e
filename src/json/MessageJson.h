#pragma once

#include <QByteArray>
#include <QString>

#include <rapidjson/document.h>

#include <cstddef>

// The add-on's messages as RapidJSON values in a memory pool that one message uses and the next
// reuses, read and written so that every byte comes out as Qt's JSON classes (the module's other
// JSON, through JsonHelper) give it:
// - the text is read with Qt's grammar (QJsonDocument::fromJson in Qt 5.15: unknown escapes stand
//   for their character, raw control characters in strings, ".5" and "1.", nesting to 1024), after
//   JsonHelper's decoding of malformed UTF-8 into U+FFFD;
// - strings are UTF-8, except that an escaped surrogate without its partner is kept as its own
//   three-byte form (as in a QString, which holds it), and written back escaped;
// - an object's members stay in the order read, duplicates included; a read takes the last of a
//   name, as Qt's object keeps only the last; the writer orders the keys as Qt's parser sorts
//   them and keeps the last of each name: keys read with escapes by UTF-16 code units among
//   themselves, keys read without by their UTF-8 bytes, and one of each by code points (a lone
//   surrogate counting as U+FFFD). Where that order is not a strict one (keys beyond ASCII of
//   both forms), or where Qt's sort does not keep equal names in their order (more than 16
//   members), the parser takes Qt's own steps as it reads the object (std::sort, then
//   std::unique from the back) and the writer places the members added since where
//   QJsonObject's binary search puts them;
// - numbers are whole 64-bit integers or doubles, as Qt's parser keeps them, and are written as
//   Qt writes numbers (as doubles: shortest digits, -0 as 0).
// The reading is MessageJsonParser's, the writing MessageJsonWriter's. Not thread-safe; each user
// keeps its own.
namespace MessageJson {

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;

// A name given as a literal: its text lives as long as the program.
struct Name {
    template <size_t N>
    constexpr Name(const char (&text)[N]) : text(text), length(N - 1)
    {
    }
    constexpr Name(const char* text, size_t length) : text(text), length(length) {}
    const char* text;
    size_t length;
};

// The last member called `name`, or null; `object` must be an object.
const Value* find(const Value& object, Name name);
Value* find(Value& object, Name name);

// The member `name`, added as null when the object lacks it (as Qt's QJsonObject::operator[]).
Value& member(Value& object, Name name, Allocator& allocator);

// Typed reads with JsonHelper's rules: the value of a number, boolean or string of that name,
// otherwise the default. An integer is a whole number in the signed 32-bit range.
int getInt(const Value& object, Name name, int defaultValue);
bool getBool(const Value& object, Name name, bool defaultValue);
// A number as an int by the same rule (QJsonValue::toInt); the default for anything else.
int toInt(const Value& value, int defaultValue);
// Whether the member is an object (the last of the name decides).
bool isObject(const Value& object, Name name);

// Sets the member `name` (the last of that name, or a new one) to `value`, moving it in.
void set(Value& object, Name name, Value& value, Allocator& allocator);
// Removes every member called `name`.
void remove(Value& object, Name name);

// Strings to and from Qt's form, surrogates on their own included.
QString toQString(const Value& string);
Value fromQString(const QString& text, Allocator& allocator);

// Qt's order of two object keys (negative, zero or positive), each given in this file's UTF-8 form
// with whether it was read without escapes.
int compareKeys(const Value& a, bool aAsWritten, const Value& b, bool bAsWritten);

} // namespace MessageJson
