/*
 * Serves one module connection over loopback TCP and feeds it JSON messages in PacketCodec frames,
 * either from a recorded game or as a steady flood of generated boards. Received bytes gather in a
 * buffer, are cut into frames and parsed; an allow message starts or stops one of two timers, and
 * options.rate decides which. The replay timer is re-armed after each message with the next one's
 * delay, while the flood timer ticks steadily and sends as many boards as the elapsed time calls
 * for. Both paths end in the same send routine, and nothing goes out until the module has allowed
 * it.
 */
#include "AddonServer.h"

#include "PacketCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

namespace {

void say(const QString& text)
{
    std::printf("ghm-addon-sim: %s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

// Past this many unsent bytes the module is not keeping up; a flood tick then waits rather than
// grow the socket's buffer without bound.
constexpr qint64 FloodBacklogLimit = 4 << 20;
constexpr int FloodTickMs = 10;

QJsonObject gameWindow()
{
    return QJsonObject {{"fullScreen", false}, {"clientWidth", 1920}, {"clientHeight", 1080},
                        {"screenWidth", 1920}, {"screenHeight", 1080}};
}

QJsonObject minion(int cardId, bool golden, int position, int x, int y)
{
    return QJsonObject {{"cardId", cardId}, {"golden", golden}, {"position", position},
                        {"rect", QJsonObject {{"x", x}, {"y", y}, {"w", 124}, {"h", 166}}}};
}

QJsonObject envelope(int msg, int tms, const QJsonObject& data)
{
    return QJsonObject {{"msg", msg}, {"tms", tms}, {"dat", data}};
}

// The board a flood repeats: a mid-game shop-phase board, three minions a side.
QJsonObject floodBoard(int tms)
{
    // Cards stand 140 apart and are 124 wide, so the middle one is centred in the 1920 wide
    // window: 898 + 62 = 960.
    QJsonArray friendly {minion(60558, false, 0, 758, 560), minion(59660, true, 1, 898, 560),
                         minion(61060, false, 2, 1038, 560)};
    QJsonArray opponent {minion(62230, false, 0, 758, 330), minion(60040, false, 1, 898, 330),
                         minion(63614, true, 2, 1038, 330)};
    // floodTick raises tms by one a board, so the turn cycles through 0 to 16 and two successive
    // boards always differ.
    QJsonObject data {{"gameWindow", gameWindow()}, {"friendlyMinion", friendly}, {"opponentMinion", opponent},
                      {"turn", tms % 17}};
    return envelope(202, tms, data);
}

} // namespace

AddonServer::AddonServer(const Options& options, QObject* parent) : QObject(parent), options(options)
{
    connect(&server, &QTcpServer::newConnection, this, &AddonServer::onNewConnection);
    replayTimer.setSingleShot(true);
    connect(&replayTimer, &QTimer::timeout, this, &AddonServer::replayNext);
    floodTimer.setInterval(FloodTickMs);
    connect(&floodTimer, &QTimer::timeout, this, &AddonServer::floodTick);
    // Overwrites an index left by an earlier run before any module connects.
    writeStep(-1);
}

AddonServer::~AddonServer()
{
    // The accepted socket is the server's child; closing it here, with our handlers detached,
    // keeps its last disconnected signal from reaching a half-destroyed server.
    if (client) {
        client->disconnect(this);
        client->abort();
        delete client;
    }
}

bool AddonServer::listen(quint16 port, QString* error)
{
    if (server.listen(QHostAddress::LocalHost, port))
        return true;
    *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString());
    return false;
}

void AddonServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the queue is emptied. A refused socket
    // never gets our handlers, so its closing cannot run onDisconnected and end the link being
    // served.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (client) {
            // The real add-on serves one module at a time.
            say(QStringLiteral("refused a second connection"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        client = socket;
        pending.clear();
        allowed = false;
        // A new link is a new handler on the module's side: the recorded game starts over.
        cursor = 0;
        writeStep(-1);
        floodIntroSent = false;
        connect(socket, &QTcpSocket::readyRead, this, &AddonServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &AddonServer::onDisconnected);
        say(QStringLiteral("connected from %1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()));
    }
}

void AddonServer::onDisconnected()
{
    say(QStringLiteral("connection closed"));
    // Stops whichever timer is running while the link goes down. The socket is released with
    // deleteLater because this slot runs inside that socket's own signal.
    setAllowed(false);
    if (client)
        client->deleteLater();
    client = nullptr;
}

void AddonServer::onReadyRead()
{
    // TCP keeps no message borders: a read may end inside a frame or hold several, so bytes are
    // collected across calls before frames are taken out.
    pending.append(client->readAll());
    bool bad = false;
    const QList<QByteArray> payloads = PacketCodec::takeFrames(pending, &bad);
    for (const QByteArray& payload : payloads)
        onPayload(payload);
    if (bad)
        say(QStringLiteral("bad frame header from the module; received bytes dropped"));
}

void AddonServer::onPayload(const QByteArray& payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    const QJsonObject object = document.object();
    const QString text = QString::fromUtf8(payload);
    if (!document.isObject()) {
        say(QStringLiteral("unreadable message: %1").arg(text));
        return;
    }
    // A missing or non-numeric type becomes -1 and is logged as unexpected.
    switch (object.value("type").toInt(-1)) {
    case 0:
        say(QStringLiteral("handshake: %1").arg(text));
        break;
    case 1:
        say(QStringLiteral("allow: %1").arg(text));
        setAllowed(object.value("allow").toBool(false));
        break;
    default:
        say(QStringLiteral("unexpected message: %1").arg(text));
        break;
    }
}

void AddonServer::setAllowed(bool value)
{
    // A repeated allow must change nothing, or it would restart the running delay or the flood's
    // clock.
    if (allowed == value)
        return;
    allowed = value;
    if (!allowed) {
        // The current message waits out its whole delay again once the data is wanted back.
        replayTimer.stop();
        floodTimer.stop();
        return;
    }
    if (options.rate > 0) {
        // Clock and count restart together, so the time spent paused is not owed as a burst on
        // resuming.
        floodClock.start();
        floodSentSinceResume = 0;
        floodTimer.start();
    } else {
        scheduleNext();
    }
}

void AddonServer::scheduleNext()
{
    // After a finished replay the cursor stays at the end, so a later allow sends nothing until a
    // new connection rewinds it.
    if (!allowed || cursor >= options.sample.size())
        return;
    replayTimer.start(options.sample.at(cursor).delayMs);
}

void AddonServer::replayNext()
{
    if (!allowed || !client)
        return;
    QJsonObject message = options.sample.at(cursor).message;
    if (tmsOffset != 0 && message.value("tms").isDouble())
        message.insert("tms", message.value("tms").toInt() + tmsOffset);
    sendMessage(message);
    writeStep(cursor);
    ++cursor;
    if (cursor < options.sample.size()) {
        scheduleNext();
        return;
    }
    if (options.loop) {
        const int first = options.sample.first().message.value("tms").toInt();
        const int last = options.sample.last().message.value("tms").toInt();
        // Puts the next pass 1000 after the end of this one: with recorded times 5000 to 65000 the
        // offset grows by 61000, and the second pass opens at 66000.
        tmsOffset += (last - first) + 1000;
        cursor = 0;
        say(QStringLiteral("replay finished, starting over"));
        scheduleNext();
        return;
    }
    say(QStringLiteral("replay finished"));
    emit replayFinished();
}

void AddonServer::floodTick()
{
    if (!allowed || !client)
        return;
    if (!floodIntroSent) {
        sendMessage(envelope(100, floodTms, QJsonObject {{"gameWindow", gameWindow()}}));
        sendMessage(envelope(200, floodTms, QJsonObject {{"gameWindow", gameWindow()}}));
        floodIntroSent = true;
    }
    // Working from the total elapsed time evens out late ticks and low rates: at 50 a second the
    // target is 0 after 10 ms and 1 after 20 ms.
    const qint64 target = floodClock.elapsed() * options.rate / 1000;
    while (floodSentSinceResume < target) {
        if (client->bytesToWrite() > FloodBacklogLimit) {
            // Skip what the module could not take rather than send it later in one burst.
            floodSentSinceResume = target;
            break;
        }
        sendMessage(floodBoard(++floodTms));
        ++floodSentSinceResume;
    }
}

void AddonServer::sendMessage(const QJsonObject& message)
{
    if (!client)
        return;
    const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
    client->write(PacketCodec::frame(payload));
    // Counts messages handed to the socket's buffer, which may not have left it yet.
    ++sent;
    if (options.verbose)
        say(QStringLiteral("sent: %1").arg(QString::fromUtf8(payload)));
}

void AddonServer::writeStep(int step)
{
    if (options.stepFile.isEmpty())
        return;
    // Replaced whole (written beside it, then renamed): a reader never sees half a number.
    QSaveFile file(options.stepFile);
    // The three stages short-circuit, and only commit replaces the old file, so a failed open or
    // write leaves the previous number in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(step) + '\n') < 0 || !file.commit())
        say(QStringLiteral("cannot write the picture step to %1: %2").arg(options.stepFile, file.errorString()));
}
