// The game picture that the simulated host's captures (and the OBS Studio test plug-in's) show:
// the game window after each message of a recorded game, and what its source type draws in
// libobs. Expected boxes come from the add-on's game-pixel rectangles moved by the screen frame's
// offset, (client - screen) / 2, as docs/protocol.md defines the frame.
#include "GamePicture.h"
#include "GamePictureSource.h"
#include "ObsTestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <obs.hpp>

namespace {

QJsonObject message(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// A short game: the window reported alone, a 2xx game with a board whose odd elements the
// picture leaves out as the module does, its end, then a 3xx game with powers and a hand.
QList<QJsonObject> recording()
{
    return {
        message(R"({"msg":100,"tms":1,"dat":{"gameWindow":{"clientWidth":1280,"clientHeight":1024,"screenWidth":1280,"screenHeight":960}}})"),
        message(R"({"msg":200,"tms":2,"dat":{"gameWindow":{"clientWidth":1280,"clientHeight":1024,"screenWidth":1280,"screenHeight":960}}})"),
        message(R"({"msg":202,"tms":3,"dat":{"gameWindow":{"clientWidth":1280,"clientHeight":1024,"screenWidth":1280,"screenHeight":960},
            "friendlyMinion":[5,{"cardId":1,"showing":false,"rect":{"x":0,"y":0,"w":9,"h":9}},{"cardId":2},
                              {"cardId":7,"golden":true,"rect":{"x":10,"y":20,"w":30,"h":40}},{"cardId":8,"rect":{"x":100,"y":20,"w":30,"h":40}}],
            "opponentMinion":[{"cardId":9,"golden":false,"rect":{"x":10,"y":300,"w":30,"h":40}}]}})"),
        message(R"({"msg":201,"tms":4,"dat":{}})"),
        message(R"({"msg":300,"tms":5,"dat":{"gameWindow":{"clientWidth":1000,"clientHeight":700,"screenWidth":900,"screenHeight":700}}})"),
        message(R"({"msg":304,"tms":6,"dat":{"gameWindow":{"clientWidth":1000,"clientHeight":700,"screenWidth":900,"screenHeight":700},
            "friendlyPower":{"card":"HERO_08bp","rect":{"x":400,"y":500,"w":60,"h":60}},"opponentPower":{"card":"HERO_01bp"}}})"),
        message(R"({"msg":306,"tms":7,"dat":{"gameWindow":{"clientWidth":1000,"clientHeight":700,"screenWidth":900,"screenHeight":700},
            "friendlyHand":[{"card":"CS2_029","rect":{"x":300,"y":600,"w":70,"h":90}},{"card":"CS2_024","rect":{"x":340,"y":600,"w":70,"h":90}}]}})"),
    };
}

QString describe(const GamePictureState& state)
{
    QStringList cards;
    for (const GamePictureCard& card : state.cards)
        cards << QStringLiteral("%1#%2 %3 %4,%5 %6x%7")
                     .arg(card.key).arg(card.index).arg(card.id)
                     .arg(card.box.x()).arg(card.box.y()).arg(card.box.width()).arg(card.box.height());
    return QStringLiteral("%1x%2 in %3x%4: %5")
        .arg(state.screenWidth).arg(state.screenHeight).arg(state.clientWidth).arg(state.clientHeight)
        .arg(cards.join(QStringLiteral("; ")));
}

} // namespace

class GamePictureTest : public QObject {
    Q_OBJECT

private slots:
    void pictureAfterEachMessage_data();
    void pictureAfterEachMessage();
    void packetsFindTheirMessages();
    void sourceDrawsThePicture();
};

void GamePictureTest::pictureAfterEachMessage_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
    // Before any message the window already has the size it will report first.
    QTest::newRow("before the first message") << -1 << QStringLiteral("1280x960 in 1280x1024: ");
    QTest::newRow("window alone") << 0 << QStringLiteral("1280x960 in 1280x1024: ");
    // Offset (0, 32); the "showing" card, the number and the card without a rect are left out;
    // the opponent's board lies under the streamer's.
    QTest::newRow("2xx board") << 2
        << QStringLiteral("1280x960 in 1280x1024: opponentMinion#0 9 10,332 30x40; "
                          "friendlyMinion#0 7_gold 10,52 30x40; friendlyMinion#1 8 100,52 30x40");
    QTest::newRow("2xx end drops the board") << 3 << QStringLiteral("1280x960 in 1280x1024: ");
    // Offset (50, 0); the opponent's power has no rect.
    QTest::newRow("3xx powers") << 5 << QStringLiteral("900x700 in 1000x700: friendlyPower#0 HERO_08bp 450,500 60x60");
    QTest::newRow("3xx hand on top of the powers") << 6
        << QStringLiteral("900x700 in 1000x700: friendlyPower#0 HERO_08bp 450,500 60x60; "
                          "friendlyHand#0 CS2_029 350,600 70x90; friendlyHand#1 CS2_024 390,600 70x90");
    QTest::newRow("beyond the end: the last message") << 99 << QStringLiteral(
        "900x700 in 1000x700: friendlyPower#0 HERO_08bp 450,500 60x60; "
        "friendlyHand#0 CS2_029 350,600 70x90; friendlyHand#1 CS2_024 390,600 70x90");
}

void GamePictureTest::pictureAfterEachMessage()
{
    QFETCH(int, step);
    QFETCH(QString, expected);
    GamePicture picture;
    picture.setMessages(recording());
    const GamePictureState state = picture.stateAt(step);
    QCOMPARE(describe(state), expected);
    // Every card of a picture has its own colour.
    QSet<quint32> colours;
    for (const GamePictureCard& card : state.cards)
        colours.insert(card.colour);
    QCOMPARE(colours.size(), state.cards.size());
    // The picture survives its JSON form, as the frame index and the "cards" setting carry it.
    QCOMPARE(describe(GamePictureState::fromJson(state.toJson())), expected);
}

void GamePictureTest::packetsFindTheirMessages()
{
    GamePicture picture;
    picture.setMessages(recording());
    const struct {
        quint8 type;
        int from;
        int expected;
    } cases[] = {
        {0x10, -1, 1}, {0x11, 1, 2}, {0x1F, 2, 3}, {0x20, 3, 4}, {0x23, 4, 5}, {0x25, 5, 6},
        {0x11, 2, -1}, // no later 2xx board
        {0x21, -1, -1}, // no deck code in this game
        {0x30, -1, -1}, // capture notices answer no message
    };
    for (const auto& c : cases)
        QVERIFY2(picture.nextStepFor(c.type, c.from) == c.expected,
                 qPrintable(QStringLiteral("type 0x%1 after %2: %3, expected %4")
                                .arg(c.type, 2, 16, QLatin1Char('0')).arg(c.from).arg(picture.nextStepFor(c.type, c.from)).arg(c.expected)));
}

// What libobs draws for the source: read back from a texture of the client size.
void GamePictureTest::sourceDrawsThePicture()
{
    GamePictureSource::registerType("tst_game_picture", OBS_ICON_TYPE_GAME_CAPTURE);
    OBSSourceAutoRelease game = obs_source_create("tst_game_picture", "Game", nullptr, nullptr);
    QVERIFY(GamePictureSource::setMessages(game, recording(), "recording"));
    GamePictureSource::setStep(game, 2);
    QCOMPARE(obs_source_get_width(game), 1280u);
    QCOMPARE(obs_source_get_height(game), 1024u);

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "width", 200);
    obs_data_set_int(settings, "height", 100);
    OBSSourceAutoRelease addon = obs_source_create("tst_game_picture", "Add-on", settings, nullptr);
    QCOMPARE(obs_source_get_width(addon), 200u);
    QVERIFY(GamePictureSource::currentPicture(addon).isEmpty());

    const auto render = [](obs_source_t* source, uint32_t width, uint32_t height) {
        QImage image(int(width), int(height), QImage::Format_RGBX8888);
        obs_enter_graphics();
        gs_texrender_t* texture = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
        if (gs_texrender_begin(texture, width, height)) {
            vec4 clear {};
            gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
            gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
            obs_source_video_render(source);
            gs_texrender_end(texture);
            gs_stage_texture(stage, gs_texrender_get_texture(texture));
            uint8_t* data = nullptr;
            uint32_t line = 0;
            if (gs_stagesurface_map(stage, &data, &line)) {
                for (uint32_t y = 0; y < height; ++y)
                    memcpy(image.scanLine(int(y)), data + size_t(y) * line, size_t(width) * 4);
                gs_stagesurface_unmap(stage);
            }
        }
        gs_stagesurface_destroy(stage);
        gs_texrender_destroy(texture);
        obs_leave_graphics();
        return image;
    };
    const auto colourAt = [](const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; };

    const QImage picture = render(game, 1280, 1024);
    // The band above the 960-pixel screen frame is the client area's own colour.
    QCOMPARE(colourAt(picture, 640, 10), GamePicture::ClientColour);
    QCOMPARE(colourAt(picture, 640, 40), GamePicture::ScreenColour);
    const GamePictureState state = GamePictureState::fromJson(GamePictureSource::currentPicture(game));
    QCOMPARE(state.cards.size(), 3);
    for (const GamePictureCard& card : state.cards) {
        const QRect box = card.box;
        for (const QPoint& point : {box.center(), box.topLeft(), box.bottomRight()})
            QVERIFY2(colourAt(picture, point.x(), point.y()) == card.colour,
                     qPrintable(QStringLiteral("card %1 at %2,%3: #%4, expected #%5").arg(card.id).arg(point.x()).arg(point.y())
                                    .arg(colourAt(picture, point.x(), point.y()), 6, 16, QLatin1Char('0'))
                                    .arg(card.colour, 6, 16, QLatin1Char('0'))));
        // Just outside the box is the screen frame again.
        QCOMPARE(colourAt(picture, box.left() - 1, box.center().y()), GamePicture::ScreenColour);
    }

    const QImage marked = render(addon, 200, 100);
    QCOMPARE(colourAt(marked, 100, 50), GamePicture::MarkedColour);
    QCOMPARE(colourAt(marked, 1, 1), GamePicture::MarkedBorderColour);
}

GHM_OBS_TEST_MAIN(GamePictureTest)
#include "tst_gamepicture.moc"
