#pragma once

#include "Link.h"
#include "LogCapture.h"
#include "TestScene.h"
#include "hearthstone/HearthstoneHandler.h"

#include <obs.h>

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTest>

// The "window" settings of captures of the game and of the add-on's own window.
inline const QString GameWindow = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe");
inline const QString AddonWindow = QStringLiteral("Hearthstone Companion:Qt5QWindowIcon:HearthstoneOfficialAddon.exe");
// What the handler logs for a frame that is not JSON: HearthstoneLink::send's fence.
inline const QString InvalidJson = QStringLiteral("HearthstoneMsg is not valid json string");

// Records the allow messages in the same event list as packets and status reports, so that their
// relative order can be checked. (Only while the handler is whole: its own destructor no longer
// reaches this override.)
class RecordingHandler : public HearthstoneHandler {
public:
    using HearthstoneHandler::HearthstoneHandler;

    void sendAllow(bool allowed) override
    {
        if (events)
            events->append(allowed ? QStringLiteral("allow:true") : QStringLiteral("allow:false"));
        HearthstoneHandler::sendAllow(allowed);
    }

    QStringList* events = nullptr;
};

struct Capture {
    obs_source_t* source = nullptr;
    obs_sceneitem_t* item = nullptr;
};

// One handler linked to a loopback add-on, with a real libobs scene as the streamer's scene, and
// its packets, status reports and allow messages recorded in one event list.
class HearthstoneLink : public Link<RecordingHandler> {
public:
    explicit HearthstoneLink(int timeout = 5000) : scene("hearthstone test scene") { timeoutMs = timeout; }

    // The scene goes after the handler (and before the peer and the log).
    ~HearthstoneLink() { handler.reset(); }

    Capture addCapture(bool game, const char* name, float x = 0, float y = 0, float sx = 1, float sy = 1,
                       bool visible = true)
    {
        Capture capture;
        capture.source = game ? scene.gameCapture(name, GameWindow) : scene.windowCapture(name, AddonWindow);
        capture.item = scene.place(capture.source, x, y, sx, sy);
        if (!visible)
            obs_sceneitem_set_visible(capture.item, false);
        return capture;
    }

    bool start(bool living = true)
    {
        scene.makeCurrent();
        if (!open())
            return fail(QStringLiteral("no connection, handshake or first listener pass from the handler"));
        handler->events = &events;
        QObject::connect(handler.get(), &GameDataHandler::sglSendDataStream, [this](quint8* data, int len) {
            const int type = len > 1 ? data[1] : 0;
            events.append(QStringLiteral("packet:0x%1").arg(type, 2, 16, QLatin1Char('0')));
        });
        QObject::connect(handler.get(), &HearthstoneHandler::sglPluginStatusRequest,
                         [this](bool isOpened, const QString& gameType) {
                             statuses.append(qMakePair(isOpened, gameType));
                             events.append(isOpened ? QStringLiteral("status:true") : QStringLiteral("status:false"));
                         });
        if (living)
            handler->onLivingStateChanged(true);
        return true;
    }

    // Writes one frame, then an invalid-JSON frame as a fence: once the fence's warning is logged,
    // everything written before it has been handled.
    bool send(const QByteArray& payload, bool invalid = false)
    {
        expectedInvalid += invalid ? 2 : 1;
        peer.writeFrame(payload);
        peer.writeFrame("fence");
        if (!QTest::qWaitFor([this] { return log.count(QtWarningMsg, InvalidJson) >= expectedInvalid; }, timeoutMs))
            return fail(QStringLiteral("timed out: %1 of %2 invalid-JSON warnings (is the gate open?)")
                            .arg(log.count(QtWarningMsg, InvalidJson))
                            .arg(expectedInvalid));
        if (log.count(QtWarningMsg, InvalidJson) != expectedInvalid)
            return fail(QStringLiteral("%1 invalid-JSON warnings where %2 were expected")
                            .arg(log.count(QtWarningMsg, InvalidJson))
                            .arg(expectedInvalid));
        return true;
    }

    void clearRecords()
    {
        clearPackets();
        events.clear();
        statuses.clear();
    }

    bool fail(const QString& text)
    {
        error = text;
        return false;
    }

    LogCapture log;
    TestScene scene;
    QStringList events;
    QList<QPair<bool, QString>> statuses;
    int expectedInvalid = 0;
    QString error;
};

#define START(rig, ...) QVERIFY2((rig).start(__VA_ARGS__), qPrintable((rig).error))
#define SEND(rig, ...) QVERIFY2((rig).send(__VA_ARGS__), qPrintable((rig).error))
