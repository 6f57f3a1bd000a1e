// Writes, as hex lines, every stream packet a HearthstoneHandler (gate open, real libobs scene)
// sends for the recorded sample game, the benchmarks' messages and a set of awkward ones. Two
// builds whose dumps are equal put the same bytes on the wire; scripts/bench.sh does not run it,
// it is the check to run before and after a change of the message path:
// libobs logs to stdout as well, so only the hex lines are compared:
//   packetdump samples/hearthstone-game.jsonl | grep -E "^[0-9a-f]+$" > before.txt
//   (change, rebuild, the same into after.txt)   cmp before.txt after.txt
// With --messages first, it writes the messages themselves, one a line, instead (the fuzz
// target's seeds are made from them).
#include "AddonPeer.h"
#include "BenchSupport.h"
#include "SampleGame.h"
#include "hearthstone/HearthstoneHandler.h"
#include "platform/TickClock.h"
#include "scene/ObsSourceListener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

uint32_t fakeTick = 0;
uint32_t fakeClock()
{
    return fakeTick += 60; // every other deck code falls inside the rate limit
}

QList<QByteArray> sampleMessages(const char* path)
{
    QList<QByteArray> texts;
    for (const SampleMessage& entry : SampleGame::load(QString::fromLocal8Bit(path), nullptr))
        texts.append(QJsonDocument(entry.message).toJson(QJsonDocument::Compact));
    return texts;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool messagesOnly = argc > 1 && qstrcmp(argv[1], "--messages") == 0;
    if (messagesOnly) {
        --argc;
        ++argv;
    }
    BenchSupport::startObs();
    int status = 0;
    {
        BenchSupport::GameScene scene;
        TickClock::setSource(&fakeClock);
        // Linked to a loopback add-on, as in a real run: a handler that never linked ends without
        // closing packets, and those belong in the dump.
        AddonPeer peer;
        if (!peer.listen()) {
            fprintf(stderr, "packetdump: the add-on peer could not listen\n");
            return 2;
        }
        HearthstoneHandler handler(peer.port());
        handler.sourceListener()->setPollInterval(3600000);
        handler.connectToAddon();
        QElapsedTimer waited;
        waited.start();
        while (!(handler.everLinked() && handler.sourceListener()->passCount() >= 1) && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!handler.everLinked()) {
            fprintf(stderr, "packetdump: the handler did not link to the add-on peer\n");
            return 2;
        }
        // The listener's first pass reported from its thread; its notifications are queued here.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        BenchSupport::openGate(handler);
        QObject::connect(&handler, &GameDataHandler::sglSendDataStream, [](quint8* data, int len) {
            printf("%s\n", QByteArray(reinterpret_cast<const char*>(data), len).toHex().constData());
        });

        QList<QByteArray> texts = argc > 1 ? sampleMessages(argv[1]) : QList<QByteArray>();
        if (argc > 1 && texts.isEmpty()) {
            fprintf(stderr, "packetdump: no messages in %s\n", argv[1]);
            status = 1;
        }
        const int tms = 5000000; // after the sample's time stamps
        texts << BenchSupport::window100(tms) << BenchSupport::board202(tms, 7) << BenchSupport::board202(tms, 0, 3)
              << BenchSupport::deck302(tms) << BenchSupport::board303(tms, 7) << BenchSupport::hand306(tms, 10);
        // Awkward shapes: missing and mistyped members, non-object elements, "showing" cards,
        // unknown members, a zero client size, a single-card member given as an array.
        const int t = tms + 1;
        const QByteArray odd[] = {
            "{\"msg\":202,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"gameWindow\":{\"clientWidth\":1280,\"clientHeight\":720,"
            "\"screenWidth\":1000},\"friendlyMinion\":[1,\"x\",null,{\"cardId\":7,\"showing\":false,\"rect\":{}},"
            "{\"cardId\":8},{\"cardId\":\"9\",\"golden\":1,\"rect\":{\"x\":1.5,\"y\":-3,\"w\":1e3}},{\"rect\":{\"x\":10}},"
            "{\"cardId\":12,\"golden\":true,\"extra\":{\"a\":[1,2]},\"rect\":{\"x\":100,\"y\":100,\"w\":50,\"h\":50,\"z\":\"k\"}}],"
            "\"opponentMinion\":{\"cardId\":1},\"note\":\"\\u00e9\\\"\\n\\t\\u0001 \xe2\x82\xac\"}}",
            "{\"msg\":303,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"friendlyMinion\":[{\"card\":5,\"rect\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4}},"
            "{\"rect\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4}}],\"opponentMinion\":[]}}",
            "{\"msg\":304,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"gameWindow\":{\"clientWidth\":1920,\"clientHeight\":1080,"
            "\"screenWidth\":1920,\"screenHeight\":1080},\"friendlyPower\":{\"card\":\"HERO_01bp\",\"rect\":{\"x\":1000,\"y\":800,\"w\":100,\"h\":100}},"
            "\"opponentPower\":[{\"card\":\"x\"}]}}",
            "{\"msg\":305,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"friendlyWeapon\":{\"card\":\"W\",\"rect\":5},"
            "\"opponentWeapon\":{\"card\":\"V\",\"rect\":{\"x\":-100,\"y\":2000000000,\"w\":0,\"h\":-1}}}}",
            "{\"msg\":306,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"gameWindow\":{\"clientWidth\":0,\"clientHeight\":0},"
            "\"friendlyHand\":[{\"card\":\"A\",\"rect\":{\"x\":1,\"y\":1,\"w\":1,\"h\":1}}]}}",
            "{\"msg\":300,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"gameWindow\":{\"clientWidth\":5},\"turn\":1,\"b\":[true,false,null]}}",
            "{\"msg\":202,\"tms\":" + QByteArray::number(t) + "}",
            "{\"msg\":202,\"tms\":" + QByteArray::number(t) + ",\"dat\":[]}",
            "[1,2]",
            "{\"msg\":201,\"tms\":" + QByteArray::number(t) + ",\"dat\":{}}",
            "{\"msg\":303,\"tms\":" + QByteArray::number(t) + ",\"dat\":{\"friendlyMinion\":[{\"card\":\"Q\",\"rect\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4}}]}}",
        };
        for (const QByteArray& text : odd)
            texts << text;
        for (const QByteArray& text : texts) {
            if (messagesOnly) {
                printf("message %s\n", text.constData());
                continue;
            }
            const QByteArray frame = BenchSupport::frame(text);
            handler.parseData(frame.constData(), frame.size());
        }
        TickClock::setSource(nullptr);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return BenchSupport::stopObs() ? status : 3;
}
