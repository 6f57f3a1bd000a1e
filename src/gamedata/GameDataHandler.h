#pragma once

#include "gamedata/CaptureCandidates.h"
#include "gamedata/FrameReader.h"
#include "gamedata/ReadTurns.h"
#include "gamedata/TrackedSources.h"
#include "scene/SourceInfo.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QThread>

#include <obs.hpp>

class ObsSourceListener;
class QTcpSocket;
class QTimer;

// The link to one game add-on and everything about it that does not depend on the game: the TCP
// socket and its frames, the scene listener that finds the game's capture item, the living state,
// the gate that tells the add-on whether its data is wanted, the stream-packet envelope and the
// capture geometry. Lives in the module's thread; shares only the listener's rectangle table
// (under the listener's lock) with the listener's thread.
//
// The order of the virtual operations below is fixed; subclasses override them, none is added.
class GameDataHandler : public QObject {
    Q_OBJECT

public:
    // The game window's geometry as the add-on last reported it; subclasses keep a derived record
    // behind the base pointer.
    class GameWindowState {
    public:
        virtual ~GameWindowState() = default;
        bool fullScreen = false;
        int clientWidth = 0;
        int clientHeight = 0;
    };

    explicit GameDataHandler(int port);
    ~GameDataHandler() override;

    // Game types are plain ints; this is the only one there is.
    static constexpr int HearthstoneGameType = 1;

    // The add-on's name for a game type, which names its shared-memory announcement.
    static QString addonName(int gameType);

    virtual void connectToAddon();
    virtual int gameType() const = 0;

public slots:
    virtual void sltSceneItemAdd(const SourceInfo& source);
    virtual void sltSceneItemRemove(const SourceInfo& source);
    virtual void sltScenceItemDesPosChanged(const SourceInfo& source);
    virtual void sltSceneItemNameChanged(const SourceInfo& source);
    virtual void onLivingStateChanged(bool isLiving);
    // The listener's pass `pass` has reported everything: the game's capture is chosen from the
    // captures the scene holds now (the tracked one kept while it shows the game).
    void sltScenePassDone(int pass);

public:
    virtual void connectSocketSignals();
    virtual void sendFrame(const QByteArray& payload);
    virtual void sendAllow(bool allowed);
    virtual void parseData(const char* data, int length);
    virtual int checkFrameHeader(const char* data, int length);
    virtual void handleMessage(const char* payload);
    virtual bool isGameProcess(const QString& executable) const = 0;
    virtual void setCaptureSource(obs_source_t* source);
    virtual void updateAllowed();
    virtual void onAllowedChanged(bool allowed);

    // The executable of the window a source shows, as the scene listener reads it (a capture's own
    // setting or the source's private mark), or "". For a source this handler tracks, "" as well once libobs has destroyed it.
    QString windowExecutable(obs_source_t* source) const { return trackedSources.windowExecutable(source); }
    // The bytes before a stream packet's payload: [game id][type][length u32 LE].
    static constexpr int StreamHeaderSize = 6;
    // Wraps a payload as [game id][type][length u32 LE][payload] and emits it; dropped while
    // gameId or type is 0.
    void sendStreamPacket(quint8 type, const QByteArray& payload);
    // The scene item of `source` as fractions of the canvas; (0,0,1,1) for a null source,
    // (0,0,0,0) for a source the listener does not know.
    QRectF normalizedRect(obs_source_t* source) const;
    // Where the picture of `source`'s capture lands on the canvas, as the listener read it in its
    // last pass: the whole canvas for a null source, an empty rectangle for one it does not know.
    CapturePlacement placementOf(obs_source_t* source) const;
    // A capture item that shows the game: a showing, visible capture of the game's executable.
    bool showsGame(const SourceInfo& source) const;

    bool isAllowed() const { return allowed; }
    bool isLiving() const { return living; }
    obs_source_t* trackedCaptureSource() const { return captureSource; }
    ObsSourceListener* sourceListener() const { return listener; }
    quint16 addonPort() const { return static_cast<quint16>(port); }
    // Whether the link to the add-on was ever up; a handler that never linked opened nothing.
    bool everLinked() const { return everConnected; }
    // Whether frames already read from the socket wait for a later read turn.
    bool holdsReadFrames() const { return readTurns.holdsRest(); }

    // How long a connection attempt may take before it counts as failed.
    static constexpr int ConnectTimeoutMs = 3000;

signals:
    // The link closed, or the connection attempt failed: the owner drops this handler.
    void sglDataDisconnected();
    void sglDataReadyRead();
    void work();
    // The packet is valid only during the emission; the receiver must be in this thread.
    void sglSendDataStream(quint8* data, int len);
    // At the end of a pass: the game's picture lies elsewhere than at the end of the previous one
    // (the tracked capture moved, or another capture took over) and the gate stayed open. At most
    // once a pass.
    void sglCapturePlaceChanged();

private slots:
    void sltDataConnected();
    void sltDataDisconnected();
    void sltDataStateChanged(QAbstractSocket::SocketState state);
    void sltDataError(QAbstractSocket::SocketError err);
    void sltDataReadyRead();
    void sltConnectTimeout();

protected:
    QTcpSocket* socket = nullptr;
    GameWindowState* windowState = nullptr; // owned; released by the subclass's destructor
    int port = 0;
    FrameReader frameReader;
    quint8 gameId = 0;
    bool debug = false;
    bool allowed = false;
    QThread listenerThread;
    bool living = false;
    ObsSourceListener* listener = nullptr; // lives in listenerThread, deleted when it finishes
    // Non-owning: an identity and an argument for libobs queries while the item is in the scene.
    obs_source_t* captureSource = nullptr;

    // Tracked sources arrive as plain handles in queued notifications and may be destroyed before
    // the listener reports their removal. A subclass that keeps such a handle registers it here;
    // the handler then holds a weak reference taken while the scene held the source, and never
    // touches the handle once that reference no longer resolves.
    void trackSource(obs_source_t* source);
    void untrackSource(obs_source_t* source) { trackedSources.untrack(source); }

private:
    void createSourceListener();
    // Tracks `source`, a capture that shows the game, as the game's capture, and says so (as a
    // name change when the pass reported it `renamed`).
    void adoptCaptureSource(const SourceInfo& source, bool renamed);
    // How strongly a capture of the game claims to be what the stream shows; the higher wins.
    static int claimOf(const SourceInfo& source);
    // Names the capture now followed (or none) in the log.
    void logFollowedCapture() const;
    void endLink();
    // Reads the socket and delivers its frames, in order: within one turn's time when `budgeted`
    // (the rest follows from readTimer), or everything buffered.
    void readFrames(bool budgeted);
    void deliverFrames(const char* data, int length);
    // Says once per link that a frame announced more than a frame may have and was dropped.
    void warnOversizedFrame(const char* header);

    QTimer* connectTimer = nullptr;
    bool oversizedFrameWarned = false;
    ReadTurns readTurns;
    QTimer* readTimer = nullptr; // the next read turn
    QByteArray packetBuffer; // reused for every stream packet
    // Whether each tracked source (captureSource, a subclass's) still exists: a source removed from
    // the scene may be destroyed before the listener reports its removal, and must not be asked
    // for its settings then.
    TrackedSources trackedSources;
    CaptureCandidates candidates;
    // The pass under way reported the tracked capture removed, or no longer showing the game.
    bool trackedGone = false;
    bool emittingPacket = false; // packetBuffer is in use by an emission
    bool everConnected = false;
    bool linkEnded = false;      // sglDataDisconnected was emitted
};
