/*
 * Moves the recorded game's picture along with the packets the module pushes and writes canvas
 * frames to match. showRecordedGame loads the messages into the capture; onPacket then hands each
 * packet to follow, which picks the step, shows it and only then captures. The step carries over,
 * so a search starts from the message shown last.
 */
#include "FrameFollower.h"

#include "GamePicture.h"
#include "GamePictureSource.h"
#include "PacketMonitor.h"
#include "SampleGame.h"

#include <cstdio>

bool FrameFollower::showRecordedGame(obs_source_t* gameCapture, const QString& samplePath, int width, int height,
                                     QString* error)
{
    QList<SampleMessage> sample = SampleGame::load(samplePath, error);
    if (sample.isEmpty())
        return false;
    // The same change of window size the add-on makes when told to report another one; for the
    // recorded size itself it changes nothing.
    SampleGame::fitWindow(sample, width, height);
    QList<QJsonObject> messages;
    for (const SampleMessage& message : sample)
        messages.append(message.message);
    return GamePictureSource::setMessages(gameCapture, messages, samplePath.toUtf8().constData());
}

void FrameFollower::onPacket(const QByteArray& packet, void* context)
{
    static_cast<FrameFollower*>(context)->follow(packet);
}

void FrameFollower::follow(const QByteArray& packet)
{
    PacketMonitor::onPacket(packet, monitor);
    ++packets;
    // The type is the second byte, so a shorter packet has none. Such packets still count, as do
    // those after a failed frame.
    if (packet.size() < 2 || failed)
        return;
    const auto type = quint8(packet.at(1));
    // An unseen type yields an empty array, which no packet reaching this line equals, so its
    // first packet is new.
    const bool repeated = lastOfType.value(type) == packet;
    lastOfType.insert(type, packet);
    if (PacketMonitor::isGamePacket(type) && !repeated) {
        const int next = GamePictureSource::stepFor(gameCapture, type, step);
        if (next >= 0) {
            step = next;
            GamePictureSource::setStep(gameCapture, step);
        }
    }
    const QJsonObject tags {
        {QStringLiteral("type"), QStringLiteral("0x%1").arg(type, 2, 16, QLatin1Char('0'))},
        {QStringLiteral("picture"), GamePictureSource::currentPicture(gameCapture)},
        {QStringLiteral("markedColour"), QStringLiteral("#%1").arg(GamePicture::MarkedColour, 6, 16, QLatin1Char('0'))},
    };
    QString error;
    const bool written = capture.capture(packets, tags, &error);
    // Runs after a failed capture too, since waiting for the frame held up this thread either way.
    monitor->restartEndWatch();
    if (!written) {
        // One message is enough; the run goes on without frames.
        std::fprintf(stderr, "ghm-sim-host: %s; no further frames\n", qUtf8Printable(error));
        failed = true;
    }
}
