/*
 * Drives ObsSourceListener by hand, one runPass() at a time, over small scenes of libobs sources,
 * and checks which signals come out and what their SourceInfo records hold. A typical test builds
 * a TestScene, makes it current, runs a pass to fill the listener's table, attaches Spies or a
 * Sequence, changes something and runs another pass. A later pass reports differences against that
 * table, so a helper attached after the first pass does not see the initial adds. getSourceRect()
 * answers from what the passes stored and is compared with the signalled records. One test instead
 * runs doWork() on a separate thread and receives the records through queued connections.
 */
#include "ItemLayout.h"
#include "LogCapture.h"
#include "ObsFixture.h"
#include "ObsTestMain.h"
#include "TestScene.h"

#include "scene/GameCaptureMark.h"
#include "scene/ObsSourceListener.h"
#include "scene/WindowIdentity.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

// The four notifications of one listener, each spied on its own.
struct Spies {
    // The spies are filled while runPass() is still running, so in tests that call it directly the
    // counts are complete as soon as it returns and no event loop has to be spun.
    explicit Spies(ObsSourceListener* listener)
        : add(listener, &ObsSourceListener::sceneItemAdd)
        , remove(listener, &ObsSourceListener::sceneItemRemove)
        , name(listener, &ObsSourceListener::sceneItemNameChanged)
        , pos(listener, &ObsSourceListener::scenceItemDesPosChanged)
    {
    }
    // Comparing this sum with the count of one signal shows in a single check that the other three
    // stayed quiet.
    int total() const { return add.count() + remove.count() + name.count() + pos.count(); }
    void clear()
    {
        // Clearing drops the recorded emissions but keeps the connections, so the next pass is
        // counted from zero.
        add.clear();
        remove.clear();
        name.clear();
        pos.clear();
    }
    // The index must be below the spy's count, which is why the tests compare the count first: a
    // failing QCOMPARE returns before an out-of-range access can happen. The inner at(0) is the
    // signal's first argument, the SourceInfo.
    static SourceInfo at(const QSignalSpy& spy, int index) { return qvariant_cast<SourceInfo>(spy.at(index).at(0)); }

    QSignalSpy add;
    QSignalSpy remove;
    QSignalSpy name;
    QSignalSpy pos;
};

// The notifications of one listener in the order they were emitted, as "kind:name" texts, for the
// cases where the order across the four signals is the point.
struct Sequence {
    // Listener and context live in the same thread here, so the lambdas are called directly and
    // the list has the true order of emission, which four separate spies cannot show. The lambdas
    // hold this, so the object has to stay where it was built.
    explicit Sequence(ObsSourceListener* listener)
    {
        QObject::connect(listener, &ObsSourceListener::sceneItemAdd, &context, [this](SourceInfo s) { record("add", s); });
        QObject::connect(listener, &ObsSourceListener::sceneItemRemove, &context, [this](SourceInfo s) { record("remove", s); });
        QObject::connect(listener, &ObsSourceListener::sceneItemNameChanged, &context, [this](SourceInfo s) { record("name", s); });
        QObject::connect(listener, &ObsSourceListener::scenceItemDesPosChanged, &context, [this](SourceInfo s) { record("pos", s); });
    }
    // Both texts go into one arg() call, so a "%1" inside a source's name would not be replaced a
    // second time.
    void record(const char* kind, const SourceInfo& info) { events << QStringLiteral("%1:%2").arg(QLatin1String(kind), info.name); }

    // Receiver of the four connections: when it is destroyed with the Sequence, they are cut and
    // no lambda can run on a dead object, even if the listener lives on.
    QObject context;
    QStringList events;
};

QString nameOf(obs_source_t* source)
{
    return QString::fromUtf8(obs_source_get_name(source));
}

// The rectangle as left, top, width and height, with Qt's inclusive edges spelled out so that a
// failure shows all four.
QString edges(const QRect& rect)
{
    // Qt's right() is left + width - 1, so a 960x540 rectangle at 100, 50 prints right 1059 and
    // bottom 589. The four edges are all that a QRect holds, so equal texts mean equal rectangles.
    return QStringLiteral("left %1 top %2 right %3 bottom %4")
        .arg(rect.left())
        .arg(rect.top())
        .arg(rect.right())
        .arg(rect.bottom());
}

// The left and top edges are set first because setWidth() and setHeight() place the opposite edge
// relative to them; setting left afterwards would change the width. Negative sizes are kept: 10,
// 20, -800, -300 gives right -791 and bottom -281.
QRect rectOf(int left, int top, int width, int height)
{
    QRect rect;
    rect.setLeft(left);
    rect.setTop(top);
    rect.setWidth(width);
    rect.setHeight(height);
    return rect;
}

// The value 1073741823 at which the saturation rows expect coordinates and sizes to stop, in both
// directions. It leaves room for QRect's own sums: limit + limit - 1 is 2147483645 and -limit -
// limit - 1 is -2147483647, and both still fit an int.
constexpr int limit = (1 << 30) - 1;

// A receiver for notifications queued from another thread.
class QueuedReceiver : public QObject {
};

} // namespace

// Qt Test runs the private slots in turn; a slot with a "_data" twin runs once for each row the
// twin adds. The tests build their own scene and listener, so no table is carried from one to the
// next.
class SourceListenerTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The signals carry SourceInfo by that name, and the meta
    // type system has to know it before a spy can store a record as a QVariant or a queued
    // connection can copy it.
    void initTestCase() { qRegisterMetaType<SourceInfo>("SourceInfo"); }
    // Runs after each test and each data row, also when a failed check returned early, so the next
    // one starts without a current scene left over from this one.
    void cleanup() { ObsFixture::setCurrentScene(nullptr); }

    void firstPassAddsEveryItemInOrderThenStaysQuiet()
    {
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game");
        obs_source_t* picture = scene.image("Picture");
        obs_source_t* caption = scene.image("Caption");
        scene.place(game, 100, 50, 0.5f, 0.5f);
        scene.place(picture, 30, 40, 2, 2);
        scene.place(caption, 300, 400);
        scene.makeCurrent();

        ObsSourceListener listener;
        Spies spies(&listener);
        // With an empty table the three items can only be additions, so the total equals the add
        // count.
        listener.runPass();

        QCOMPARE(spies.add.count(), 3);
        QCOMPARE(spies.total(), 3);
        // Items are enumerated in the order they were placed, and the notifications follow that
        // order.
        const QList<obs_source_t*> order {game, picture, caption};
        for (int i = 0; i < 3; ++i) {
            const SourceInfo info = Spies::at(spies.add, i);
            QCOMPARE(info.source, order.at(i));
            QCOMPARE(info.name, nameOf(order.at(i)));
            QCOMPARE(info.sceneName, QStringLiteral("Main"));
            QVERIFY2(info.showing, qPrintable(info.name));
            QVERIFY(info.seen);
        }
        const SourceInfo gameInfo = Spies::at(spies.add, 0);
        QCOMPARE(gameInfo.id, QString::fromLatin1(ObsFixture::GameCaptureId));
        // The icon types the tests rely on are 8 for a game capture, 7 for a window capture and 1
        // for an image; the captures get a rectangle and window parts, the image gets neither.
        QCOMPARE(gameInfo.iconType, 8);
        QCOMPARE(gameInfo.windowTitle, QStringLiteral("Hearthstone"));
        QCOMPARE(gameInfo.windowClass, QStringLiteral("UnityWndClass"));
        QCOMPARE(gameInfo.executable, QStringLiteral("Hearthstone.exe"));
        // The game capture is 1920x1080 by default, so a scale of 0.5 gives 960x540 at the item's
        // position.
        QCOMPARE(edges(gameInfo.rect), edges(rectOf(100, 50, 960, 540)));
        for (int i = 1; i < 3; ++i) {
            const SourceInfo info = Spies::at(spies.add, i);
            QCOMPARE(info.id, QString::fromLatin1(ObsFixture::ImageId));
            QCOMPARE(info.iconType, 1);
            // isNull() looks at the size alone, so a zero-sized rectangle at 30, 40 would pass it.
            // The comparison with QRect() in the next step also proves that the image's position
            // did not leak into the record.
            QVERIFY2(info.rect.isNull(), qPrintable(edges(info.rect)));
            QCOMPARE(info.rect, QRect());
            QVERIFY(info.windowTitle.isEmpty());
            QVERIFY(info.windowClass.isEmpty());
            QVERIFY(info.executable.isEmpty());
        }

        spies.clear();
        // Nothing changed, so the two further passes emit nothing, yet they are counted:
        // passCount() counts passes and not notifications.
        listener.runPass();
        listener.runPass();
        QCOMPARE(spies.total(), 0);
        QCOMPARE(listener.passCount(), 3);
    }

    // A pass's end is told after all of that pass's notifications, so that a receiver can judge
    // the scene as a whole; every record carries the pass that reported it, a removal the pass that
    // found the item gone (not the one that saw it last).
    void passEndsAfterItsNotificationsAndStampsThem()
    {
        TestScene scene("Stamps");
        obs_source_t* first = scene.gameCapture("First");
        scene.place(first);
        scene.place(scene.image("Picture"), 10, 10);
        scene.makeCurrent();

        ObsSourceListener listener;
        QStringList events;
        QObject context;
        // Makes one receiver per signal. The inner lambda copies kind, because the parameter is
        // gone once record() returns, but refers to events, which outlives the emissions. The
        // first arg() call fills %1 and %2, the second puts the pass number into %3, the marker
        // left over.
        auto record = [&](const char* kind) {
            return [&events, kind](const SourceInfo& info) {
                events << QStringLiteral("%1:%2@%3").arg(QLatin1String(kind), info.name).arg(info.pass);
            };
        };
        QObject::connect(&listener, &ObsSourceListener::sceneItemAdd, &context, record("add"));
        QObject::connect(&listener, &ObsSourceListener::sceneItemRemove, &context, record("remove"));
        QObject::connect(&listener, &ObsSourceListener::sceneItemNameChanged, &context, record("name"));
        QObject::connect(&listener, &ObsSourceListener::scenceItemDesPosChanged, &context, record("pos"));
        QObject::connect(&listener, &ObsSourceListener::scenePassDone, &context,
                         [&events](int pass) { events << QStringLiteral("done@%1").arg(pass); });

        listener.runPass();
        listener.runPass();
        // The item has to be looked up before the lists are trimmed. First was placed first, so
        // index 0 is its entry in both lists; dropping it from both keeps them in step for the
        // place() call that follows.
        obs_sceneitem_remove(scene.itemOf(first));
        scene.items.removeAt(0);
        scene.itemSources.removeAt(0);
        scene.place(scene.gameCapture("Second"), 500, 0);
        listener.runPass();
        // Pass 2 found nothing new and still announces its end. In pass 3 the new capture comes
        // before the removal, although the removal was made first, because a pass reports removals
        // after it has gone through the items.
        QCOMPARE(events, (QStringList {"add:First@1", "add:Picture@1", "done@1", "done@2", "add:Second@3",
                                       "remove:First@3", "done@3"}));
    }

    void captureRectangle_data()
    {
        QTest::addColumn<QString>("typeId");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<float>("scaleX");
        QTest::addColumn<float>("scaleY");
        QTest::addColumn<int>("sourceWidth");
        QTest::addColumn<int>("sourceHeight");
        QTest::addColumn<bool>("bounded");
        QTest::addColumn<float>("boundsWidth");
        QTest::addColumn<float>("boundsHeight");
        QTest::addColumn<QRect>("expected");

        const QString game = QString::fromLatin1(ObsFixture::GameCaptureId);
        const QString window = QString::fromLatin1(ObsFixture::WindowCaptureId);
        const QString image = QString::fromLatin1(ObsFixture::ImageId);
        // 100.7 and 50.2 lose their fraction and become 100 and 50; 1920 * 0.5 and 1080 * 0.5 give
        // 960x540.
        QTest::newRow("position truncated, size scaled") << game << 100.7f << 50.2f << 0.5f << 0.5f << 1920 << 1080 << false
                                                         << 0.f << 0.f << rectOf(100, 50, 960, 540);
        QTest::newRow("window capture measured too") << window << 100.7f << 50.2f << 0.5f << 0.5f << 1920 << 1080 << false
                                                     << 0.f << 0.f << rectOf(100, 50, 960, 540);
        // With bounds set, the size is the bounds' own, 1280.9 x 720.4 cut to 1280x720, and
        // neither the scale nor the 1920x1080 of the source enters.
        QTest::newRow("bounds win over scale and size") << game << 100.7f << 50.2f << 0.5f << 0.5f << 1920 << 1080 << true
                                                        << 1280.9f << 720.4f << rectOf(100, 50, 1280, 720);
        // -10.6 becomes -10; rounding down would give -11. The direction matters for items partly
        // left of or above the canvas.
        QTest::newRow("negative position truncates toward zero") << game << -10.6f << -3.2f << 1.f << 1.f << 800 << 600
                                                                 << false << 0.f << 0.f << rectOf(-10, -3, 800, 600);
        // A mirrored item has a negative scale, and the rectangle is not normalized: 800 * -1 is
        // stored as width -800 with the left edge still at 10.
        QTest::newRow("flipped scale keeps negative size") << game << 10.f << 20.f << -1.f << -0.5f << 800 << 600 << false
                                                           << 0.f << 0.f << rectOf(10, 20, -800, -300);
        // 10 * 0.7f is 6.99999988 in double precision but rounds to 7 in single precision.
        QTest::newRow("product in single precision") << game << 0.f << 0.f << 0.7f << 0.7f << 10 << 10 << false << 0.f
                                                     << 0.f << rectOf(0, 0, 7, 7);
        QTest::newRow("size truncated") << game << 0.f << 0.f << 0.333f << 0.666f << 1000 << 1000 << false << 0.f << 0.f
                                        << rectOf(0, 0, 333, 666);
        // Bounds are set here as well, to show that the type of source decides and not the item's
        // geometry.
        QTest::newRow("other icon type gets no rectangle") << image << 100.7f << 50.2f << 0.5f << 0.5f << 1920 << 1080
                                                           << true << 640.f << 480.f << QRect();
        // Values no int can hold must not reach an undefined conversion.
        QTest::newRow("position beyond int saturates") << game << 1e20f << -1e20f << 1.f << 1.f << 100 << 100 << false
                                                       << 0.f << 0.f << rectOf(limit, -limit, 100, 100);
        // 100 * 1e30 is 1e32, still finite in a float but far beyond an int, so the product has to
        // be checked and not the scale alone.
        QTest::newRow("scale beyond int saturates") << game << 0.f << 0.f << 1e30f << -1e30f << 100 << 100 << false << 0.f
                                                    << 0.f << rectOf(0, 0, limit, -limit);
        // The two signs are clamped separately: positive infinity ends at limit, negative infinity
        // at -limit.
        QTest::newRow("infinite bounds saturate") << game << 0.f << 0.f << 1.f << 1.f << 100 << 100 << true
                                                  << std::numeric_limits<float>::infinity()
                                                  << -std::numeric_limits<float>::infinity() << rectOf(0, 0, limit, -limit);
        // NaN fails ordinary range comparisons, so clamping alone would not catch it. The position
        // reads as 0, 0 and the size is not affected.
        QTest::newRow("not-a-number position reads as zero") << game << std::numeric_limits<float>::quiet_NaN()
                                                             << std::numeric_limits<float>::quiet_NaN() << 1.f << 1.f << 100
                                                             << 100 << false << 0.f << 0.f << rectOf(0, 0, 100, 100);
    }

    void captureRectangle()
    {
        // Names and types have to match the columns of the data function exactly, since Qt Test
        // looks them up at run time and not at compile time.
        QFETCH(QString, typeId);
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(float, scaleX);
        QFETCH(float, scaleY);
        QFETCH(int, sourceWidth);
        QFETCH(int, sourceHeight);
        QFETCH(bool, bounded);
        QFETCH(float, boundsWidth);
        QFETCH(float, boundsHeight);
        QFETCH(QRect, expected);

        TestScene scene("Main");
        // The window text has three parts, so the rows differ in geometry and type alone.
        obs_source_t* source = scene.own(ObsFixture::createSource(qPrintable(typeId), "Item",
                                                                  QStringLiteral("t:c:e.exe"), sourceWidth, sourceHeight));
        obs_sceneitem_t* item = scene.place(source, x, y, scaleX, scaleY);
        if (bounded)
            ObsFixture::setBounds(item, boundsWidth, boundsHeight);
        scene.makeCurrent();

        ObsSourceListener listener;
        Spies spies(&listener);
        listener.runPass();

        QCOMPARE(spies.add.count(), 1);
        QCOMPARE(edges(Spies::at(spies.add, 0).rect), edges(expected));
        // The rectangle starts with odd values so that an answer which leaves it untouched shows
        // up. In the image row it must be overwritten with a null one: a tracked source without a
        // rectangle is answered, unlike a source the table does not know.
        QRect queried(1, 2, 3, 4);
        listener.getSourceRect(queried, source);
        QCOMPARE(edges(queried), edges(expected));
    }

    void windowSetting_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("executable");

        QTest::newRow("three parts") << "Hearthstone:UnityWndClass:Hearthstone.exe"
                                     << "Hearthstone" << "UnityWndClass" << "Hearthstone.exe";
        // Being empty does not make a part invalid; what counts is that the two colons give three
        // parts. The executable alone is enough here.
        QTest::newRow("empty parts kept") << "::Hearthstone.exe" << "" << "" << "Hearthstone.exe";
        // The "#3A" in the title is passed on unchanged and not turned into a colon.
        QTest::newRow("taken as it stands") << "Game#3A Title:Cls:game.exe" << "Game#3A Title" << "Cls" << "game.exe";
        QTest::newRow("UTF-8 text") << QString::fromUtf8("Spïel:Klässe:spïel.exe")
                                    << QString::fromUtf8("Spïel") << QString::fromUtf8("Klässe")
                                    << QString::fromUtf8("spïel.exe");
        // With two parts it is unclear which one is absent, so nothing is guessed and all three
        // fields stay empty. The four-part row below is refused in the same way.
        QTest::newRow("two parts") << "Hearthstone:Hearthstone.exe" << "" << "" << "";
        QTest::newRow("four parts") << "a:b:c:d.exe" << "" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "";
        QTest::newRow("absent") << QString() << "" << "" << "";
    }

    void windowSetting()
    {
        QFETCH(QString, window);
        QFETCH(QString, title);
        QFETCH(QString, windowClass);
        QFETCH(QString, executable);

        TestScene scene("Main");
        obs_source_t* capture = scene.own(ObsFixture::createWindowCapture("Window", window, 640, 480));
        scene.place(capture, 5, 6);
        scene.makeCurrent();

        ObsSourceListener listener;
        Spies spies(&listener);
        listener.runPass();

        QCOMPARE(spies.add.count(), 1);
        const SourceInfo info = Spies::at(spies.add, 0);
        QCOMPARE(info.iconType, 7);
        // QString compares a null and an empty string as equal, so the "" in the rows accepts
        // either.
        QCOMPARE(info.windowTitle, title);
        QCOMPARE(info.windowClass, windowClass);
        QCOMPARE(info.executable, executable);
        // Measured whether or not the setting could be split.
        QCOMPARE(edges(info.rect), edges(rectOf(5, 6, 640, 480)));
    }

    // How each kind of source names its window: OBS's Linux window capture by "capture_window",
    // the other captures by "window", any video source by its private mark, which wins.
    void windowIdentity_data()
    {
        QTest::addColumn<QByteArray>("typeId");
        QTest::addColumn<QByteArray>("key");   // the source's own setting
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("mark");     // the private "window"; null: none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("capture"); // a capture: it gets a rectangle
        // One more setting, "key=value" (true and false as booleans), "default key=value" as the
        // source type's default; empty: none.
        QTest::addColumn<QString>("extra");

        const QByteArray xcomposite(ObsFixture::XcompositeId);
        const QByteArray game(ObsFixture::GameCaptureId);
        const QByteArray image(ObsFixture::ImageId);
        const QString gameWindow = QStringLiteral("Hearthstone:UnityWndClass:Hearthstone.exe");
        // The setting holds window id, title and class, separated by "\r\n". There is no separate
        // executable in it, so the class "hearthstone.exe" fills both the class and the executable
        // field.
        QTest::newRow("Linux window capture of a Wine program")
            << xcomposite << QByteArray("capture_window") << "4194316\r\nHearthstone\r\nhearthstone.exe" << QString()
            << "Hearthstone" << "hearthstone.exe" << "hearthstone.exe" << false << true << QString();
        // The split is made at "\r\n" and not at colons, so "Deck: 3:1" stays whole.
        QTest::newRow("Linux window capture, title with colons")
            << xcomposite << QByteArray("capture_window") << "12\r\nDeck: 3:1\r\nhearthstoneofficialaddon.exe" << QString()
            << "Deck: 3:1" << "hearthstoneofficialaddon.exe" << "hearthstoneofficialaddon.exe" << false << true << QString();
        QTest::newRow("Linux window capture, empty title")
            << xcomposite << QByteArray("capture_window") << "12\r\n\r\nhearthstone.exe" << QString()
            << "" << "hearthstone.exe" << "hearthstone.exe" << false << true << QString();
        QTest::newRow("Linux window capture, two parts")
            << xcomposite << QByteArray("capture_window") << "4194316\r\nhearthstone.exe" << QString()
            << "" << "" << "" << false << true << QString();
        // A line break inside the title makes four parts, and the setting is then refused as a
        // whole rather than joined up again.
        QTest::newRow("Linux window capture, four parts")
            << xcomposite << QByteArray("capture_window") << "1\r\nHearth\r\nstone\r\nhearthstone.exe" << QString()
            << "" << "" << "" << false << true << QString();
        // Three parts are not enough: the first one also has to be a number.
        QTest::newRow("Linux window capture, id not a number")
            << xcomposite << QByteArray("capture_window") << "window\r\nHearthstone\r\nhearthstone.exe" << QString()
            << "" << "" << "" << false << true << QString();
        QTest::newRow("Linux window capture, bare window id")
            << xcomposite << QByteArray("capture_window") << "4194316" << QString() << "" << "" << "" << false << true << QString();
        QTest::newRow("Linux window capture, Windows form") << xcomposite << QByteArray("capture_window") << gameWindow
                                                            << QString() << "" << "" << "" << false << true << QString();
        // This source type reads "capture_window" alone; a value under "window" is ignored even
        // though it would split. The next row checks the reverse for a game capture.
        QTest::newRow("Linux window capture, only a window setting")
            << xcomposite << QByteArray("window") << gameWindow << QString() << "" << "" << "" << false << true << QString();
        QTest::newRow("game capture, capture_window not read")
            << game << QByteArray("capture_window") << "4194316\r\nHearthstone\r\nhearthstone.exe" << QString()
            << "" << "" << "" << false << true << QString();
        // The image has no window setting of its own, so the three parts come from the mark alone,
        // and the mark also makes the image count as a capture with a rectangle.
        QTest::newRow("marked image") << image << QByteArray("window") << QString() << gameWindow
                                      << "Hearthstone" << "UnityWndClass" << "Hearthstone.exe" << true << true << QString();
        QTest::newRow("marked screen capture")
            << QByteArray(ObsFixture::ScreenCaptureId) << QByteArray("window") << QString() << gameWindow
            << "Hearthstone" << "UnityWndClass" << "Hearthstone.exe" << true << true << QString();
        // The source's own setting splits well too, so this row shows precedence and not merely a
        // fallback.
        QTest::newRow("mark over a game capture of another program")
            << game << QByteArray("window") << "Notes:Notepad:notepad.exe" << gameWindow
            << "Hearthstone" << "UnityWndClass" << "Hearthstone.exe" << true << true << QString();
        QTest::newRow("mark over a Linux window capture")
            << xcomposite << QByteArray("capture_window") << "7\r\nNotes\r\nnotepad" << gameWindow
            << "Hearthstone" << "UnityWndClass" << "Hearthstone.exe" << true << true << QString();
        // A mark of one part cannot name a window. It is passed over, the source's own setting is
        // read instead, and the record is not flagged as marked.
        QTest::newRow("mark that does not split, own setting read")
            << game << QByteArray("window") << "Notes:Notepad:notepad.exe" << "Hearthstone.exe"
            << "Notes" << "Notepad" << "notepad.exe" << false << true << QString();
        // The mark is "" and not a null QString, so it is really written to the source; it has to
        // count as no mark.
        QTest::newRow("empty mark on an image") << image << QByteArray("window") << QString() << ""
                                                << "" << "" << "" << false << false << QString();
        // The mark splits well, but the source has no video, so it has no effect and gives no
        // rectangle.
        QTest::newRow("mark on an audio source") << QByteArray(ObsFixture::AudioId) << QByteArray("window") << QString()
                                                 << gameWindow << "" << "" << "" << false << false << QString();
        // A setting that happens to be called "window" does not turn an image into a capture; the
        // setting is read for capture types and the mark for any video source.
        QTest::newRow("image with a window setting") << image << QByteArray("window") << gameWindow << QString()
                                                     << "" << "" << "" << false << false << QString();
        // OBS's game capture shows the window its "window" names only in its window mode; in the
        // other modes the setting is what an earlier window mode left.
        QTest::newRow("game capture, any fullscreen window, stale window")
            << game << QByteArray("window") << gameWindow << QString() << "" << "" << "" << false << true
            << "capture_mode=any_fullscreen";
        // The mode is written as a default and not as a user value, so it is found only if the
        // lookup takes libobs's defaults into account.
        QTest::newRow("game capture, mode left at its default (any fullscreen)")
            << game << QByteArray("window") << gameWindow << QString() << "" << "" << "" << false << true
            << "default capture_mode=any_fullscreen";
        QTest::newRow("game capture, window in front at a hotkey, stale window")
            << game << QByteArray("window") << gameWindow << QString() << "" << "" << "" << false << true
            << "capture_mode=hotkey";
        // Here the mode is not a text but the boolean "capture_any_fullscreen", and a true value
        // rules out the window name just as the text does.
        QTest::newRow("game capture, older collection capturing any fullscreen window")
            << game << QByteArray("window") << gameWindow << QString() << "" << "" << "" << false << true
            << "capture_any_fullscreen=true";
        // Window mode named outright keeps the setting in use. Game captures without an extra
        // setting, such as the one whose mark does not split, have their window read as well.
        QTest::newRow("game capture in window mode")
            << game << QByteArray("window") << gameWindow << QString() << "Hearthstone" << "UnityWndClass"
            << "Hearthstone.exe" << false << true << "capture_mode=window";
    }

    void windowIdentity()
    {
        QFETCH(QByteArray, typeId);
        QFETCH(QByteArray, key);
        QFETCH(QString, setting);
        QFETCH(QString, mark);
        QFETCH(QString, title);
        QFETCH(QString, windowClass);
        QFETCH(QString, executable);
        QFETCH(bool, marked);
        QFETCH(bool, capture);
        QFETCH(QString, extra);

        TestScene scene("Main");
        obs_source_t* source = scene.own(ObsFixture::createSource(typeId.constData(), "Source", QString(), 640, 480));
        // The test is for null and not for empty, so a row can tell "not set" from "set to an
        // empty text". The mark below is treated the same way.
        if (!setting.isNull())
            ObsFixture::setString(source, key.constData(), setting);
        if (!extra.isEmpty()) {
            // The prefix "default " is 8 characters long. "default capture_mode=any_fullscreen"
            // thus leaves "capture_mode=any_fullscreen", which splits into name and value; a value
            // must not contain another equals sign.
            const bool asDefault = extra.startsWith(QLatin1String("default "));
            const QStringList pair = extra.mid(asDefault ? 8 : 0).split(QLatin1Char('='));
            const QByteArray name = pair.at(0).toUtf8();
            const QByteArray value = pair.at(1).toUtf8();
            // obs_source_get_settings() hands out a new reference to the source's own settings
            // object: writing to it changes the source, and the wrapper releases the reference at
            // the end of the block.
            OBSDataAutoRelease settings = obs_source_get_settings(source);
            // libobs keeps a type with each value, and reading a text as a boolean gives false, so
            // "true" has to be stored as a real boolean. Defaults are written as text.
            const bool boolean = value == "true" || value == "false";
            if (asDefault)
                obs_data_set_default_string(settings, name.constData(), value.constData());
            else if (boolean)
                obs_data_set_bool(settings, name.constData(), value == "true");
            else
                obs_data_set_string(settings, name.constData(), value.constData());
        }
        if (!mark.isNull())
            ObsFixture::setMark(source, mark);
        scene.place(source, 5, 6);
        scene.makeCurrent();

        ObsSourceListener listener;
        Spies spies(&listener);
        listener.runPass();

        QCOMPARE(spies.add.count(), 1);
        const SourceInfo info = Spies::at(spies.add, 0);
        QCOMPARE(info.windowTitle, title);
        QCOMPARE(info.windowClass, windowClass);
        QCOMPARE(info.executable, executable);
        QCOMPARE(info.marked, marked);
        QCOMPARE(info.isCapture(), capture);
        // The item is placed at scale 1, so a capture measures its full 640x480, and a source that
        // is no capture has a default rectangle.
        QCOMPARE(edges(info.rect), edges(capture ? rectOf(5, 6, 640, 480) : QRect()));
        // The handler's own look at a source it tracks reads the same.
        QCOMPARE(WindowIdentity::of(source).executable, executable);
    }

    // The mark is read at every pass: putting it on and taking it off each show in the next pass,
    // as a capture appearing (a rectangle, a name change) and going again.
    void markReadAtEveryPass()
    {
        TestScene scene("Main");
        obs_source_t* screen = scene.own(ObsFixture::createSource(ObsFixture::ScreenCaptureId, "Screen", QString(), 1280, 720));
        scene.place(screen, 10, 20, 0.5f, 0.5f);
        scene.makeCurrent();
        ObsSourceListener listener;
        // This pass records the screen capture as an ordinary source, before the spies exist.
        listener.runPass();
        Spies spies(&listener);

        GameCaptureMark::setMarked(screen, true);
        QVERIFY(GameCaptureMark::isMarked(screen));
        listener.runPass();
        // The rectangle goes from null to a real one, which is a position change, and the
        // executable from empty to "Hearthstone.exe", which is a name change. Both come in one
        // pass, and the total of 2 rules out a removal and a new add.
        QCOMPARE(spies.pos.count(), 1);
        QCOMPARE(spies.name.count(), 1);
        QCOMPARE(spies.total(), 2);
        const SourceInfo marked = Spies::at(spies.name, 0);
        QVERIFY(marked.marked && marked.isCapture());
        QCOMPARE(marked.executable, QStringLiteral("Hearthstone.exe"));
        // 1280x720 at a scale of 0.5 is 640x360.
        QCOMPARE(edges(marked.rect), edges(rectOf(10, 20, 640, 360)));

        spies.clear();
        listener.runPass();
        QCOMPARE(spies.total(), 0);

        GameCaptureMark::setMarked(screen, false);
        QVERIFY(!GameCaptureMark::isMarked(screen));
        // Without the mark the source stays in the table but is an ordinary one again, so the
        // change is told as a name change whose record has no executable and no rectangle.
        listener.runPass();
        QCOMPARE(spies.name.count(), 1);
        const SourceInfo unmarked = Spies::at(spies.name, 0);
        QVERIFY(!unmarked.marked && !unmarked.isCapture());
        QCOMPARE(unmarked.executable, QString());
        QCOMPARE(unmarked.rect, QRect());
    }

    void move_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::addColumn<float>("fromX");
        QTest::addColumn<float>("toX");
        QTest::addColumn<int>("expectedLeft"); // -1: no notification expected

        // The comparison is made between whole pixels: 100.2 and 101.1 are cut to 100 and 101.
        QTest::newRow("truncated position changes") << true << 100.2f << 101.1f << 101;
        // Both positions are cut to 100, so the stored rectangle is unchanged and nothing is sent.
        QTest::newRow("sub-pixel move") << true << 100.2f << 100.9f << -1;
        // -0.9 and 0.9 both become 0, so a move of almost two pixels goes unnoticed around zero.
        QTest::newRow("across zero within one truncation") << true << -0.9f << 0.9f << -1;
        // An image has no rectangle, so even a move of 200 pixels leaves nothing to compare.
        QTest::newRow("image moved") << false << 100.2f << 300.f << -1;
    }

    void move()
    {
        QFETCH(bool, capture);
        QFETCH(float, fromX);
        QFETCH(float, toX);
        QFETCH(int, expectedLeft);

        TestScene scene("Main");
        obs_source_t* source = capture ? scene.gameCapture("Item", QStringLiteral("t:c:e.exe"), 800, 600) : scene.image("Item");
        obs_sceneitem_t* item = scene.place(source, fromX, 20);
        scene.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Spies spies(&listener);
        vec2 position {};
        vec2_set(&position, toX, 20);
        obs_sceneitem_set_pos(item, &position);
        listener.runPass();

        // Ends this row only; the other rows still run.
        if (expectedLeft < 0) {
            QCOMPARE(spies.total(), 0);
            return;
        }
        QCOMPARE(spies.pos.count(), 1);
        QCOMPARE(spies.total(), 1);
        const QRect expected = rectOf(expectedLeft, 20, 800, 600);
        QCOMPARE(edges(Spies::at(spies.pos, 0).rect), edges(expected));
        // The table has to hold the new rectangle too, not merely the record that was sent.
        QRect queried;
        listener.getSourceRect(queried, source);
        QCOMPARE(edges(queried), edges(expected));
    }

    void capturedWindowResized_data()
    {
        // The same resize is made with and without bounds, to separate a size derived from the
        // source from a fixed one.
        QTest::addColumn<bool>("bounded");
        QTest::newRow("no bounds follows the window") << false;
        QTest::newRow("bounds stay") << true;
    }

    void capturedWindowResized()
    {
        QFETCH(bool, bounded);

        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game", QStringLiteral("t:c:Hearthstone.exe"), 1920, 1080);
        obs_sceneitem_t* item = scene.place(game, 10, 10, 0.5f, 0.5f);
        if (bounded)
            ObsFixture::setBounds(item, 1280, 720);
        scene.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Spies spies(&listener);
        // Without bounds the item was 960x540 (1920x1080 at 0.5) and becomes 640x360 although the
        // item itself was not touched. With bounds it is 1280x720 before and after.
        ObsFixture::setSize(game, 1280, 720);
        listener.runPass();

        if (bounded) {
            QCOMPARE(spies.total(), 0);
            return;
        }
        QCOMPARE(spies.pos.count(), 1);
        QCOMPARE(spies.total(), 1);
        QCOMPARE(edges(Spies::at(spies.pos, 0).rect), edges(rectOf(10, 10, 640, 360)));
    }

    void rename_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::addColumn<bool>("alsoMove");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("capture renamed") << true << false << QStringList {"name:Renamed"};
        QTest::newRow("image renamed") << false << false << QStringList {"name:Renamed"};
        // One pass can send two signals for one source, the position first. The position record
        // already carries the new name, so the record is brought up to date before either signal
        // goes out.
        QTest::newRow("capture renamed and moved") << true << true << QStringList {"pos:Renamed", "name:Renamed"};
    }

    void rename()
    {
        QFETCH(bool, capture);
        QFETCH(bool, alsoMove);
        QFETCH(QStringList, expected);

        TestScene scene("Main");
        obs_source_t* source = capture ? scene.gameCapture("Original") : scene.image("Original");
        obs_sceneitem_t* item = scene.place(source, 10, 10);
        scene.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Sequence sequence(&listener);
        obs_source_set_name(source, "Renamed");
        if (alsoMove) {
            vec2 position {};
            vec2_set(&position, 50, 60);
            obs_sceneitem_set_pos(item, &position);
        }
        listener.runPass();

        QCOMPARE(sequence.events, expected);
        // Another pass adds no event, which shows that the new name and position were stored and
        // not merely reported.
        listener.runPass();
        QCOMPARE(sequence.events, expected);
    }

    void windowChange_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("notified");
        // The three parts the entry holds afterwards.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("executable");

        QTest::newRow("other program") << "Game:Cls:Hearthstone.exe" << "Game:Cls:Other.exe" << true
                                       << "Game" << "Cls" << "Other.exe";
        // Executables are compared with regard to case, so a mere change of capitals is reported.
        QTest::newRow("executable case") << "Game:Cls:Hearthstone.exe" << "Game:Cls:hearthstone.exe" << true
                                         << "Game" << "Cls" << "hearthstone.exe";
        // The executable goes from "Hearthstone.exe" to empty, which is a change like any other;
        // the next row goes the opposite way.
        QTest::newRow("setting no longer splits") << "Game:Cls:Hearthstone.exe" << "Game:Hearthstone.exe" << true
                                                  << "" << "" << "";
        QTest::newRow("setting starts to split") << "Hearthstone.exe" << "Game:Cls:Hearthstone.exe" << true
                                                 << "Game" << "Cls" << "Hearthstone.exe";
        // Title and class are stored without a notification, because the name signal follows the
        // executable. A window title that changes often therefore does not disturb the receivers.
        QTest::newRow("title only") << "Game:Cls:Hearthstone.exe" << "Lobby:Cls:Hearthstone.exe" << false
                                    << "Lobby" << "Cls" << "Hearthstone.exe";
        QTest::newRow("class only") << "Game:Cls:Hearthstone.exe" << "Game:Other:Hearthstone.exe" << false
                                    << "Game" << "Other" << "Hearthstone.exe";
    }

    void windowChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, notified);
        QFETCH(QString, title);
        QFETCH(QString, windowClass);
        QFETCH(QString, executable);

        TestScene scene("Main");
        obs_source_t* capture = scene.own(ObsFixture::createWindowCapture("Window", before));
        scene.place(capture);
        scene.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Spies spies(&listener);
        ObsFixture::setWindow(capture, after);
        listener.runPass();

        QCOMPARE(spies.name.count(), notified ? 1 : 0);
        // Whatever the row expects, no signal other than the name change may appear.
        QCOMPARE(spies.total(), spies.name.count());
        if (notified)
            QCOMPARE(Spies::at(spies.name, 0).executable, executable);

        // Even without a notification the stored entry took the new values: the removal reports it.
        ObsFixture::setCurrentScene(nullptr);
        listener.runPass();
        QCOMPARE(spies.remove.count(), 1);
        const SourceInfo removed = Spies::at(spies.remove, 0);
        QCOMPARE(removed.windowTitle, title);
        QCOMPARE(removed.windowClass, windowClass);
        QCOMPARE(removed.executable, executable);
    }

    void showingChange_data()
    {
        QTest::addColumn<bool>("shownFirst");
        QTest::addColumn<bool>("capture");
        QTest::newRow("capture, output cleared") << true << true;
        QTest::newRow("capture, output set") << false << true;
        QTest::newRow("image, output cleared") << true << false;
        QTest::newRow("image, output set") << false << false;
    }

    // A capture that comes on air or goes off it, its item unchanged, is reported as a capture
    // that is shown or hidden is; any other source's showing state follows silently.
    void showingChange()
    {
        QFETCH(bool, shownFirst);
        QFETCH(bool, capture);

        TestScene scene("Main");
        obs_source_t* source = capture ? scene.gameCapture("Game") : scene.image("Picture");
        scene.place(source);
        // The front end's scene and the scene on the output are set separately. The item then
        // stays listed in both passes and its showing state is the one thing that changes;
        // otherwise the pass would report an add or a removal.
        ObsFixture::setFrontendScene(scene.scene);
        ObsFixture::setOutputScene(shownFirst ? scene.scene : nullptr);

        ObsSourceListener listener;
        Spies spies(&listener);
        listener.runPass();
        QCOMPARE(spies.add.count(), 1);
        QCOMPARE(Spies::at(spies.add, 0).showing, shownFirst);

        spies.clear();
        ObsFixture::setOutputScene(shownFirst ? nullptr : scene.scene);
        listener.runPass();
        QCOMPARE(spies.name.count(), capture ? 1 : 0);
        QCOMPARE(spies.total(), spies.name.count());
        if (capture)
            QCOMPARE(Spies::at(spies.name, 0).showing, !shownFirst);

        // The rename forces a name change for the image as well, and its record shows that the new
        // showing state had been stored in the silent pass before.
        spies.clear();
        obs_source_set_name(source, "Renamed");
        listener.runPass();
        QCOMPARE(spies.name.count(), 1);
        QCOMPARE(Spies::at(spies.name, 0).showing, !shownFirst);
    }

    void removedItemReportedAfterAdds()
    {
        TestScene scene("Main");
        obs_source_t* kept = scene.image("Kept");
        obs_source_t* gone = scene.gameCapture("Gone");
        obs_source_t* late = scene.image("Late");
        scene.place(kept);
        obs_sceneitem_t* goneItem = scene.place(gone, 12.5f, 7.5f, 0.25f, 0.25f);
        scene.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Sequence sequence(&listener);
        // Both helpers listen to the same pass: the sequence gives the order, the spies give the
        // full records.
        Spies spies(&listener);
        obs_sceneitem_remove(goneItem);
        scene.place(late);
        listener.runPass();

        // The late image is added before the removal is told, although its item was created after
        // the other was removed.
        QCOMPARE(sequence.events, (QStringList {"add:Late", "remove:Gone"}));
        const SourceInfo removed = Spies::at(spies.remove, 0);
        QCOMPARE(removed.source, gone);
        // The removal carries the last stored record with seen turned off, so a receiver still
        // learns the window and the place of what is gone: 12.5 and 7.5 cut to 12 and 7, and
        // 1920x1080 at 0.25 is 480x270.
        QVERIFY(!removed.seen);
        QCOMPARE(removed.executable, QStringLiteral("Hearthstone.exe"));
        QCOMPARE(edges(removed.rect), edges(rectOf(12, 7, 480, 270)));

        // After the removal the source is unknown to the table, and a query for an unknown source
        // leaves the caller's rectangle as it was.
        QRect queried(1, 2, 3, 4);
        listener.getSourceRect(queried, gone);
        QCOMPARE(queried, QRect(1, 2, 3, 4));

        // The entry went with its notification, so the removal is not told again.
        listener.runPass();
        QCOMPARE(sequence.events.size(), 2);
    }

    void sceneSwitch_data()
    {
        QTest::addColumn<bool>("sharedMoves");
        QTest::newRow("shared source in place") << false;
        QTest::newRow("shared source elsewhere") << true;
    }

    void sceneSwitch()
    {
        QFETCH(bool, sharedMoves);

        TestScene first("First");
        TestScene second("Second");
        obs_source_t* shared = first.gameCapture("Shared");
        obs_source_t* oldA = first.image("OldA");
        obs_source_t* oldB = first.image("OldB");
        obs_source_t* newA = second.image("NewA");
        obs_source_t* newB = second.image("NewB");
        first.place(oldA);
        first.place(shared, 10, 10);
        first.place(oldB);
        second.place(newA);
        // The table is keyed by source and not by scene item. The shared source has a different
        // item in each scene but keeps its entry, so it is neither added nor removed; at most it
        // moves, from 10 to 20.
        second.place(shared, sharedMoves ? 20.f : 10.f, 10);
        second.place(newB);
        first.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Sequence sequence(&listener);
        Spies spies(&listener);
        second.makeCurrent();
        listener.runPass();

        // Adds and moves are sent while the items are gone through, so the move of the shared
        // source falls between the two new images, as it was placed between them.
        QStringList expected {"add:NewA"};
        if (sharedMoves)
            expected << "pos:Shared";
        expected << "add:NewB";
        // Removals come last, in the order of the table's keys (the handles' addresses).
        QList<obs_source_t*> removed {oldA, oldB};
        // The addresses differ from run to run, so the expected order has to be worked out here
        // and cannot be written down as fixed text.
        std::sort(removed.begin(), removed.end());
        for (obs_source_t* source : qAsConst(removed))
            expected << QStringLiteral("remove:%1").arg(nameOf(source));
        QCOMPARE(sequence.events, expected);
        // An addition names the scene it was found in, a removal the scene in which the source was
        // last seen.
        QCOMPARE(Spies::at(spies.add, 0).sceneName, QStringLiteral("Second"));
        QCOMPARE(Spies::at(spies.remove, 0).sceneName, QStringLiteral("First"));
    }

    // One record a source and pass: the visible occurrence wins, among visible ones the one
    // enumerated last. Two places of one source no longer take turns in the shared entry.
    void twoItemsOfOneSource_data()
    {
        QTest::addColumn<bool>("upperHidden");
        QTest::newRow("both visible: the last enumerated") << false;
        QTest::newRow("last one hidden: the visible one") << true;
    }

    void twoItemsOfOneSource()
    {
        QFETCH(bool, upperHidden);
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game", QStringLiteral("t:c:Hearthstone.exe"), 100, 100);
        obs_sceneitem_t* lower = scene.place(game, 10, 10);
        // Placed second and therefore enumerated last, so this item wins as long as it is visible.
        obs_sceneitem_t* upper = scene.place(game, 500, 500);
        obs_sceneitem_set_visible(upper, !upperHidden);
        scene.makeCurrent();

        // The places lie far apart, so the rectangle alone tells which item was recorded.
        const QRect winner = upperHidden ? rectOf(10, 10, 100, 100) : rectOf(500, 500, 100, 100);
        ObsSourceListener listener;
        Spies spies(&listener);
        listener.runPass();
        QCOMPARE(spies.add.count(), 1);
        QCOMPARE(spies.total(), 1);
        QCOMPARE(edges(Spies::at(spies.add, 0).rect), edges(winner));
        QVERIFY(Spies::at(spies.add, 0).visible);
        QRect queried;
        listener.getSourceRect(queried, game);
        QCOMPARE(edges(queried), edges(winner));

        // If the two places were compared with the shared entry one after the other, these passes
        // would report moves between 10 and 500. Choosing one occurrence before comparing keeps
        // them quiet.
        for (int pass = 0; pass < 2; ++pass) {
            spies.clear();
            listener.runPass();
            QCOMPARE(spies.total(), 0);
        }

        // With the upper place gone, the lower one is the source's place.
        obs_sceneitem_remove(upper);
        listener.runPass();
        // The source still has an item, so there is no removal. If the upper place was the
        // recorded one, the rectangle jumps from 500, 500 to 10, 10 and one move is sent; if it
        // was hidden, the lower place was already recorded.
        QCOMPARE(spies.pos.count(), upperHidden ? 0 : 1);
        QCOMPARE(spies.total(), upperHidden ? 0 : 1);
        spies.clear();
        listener.runPass();
        QCOMPARE(spies.total(), 0);

        // The source counts as removed when its last item is gone, and then once.
        obs_sceneitem_remove(lower);
        listener.runPass();
        QCOMPARE(spies.remove.count(), 1);
        QCOMPARE(spies.total(), 1);
    }

    void sameSourceTwiceInPlaceStaysQuiet()
    {
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game");
        scene.place(game, 10, 10);
        scene.place(game, 10, 10);
        scene.makeCurrent();

        ObsSourceListener listener;
        listener.runPass();
        Spies spies(&listener);
        // With two visible items in the same place it makes no difference which one wins; a second
        // occurrence must not count as a change or as another add.
        listener.runPass();
        QCOMPARE(spies.total(), 0);
    }

    void noCurrentScene()
    {
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game");
        obs_source_t* picture = scene.image("Picture");
        scene.place(game);
        scene.place(picture);

        ObsSourceListener listener;
        Spies spies(&listener);
        // A pass without a scene is a full pass with an empty result: it is counted and sends
        // nothing, since the table was empty too.
        listener.runPass();
        QCOMPARE(spies.total(), 0);
        QCOMPARE(listener.passCount(), 1);

        scene.makeCurrent();
        listener.runPass();
        QCOMPARE(spies.add.count(), 2);

        ObsFixture::setCurrentScene(nullptr);
        // Losing the scene is treated like a scene without items, so both tracked sources are
        // reported as removed: 2 adds and 2 removals make 4.
        listener.runPass();
        QCOMPARE(spies.remove.count(), 2);
        QCOMPARE(spies.total(), 4);
        QRect queried(1, 2, 3, 4);
        listener.getSourceRect(queried, game);
        QCOMPARE(queried, QRect(1, 2, 3, 4));

        // The removals emptied the table, so the same two sources count as new when the scene
        // comes back: 4 adds and 2 removals make 6.
        scene.makeCurrent();
        listener.runPass();
        QCOMPARE(spies.add.count(), 4);
        QCOMPARE(spies.total(), 6);
    }

    void unknownSourceLeavesRectangle()
    {
        TestScene scene("Main");
        obs_source_t* inScene = scene.gameCapture("InScene");
        obs_source_t* elsewhere = scene.gameCapture("Elsewhere");
        scene.place(inScene, 1, 1);

        ObsSourceListener listener;
        QRect queried(7, 8, 9, 10);
        // No pass has run yet, so the table is empty. A caller has to give the rectangle a
        // sensible value beforehand, because the query has no return value that would tell
        // "unknown" apart.
        listener.getSourceRect(queried, inScene);
        QCOMPARE(queried, QRect(7, 8, 9, 10));

        scene.makeCurrent();
        listener.runPass();
        // This capture exists but has no item in the scene, so it stays unknown even after a pass;
        // the null handle below is handled the same way.
        listener.getSourceRect(queried, elsewhere);
        QCOMPARE(queried, QRect(7, 8, 9, 10));
        listener.getSourceRect(queried, nullptr);
        QCOMPARE(queried, QRect(7, 8, 9, 10));
        QRect empty;
        listener.getSourceRect(empty, elsewhere);
        QVERIFY(empty.isNull());
    }

    // A receiver in the emitting thread is called directly; its query must not find the table locked
    // (it would hang here) and must already see the record it is told about.
    void receiverMayQueryDuringNotification()
    {
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game");
        obs_sceneitem_t* item = scene.place(game, 40, 30, 0.5f, 0.5f);
        scene.makeCurrent();

        ObsSourceListener listener;
        QList<QRect> answers;
        // Asks the listener from inside its own notification, in the middle of a pass. The local
        // rectangle starts out null, so an unanswered query is stored as null.
        auto query = [&](SourceInfo info) {
            QRect rect;
            listener.getSourceRect(rect, info.source);
            answers << rect;
        };
        connect(&listener, &ObsSourceListener::sceneItemAdd, this, query, Qt::DirectConnection);
        connect(&listener, &ObsSourceListener::scenceItemDesPosChanged, this, query, Qt::DirectConnection);
        connect(&listener, &ObsSourceListener::sceneItemRemove, this, query, Qt::DirectConnection);

        listener.runPass();
        vec2 position {};
        vec2_set(&position, 80, 30);
        obs_sceneitem_set_pos(item, &position);
        listener.runPass();
        obs_sceneitem_remove(item);
        listener.runPass();

        QCOMPARE(answers.size(), 3);
        QCOMPARE(edges(answers.at(0)), edges(rectOf(40, 30, 960, 540)));
        QCOMPARE(edges(answers.at(1)), edges(rectOf(80, 30, 960, 540)));
        // When the removal is told, the entry has already left the table, so the query finds
        // nothing and the rectangle stays null. The add and the move, by contrast, were answered
        // with the new values.
        QVERIFY2(answers.at(2).isNull(), qPrintable(edges(answers.at(2))));
    }

    void pollingLoopOnItsThread()
    {
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game");
        scene.place(game, 3, 4);
        scene.makeCurrent();

        QThread thread;
        // The listener has no parent, since Qt refuses to move an object with a parent to another
        // thread; it is therefore deleted by hand at the end.
        auto* listener = new ObsSourceListener;
        listener->setPollInterval(50);
        listener->moveToThread(&thread);
        // A spy records in the emitting thread; this receiver gets the records the way a handler
        // does, queued into the test's thread, which also needs the meta type. Like a handler it is
        // of a class of this program: the ThreadSanitizer runs order a queued record's copy with its
        // delivery where such a class's virtual table reaches QObject::event, which Qt's own
        // QObject does not.
        QueuedReceiver receiver;
        QList<SourceInfo> added;
        QList<SourceInfo> removed;
        connect(listener, &ObsSourceListener::sceneItemAdd, &receiver, [&](SourceInfo info) { added << info; });
        connect(listener, &ObsSourceListener::sceneItemRemove, &receiver, [&](SourceInfo info) { removed << info; });
        thread.start();
        // The result is thrown away on purpose: this empties the record of callers, so that the
        // set read later covers the polling loop alone.
        ObsFixture::takeFrontendCallers();
        // The call is queued into the listener's thread and runs once that thread's event loop
        // picks it up. It returns false if the method cannot be invoked by name.
        QVERIFY(QMetaObject::invokeMethod(listener, "doWork", Qt::QueuedConnection));

        // The macro keeps processing this thread's events while it waits, which lets work meant
        // for this thread run. Two passes show that the loop repeats.
        QTRY_VERIFY_WITH_TIMEOUT(listener->passCount() >= 2, 5000);
        // The front end's scene is read on the thread that created the listener (the module's,
        // OBS Studio's UI thread), never on the listener's own.
        const QSet<QThread*> callers = ObsFixture::takeFrontendCallers();
        QVERIFY2(!callers.contains(&thread), "the listener's thread asked the front end for its current scene");
        QCOMPARE(callers, QSet<QThread*> {QThread::currentThread()});
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 5000);
        QCOMPARE(added.at(0).source, game);
        QCOMPARE(edges(added.at(0).rect), edges(rectOf(3, 4, 1920, 1080)));
        QRect queried;
        // The query is made from this thread while the loop is still running in the other, so it
        // also exercises access to the table across threads.
        listener->getSourceRect(queried, game);
        QCOMPARE(edges(queried), edges(rectOf(3, 4, 1920, 1080)));

        // The loop must give the thread back, or quit() would never end its event loop.
        listener->requestStop();
        thread.quit();
        QVERIFY(thread.wait(30000));
        // Deleting from this thread is allowed because wait() has confirmed that the listener's
        // thread has ended; earlier, a pass could still have been using the object.
        delete listener;
        // Delivers what may still be queued for the receiver, so the counts below are final:
        // repeated passes sent no second add, and stopping does not report the source as removed.
        QCoreApplication::processEvents();
        QCOMPARE(added.size(), 1);
        QCOMPARE(removed.size(), 0);
    }

    // A filter the cards cannot follow (one that changes the picture's size and is neither
    // Crop/Pad nor Scaling) is named once per capture and filter, however many passes see it; a
    // disabled one, and one that keeps the size, are not named.
    void sizeChangingFilterNamedOncePerCaptureAndFilter()
    {
#if defined(__SANITIZE_ADDRESS__)
        // A filtered source is drawn through a texture: Mesa's llvmpipe compiles a shader and
        // registers its unwind tables, and AddressSanitizer's full unwinding at the next
        // allocation deadlocks inside libgcc's unwinder (as in the layout suite).
        QSKIP("drawn through a texture: Mesa's shader compiler and AddressSanitizer's unwinder deadlock");
#endif
        QString error;
        QVERIFY2(ObsFixture::loadFilterModule(&error), qPrintable(error));
        TestScene scene("Main");
        obs_source_t* game = scene.gameCapture("Game");
        obs_source_t* other = scene.windowCapture("Other", QStringLiteral("Deck:Cls:Other.exe"), 1280, 720);
        obs_source_t* quiet = scene.gameCapture("Quiet");
        scene.place(game);
        scene.place(other, 10, 10);
        scene.place(quiet, 20, 20);
        // Adds a scroll filter set to 800x600. The numbers take effect only when limited is true;
        // otherwise the filter leaves the size of the picture alone.
        auto scroll = [](obs_source_t* source, const char* name, bool limited) {
            OBSDataAutoRelease settings = obs_data_create();
            // addFilter() receives the settings before the wrapper gives up its reference at the
            // end of the lambda.
            obs_data_set_bool(settings, "limit_cx", limited);
            obs_data_set_bool(settings, "limit_cy", limited);
            obs_data_set_int(settings, "cx", 800);
            obs_data_set_int(settings, "cy", 600);
            return ObsFixture::addFilter(source, "scroll_filter", name, settings);
        };
        QVERIFY(scroll(game, "Limit", true));
        // The filter has the same name as the one on the first capture, so a record of warnings
        // kept by filter name alone would lose one of the two expected lines.
        QVERIFY(scroll(other, "Limit", true));
        // This filter would change the size, but it is switched off; the next one is switched on
        // but keeps the size. Together they cover both reasons for staying silent on one capture.
        obs_source_set_enabled(scroll(quiet, "Limit off", true), false);
        QVERIFY(scroll(quiet, "Unlimited", false));
        scene.makeCurrent();

        ObsSourceListener listener;
        LogCapture log;
        // Three passes see the same filters, so a warning made on each pass would be counted three
        // times below.
        for (int pass = 0; pass < 3; ++pass) {
            // The filters take their size at libobs's video ticks.
            QVERIFY(ItemLayouts::waitForFrames(2));
            listener.runPass();
        }
        // The text is compared as a whole, so a change to the listener's wording has to be made
        // here too. %1 is the capture and %2 its size without the filter, which differs between
        // the two.
        const QString line = QStringLiteral("ObsSourceListener:: the capture \"%1\" has the filter \"Limit\" (scroll_filter), which "
                                            "changes its picture from %2 to 800x600; cards are placed as if the filter were not there");
        QCOMPARE(log.count(QtWarningMsg, line.arg(QStringLiteral("Game"), QStringLiteral("1920x1080"))), 1);
        QCOMPARE(log.count(QtWarningMsg, line.arg(QStringLiteral("Other"), QStringLiteral("1280x720"))), 1);
        QCOMPARE(log.countStartingWith(QStringLiteral("ObsSourceListener:: the capture \"Quiet\"")), 0);
        // The two lines counted above are all that the listener may log with this prefix, so no
        // further warning about these sources slips through.
        QCOMPARE(log.countStartingWith(QStringLiteral("ObsSourceListener::")), 2);
    }

    void stopBeforeWorkStartsNoPass()
    {
        TestScene scene("Main");
        scene.place(scene.gameCapture("Game"));
        scene.makeCurrent();

        ObsSourceListener listener;
        Spies spies(&listener);
        // The stop comes before the work, and doWork() must not reset it. It is called directly on
        // the test's thread, so a loop that ignored the earlier request would keep this test from
        // returning.
        listener.requestStop();
        listener.doWork();
        QCOMPARE(listener.passCount(), 0);
        QCOMPARE(spies.total(), 0);
    }
};

GHM_OBS_TEST_MAIN(SourceListenerTest)
#include "tst_sourcelistener.moc"
