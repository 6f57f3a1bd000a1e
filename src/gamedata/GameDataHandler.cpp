#include "gamedata/GameDataHandler.h"

#include "json/JsonHelper.h"
#include "scene/ObsSourceListener.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QMetaType>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <obs.hpp>

#include <cstring>

GameDataHandler::GameDataHandler(int port)
    : QObject(nullptr), socket(new QTcpSocket(this)), port(port), readTurns(socket)
{
    // Registered before the listener exists: its notifications cross threads by copy.
    qRegisterMetaType<SourceInfo>("SourceInfo");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");

    // The next read turn: a zero timer, not a posted event, so that under a flood the turns come
    // among the thread's timers instead of ahead of them.
    readTimer = new QTimer(this);
    readTimer->setSingleShot(true);
    readTimer->setInterval(0);
    connect(readTimer, &QTimer::timeout, this, [this] { readFrames(true); });

    connectTimer = new QTimer(this);
    connectTimer->setSingleShot(true);
    connect(connectTimer, &QTimer::timeout, this, &GameDataHandler::sltConnectTimeout);

    createSourceListener();
}

GameDataHandler::~GameDataHandler()
{
    connectTimer->stop();
    readTimer->stop();
    // Frames written during teardown (the closing allow message) are still in the socket's
    // buffer, which dies with the socket: hand them to the system now, without waiting.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->flush();
    // The socket dies with QObject's child cleanup, after this class is gone; its last
    // notifications must not reach our slots then.
    disconnect(socket, nullptr, this, nullptr);

    listener->requestStop();
    listenerThread.quit();
    listenerThread.wait();

    delete windowState;
    windowState = nullptr;
}

QString GameDataHandler::addonName(int gameType)
{
    return gameType == HearthstoneGameType ? QStringLiteral("hsoa-zorva") : QString();
}

void GameDataHandler::createSourceListener()
{
    listener = new ObsSourceListener();
    listener->moveToThread(&listenerThread);
    connect(&listenerThread, &QThread::finished, listener, &QObject::deleteLater);

    connect(listener, SIGNAL(sceneItemRemove(const SourceInfo&)), this, SLOT(sltSceneItemRemove(const SourceInfo&)));
    connect(listener, SIGNAL(sceneItemAdd(const SourceInfo&)), this, SLOT(sltSceneItemAdd(const SourceInfo&)));
    connect(listener, SIGNAL(scenceItemDesPosChanged(const SourceInfo&)), this,
            SLOT(sltScenceItemDesPosChanged(const SourceInfo&)));
    connect(listener, SIGNAL(sceneItemNameChanged(const SourceInfo&)), this,
            SLOT(sltSceneItemNameChanged(const SourceInfo&)));
    // Queued behind the pass's notifications, so it arrives once they are all handled.
    connect(listener, &ObsSourceListener::scenePassDone, this, &GameDataHandler::sltScenePassDone);

    connect(this, &GameDataHandler::work, listener, &ObsSourceListener::doWork);
    listenerThread.start(QThread::InheritPriority);
}

void GameDataHandler::connectToAddon()
{
    connectSocketSignals();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port), QIODevice::ReadWrite);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A refused attempt reports an error, but one that hangs reports nothing.
    connectTimer->start(ConnectTimeoutMs);
}

void GameDataHandler::connectSocketSignals()
{
    connect(socket, &QTcpSocket::connected, this, &GameDataHandler::sltDataConnected, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::disconnected, this, &GameDataHandler::sltDataDisconnected);
    connect(socket, &QTcpSocket::stateChanged, this, &GameDataHandler::sltDataStateChanged);
    connect(socket, SIGNAL(error(QAbstractSocket::SocketError)), this, SLOT(sltDataError(QAbstractSocket::SocketError)));
    connect(socket, &QTcpSocket::readyRead, this, &GameDataHandler::sltDataReadyRead);
}

void GameDataHandler::sltSceneItemAdd(const SourceInfo& source)
{
    if (!source.isCapture())
        return;
    // Judged at the end of the pass, with everything else the pass reports.
    candidates.update(source, CaptureCandidates::Added);
}

void GameDataHandler::sltSceneItemRemove(const SourceInfo& source)
{
    if (!source.isCapture())
        return;
    candidates.remove(source);
    // A record without a source must not pass for the tracked one while none is tracked.
    if (captureSource && source.source == captureSource) {
        qInfo().noquote() << QStringLiteral("hearthStone remove");
        trackedGone = true;
    }
}

void GameDataHandler::sltScenceItemDesPosChanged(const SourceInfo& source)
{
    // A move changes nothing about what the gate sees; the end of the pass tells whether the
    // tracked capture's picture lies elsewhere now.
    candidates.update(source, CaptureCandidates::Moved);
}

void GameDataHandler::sltSceneItemNameChanged(const SourceInfo& source)
{
    // A tracked source that is no longer a capture at all (its mark was taken off) is let go below.
    const bool tracked = captureSource && source.source == captureSource;
    if (!source.isCapture() && !tracked)
        return;
    candidates.update(source, CaptureCandidates::Renamed);
    // Hidden, or pointed at another window: the stream no longer shows the game through it.
    if (tracked && !showsGame(source)) {
        const QString text = QStringLiteral("hearthStone no longer shown, name is %1, name2 is %2")
                                 .arg(source.executable, source.name);
        qInfo().noquote() << text;
        trackedGone = true;
    }
}

void GameDataHandler::sltScenePassDone(int pass)
{
    // Decided once the whole pass is in: one capture hidden and another shown in the same scene
    // change, in whichever order the scene lists them, is a takeover and never a closed gate; a
    // capture that the same pass removes is never taken.
    // The tracked capture is given up for what the pass reported of it (its removal, or a record
    // that no longer shows the game), or for a capture of the game with a stronger claim; among
    // equal claims the one met first stays.
    const SourceInfo* tracked = candidates.record(captureSource);
    const bool kept = captureSource && !trackedGone && (!tracked || showsGame(*tracked));
    trackedGone = false;
    const SourceInfo* best =
        candidates.best([this](const SourceInfo& candidate) { return showsGame(candidate) ? claimOf(candidate) : -1; });
    if (kept && (!tracked || !best || claimOf(*best) <= claimOf(*tracked))) {
        if (allowed && candidates.movedIn(captureSource, pass))
            emit sglCapturePlaceChanged();
        return;
    }
    obs_source_t* previous = captureSource;
    if (!best) {
        if (previous)
            setCaptureSource(nullptr);
        return;
    }
    adoptCaptureSource(*best, candidates.renamedIn(best->source, pass));
    // Another capture took over with the gate open (a scene switch, a stronger claim): its picture
    // lies elsewhere.
    if (previous && allowed)
        emit sglCapturePlaceChanged();
}

int GameDataHandler::claimOf(const SourceInfo& source)
{
    // The streamer's own word first: a source marked as the game's capture beats every capture
    // not marked. Then a capture that draws something beats one of no size (0x0, as a window
    // capture stays without a GPU), whose cards would all land at 0.
    const bool drawn = source.placement.pictureWidth > 0 && source.placement.pictureHeight > 0;
    return (source.marked ? 2 : 0) + (drawn ? 1 : 0);
}

bool GameDataHandler::showsGame(const SourceInfo& source) const
{
    return source.isCapture() && isGameProcess(source.executable) && source.showing && source.visible;
}

void GameDataHandler::adoptCaptureSource(const SourceInfo& source, bool renamed)
{
    const QString text = (renamed ? QStringLiteral("hearthStone name changed, name is %1, name2 is %2")
                                  : QStringLiteral("Hearthstone is added, name is %1, name2 is %2"))
                             .arg(source.executable, source.name);
    qInfo().noquote() << text;
    setCaptureSource(source.source);
}

void GameDataHandler::onLivingStateChanged(bool isLiving)
{
    living = isLiving;
    updateAllowed();
}

void GameDataHandler::sendFrame(const QByteArray& payload)
{
    if (payload.size() > FrameReader::MaxEncodedPayload) {
        const QString text = QStringLiteral("sendFrame: payload of %1 bytes does not fit a frame, not sent").arg(payload.size());
        qWarning().noquote() << text;
        return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;

    const QByteArray frame = FrameReader::encode(payload);
    socket->write(frame);
}

void GameDataHandler::sendAllow(bool allowed)
{
    QJsonObject message;
    message.insert(QStringLiteral("type"), 1);
    message.insert(QStringLiteral("allow"), allowed);
    sendFrame(JsonHelper::jsonObjectToUtf8(message));
}

void GameDataHandler::parseData(const char* data, int length)
{
    if (!data || length <= 0)
        return;
    if (readTurns.holdsRest()) {
        // Frames of an earlier read still wait for their turn; these bytes go after them.
        readTurns.keep(data, length);
        return;
    }
    deliverFrames(data, length);
}

void GameDataHandler::deliverFrames(const char* data, int length)
{
    // Frames are cut out even while the gate is closed, so that the reader stays in step with the
    // stream; the gate only decides whether a completed frame is delivered.
    const int taken = frameReader.feed(
        data, length,
        [this](const char* header, int size) {
            const int announced = checkFrameHeader(header, size);
            if (announced < 0)
                warnOversizedFrame(header);
            return announced;
        },
        [this](const char* payload, int) {
            if (living && captureSource)
                handleMessage(payload);
            return !readTurns.turnOver();
        });
    if (taken < length)
        readTurns.keep(data + taken, length - taken);
}

void GameDataHandler::warnOversizedFrame(const char* header)
{
    // Only a header with the magic whose length field reads as negative: 0x8000 or more.
    const auto byte = [header](int i) { return static_cast<unsigned char>(header[i]); };
    if (oversizedFrameWarned || byte(0) != FrameReader::MagicByte || byte(1) != FrameReader::MagicByte || byte(3) < 0x80)
        return;
    // A handler serves one link: once per link, so that a flood of such frames cannot fill the log.
    oversizedFrameWarned = true;
    const int announced = byte(2) | (byte(3) << 8);
    const QString text = QStringLiteral("GameDataHandler::parseData frame of %1 bytes dropped with the rest of its read: "
                                        "a frame is at most %2 bytes (%3 bytes of JSON); said once per link")
                             .arg(announced)
                             .arg(FrameReader::MaxFrameSize)
                             .arg(FrameReader::MaxFrameSize - FrameReader::HeaderSize - 1);
    qWarning().noquote() << text;
}

int GameDataHandler::checkFrameHeader(const char* data, int length)
{
    return FrameReader::checkHeader(data, length);
}

void GameDataHandler::handleMessage(const char* payload)
{
    Q_UNUSED(payload);
}

void GameDataHandler::setCaptureSource(obs_source_t* source)
{
    const bool changed = source != captureSource;
    if (changed) {
        untrackSource(captureSource);
        trackSource(source);
        trackedGone = false;
    }
    captureSource = source;
    if (changed)
        logFollowedCapture();
    updateAllowed();
}

void GameDataHandler::logFollowedCapture() const
{
    // A line of its own for the host (the plug-in's dock reads it): the name is everything between
    // the first and the last double quote, as it stands.
    if (!captureSource) {
        qInfo().noquote() << QStringLiteral("GameDataHandler::capture followed: none");
        return;
    }
    const SourceInfo* known = candidates.record(captureSource);
    const QString text = QStringLiteral("GameDataHandler::capture followed: \"%1\"").arg(known ? known->name : QString());
    qInfo().noquote() << text;
}

void GameDataHandler::updateAllowed()
{
    const bool value = captureSource != nullptr && living;
    if (value == allowed)
        return;
    allowed = value;
    onAllowedChanged(value);
}

void GameDataHandler::onAllowedChanged(bool allowed)
{
    sendAllow(allowed);
}

void GameDataHandler::trackSource(obs_source_t* source)
{
    // From the listener, never from the handle: the source may already be gone, and then the
    // reference is null (or the listener no longer knows it) and every later read gives "".
    if (source)
        trackedSources.track(source, listener->weakSource(source));
}

void GameDataHandler::sendStreamPacket(quint8 type, const QByteArray& payload)
{
    if (gameId == 0 || type == 0)
        return;

    // A receiver may send another packet while this one is being emitted; the shared buffer must
    // stay untouched until the outer emission returns.
    QByteArray nested;
    QByteArray& buffer = emittingPacket ? nested : packetBuffer;

    const int length = payload.size();
    const int total = length + StreamHeaderSize;
    buffer.resize(total); // shrinking keeps the capacity, so the buffer only ever grows
    char* bytes = buffer.data();
    bytes[0] = static_cast<char>(gameId);
    bytes[1] = static_cast<char>(type);
    const quint32 size = static_cast<quint32>(length);
    bytes[2] = static_cast<char>(size & 0xFF);
    bytes[3] = static_cast<char>((size >> 8) & 0xFF);
    bytes[4] = static_cast<char>((size >> 16) & 0xFF);
    bytes[5] = static_cast<char>((size >> 24) & 0xFF);
    if (length > 0)
        memcpy(bytes + StreamHeaderSize, payload.constData(), static_cast<size_t>(length));

    const bool outer = !emittingPacket;
    emittingPacket = true;
    emit sglSendDataStream(reinterpret_cast<quint8*>(bytes), total);
    if (outer)
        emittingPacket = false;
}

QRectF GameDataHandler::normalizedRect(obs_source_t* source) const
{
    return placementOf(source).fraction();
}

CapturePlacement GameDataHandler::placementOf(obs_source_t* source) const
{
    if (!source)
        return CapturePlacement::whole();
    // The canvas size comes with the placement, read once in the listener's pass; a source the
    // listener does not know keeps the empty rectangle.
    CapturePlacement placement;
    listener->getPlacement(placement, source);
    return placement;
}

void GameDataHandler::sltDataConnected()
{
    connectTimer->stop();
    if (linkEnded)
        return;
    everConnected = true;

    debug = false;
    QJsonObject handshake;
    handshake.insert(QStringLiteral("type"), 0);
    handshake.insert(QStringLiteral("name"), QStringLiteral("zorva_tool_client"));
    handshake.insert(QStringLiteral("debug"), debug);
    sendFrame(JsonHelper::jsonObjectToUtf8(handshake));
    emit work();
}

void GameDataHandler::sltDataDisconnected()
{
    // What the add-on wrote before it went is still buffered here: it is delivered before the end
    // of the link is reported. At most one read buffer's worth.
    readFrames(false);
    endLink();
}

void GameDataHandler::sltDataStateChanged(QAbstractSocket::SocketState state)
{
    Q_UNUSED(state);
}

void GameDataHandler::sltDataError(QAbstractSocket::SocketError err)
{
    const QString text = QStringLiteral("sltDataError: %1").arg(static_cast<int>(err));
    qInfo().noquote() << text;
    // Once connected, the end of the link comes as a disconnect; a failed attempt brings none.
    if (!everConnected && socket->state() != QAbstractSocket::ConnectedState)
        endLink();
}

void GameDataHandler::sltDataReadyRead()
{
    // A pending continuation reads whatever arrived meanwhile, after what it already holds.
    if (!readTimer->isActive())
        readFrames(true);
}

void GameDataHandler::readFrames(bool budgeted)
{
    const bool left = readTurns.run(
        budgeted, [this](const char* data, int length) { deliverFrames(data, length); },
        [this](const char* data, int length) { parseData(data, length); });
    // Out of time with frames or bytes left: they are next, after the events now waiting.
    if (left)
        readTimer->start();
}

void GameDataHandler::sltConnectTimeout()
{
    if (linkEnded || socket->state() == QAbstractSocket::ConnectedState)
        return;
    const QString text = QStringLiteral("sltDataError: %1").arg(static_cast<int>(QAbstractSocket::SocketTimeoutError));
    qInfo().noquote() << text;
    socket->abort();
    endLink();
}

void GameDataHandler::endLink()
{
    if (linkEnded)
        return;
    linkEnded = true;
    connectTimer->stop();
    emit sglDataDisconnected();
}
