#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Both wire formats as a peer sees them: add-on frames (what the add-on writes and reads) and
// stream packets (what the push module receives).
namespace PacketCodec {

// [AA AA][total length u16 LE][payload][00], total = payload + 5.
QByteArray frame(const QByteArray& payload);
// A frame header of any content, good or bad: `magic` and `length` as two u16 LE.
QByteArray header(quint16 magic, quint16 length);

// Cuts complete frames out of `buffer` (consuming them) and returns their payloads; stops at the
// first incomplete frame. A bad header clears the buffer and sets `*bad`.
QList<QByteArray> takeFrames(QByteArray& buffer, bool* bad = nullptr);

struct StreamPacket {
    bool valid = false;   // header present and length matching the size
    quint8 gameId = 0;
    quint8 type = 0;
    quint32 length = 0;
    QByteArray payload;
    QJsonObject json;     // the payload parsed, when it is a JSON object
    bool isJson = false;
};

StreamPacket decodeStreamPacket(const QByteArray& packet);
// The stream packet type an add-on message id leads to (0x22 for 303), or 0 for an id that sends
// none (a 302 sends its deck code only when it carries one: that is the caller's to judge).
int packetTypeForMessage(int messageId);
// A name for a Hearthstone packet type, such as "deckCode" for 0x21.
QString packetTypeName(quint8 type);
// One JSON line: {"gameId":23,"type":"0x21","name":"deckCode","length":..,"payload":...}.
QByteArray describe(const StreamPacket& packet);

} // namespace PacketCodec
