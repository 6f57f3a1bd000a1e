#pragma once

#include <QByteArray>
#include <QJsonObject>

// Compact JSON text of a QJsonObject, byte for byte what
// QJsonDocument(object).toJson(QJsonDocument::Compact) gives with Qt 5.15, at a fraction of the
// cost: no QString per key or string value, no heap block per number, no document.
//
// How: Qt's JSON containers are CBOR containers, so QCborMap::fromJsonObject shares the object
// without copying, and Qt encodes it as CBOR into a buffer the calling thread keeps (no
// allocation once that buffer has grown). That CBOR is then written out as JSON with Qt's rules:
// - members in the object's own (sorted) order; no spaces;
// - strings as UTF-8, escaping only '"', '\\' and the characters below U+0020 (\b \f \n \r \t,
//   the others as \u00xx with lower-case hex); '/', U+007F and all non-ASCII characters are
//   written as they are;
// - every number as the double it converts to (integers too, so 2^53+1 is written as 2^53):
//   non-finite values as null; integral values below 2^64 in full digits ("100000",
//   "9223372036854776000"); all others with the shortest digits that read back as the same
//   double, in decimal form unless the exponent form is shorter (below 1e-4 always, and for
//   large values when it saves characters), the exponent signed and of at least two digits
//   ("1e-05", "1.9e+19", "5e-324");
// - an undefined array element as null.
// Strings with characters that Qt escapes as \uXXXX but the CBOR encoder cannot carry (unpaired
// surrogates, which it turns into '?') and anything else this writer does not recognise make it
// hand the whole object to Qt, so the result is Qt's in every case.
namespace JsonWriter {

// Appends the compact JSON of `object` to `out`.
void appendCompact(QByteArray& out, const QJsonObject& object);
// The compact JSON of `object` in a QByteArray of its own (one heap block).
QByteArray toCompact(const QJsonObject& object);

// The fast path alone: appends and returns true, or returns false with `out` unchanged when the
// object needs Qt's writer (a string holding '?' or invalid UTF-16, for one). For tests.
bool tryAppendCompact(QByteArray& out, const QJsonObject& object);

// Appends one number as Qt's JSON writer writes it (null when not finite).
void appendNumber(QByteArray& out, double value);

} // namespace JsonWriter
