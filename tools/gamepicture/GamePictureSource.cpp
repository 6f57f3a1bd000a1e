#include "GamePictureSource.h"

#include "GamePicture.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>

#include <graphics/matrix4.h>
#include <obs.hpp>

namespace {

constexpr int MarkedBorder = 6;

// The ids registered with this type, so that a source handed in is known to hold our data.
QSet<QByteArray>& registeredIds()
{
    static QSet<QByteArray> ids;
    return ids;
}

struct TickHook {
    QMutex lock; // setTickHook runs on the host's thread, the calls on libobs's graphics thread
    void (*hook)(void*) = nullptr;
    void* param = nullptr;
    uint64_t calledAt = 0; // the video frame time of the last call (graphics thread only)
};

TickHook& tickHook()
{
    static TickHook hook;
    return hook;
}

// Every source of the type is ticked each frame; the first of a frame calls the hook.
void tick(void*, float)
{
    TickHook& hook = tickHook();
    QMutexLocker locker(&hook.lock);
    const uint64_t frame = obs_get_video_frame_time();
    if (!hook.hook || frame == hook.calledAt)
        return;
    hook.calledAt = frame;
    hook.hook(hook.param);
}

struct PictureData {
    obs_source_t* source = nullptr; // not owned: the source owns this data
    QMutex lock;                    // guards everything below; update and drawing run on different threads
    GamePicture picture;
    QString samplePath;
    bool hasPicture = false;
    GamePictureState state;
    int width = 320;
    int height = 720;
};

void update(void* data, obs_data_t* settings)
{
    auto* picture = static_cast<PictureData*>(data);
    const QString sample = QString::fromUtf8(obs_data_get_string(settings, GamePictureSource::SampleSetting));
    const QByteArray cards = obs_data_get_string(settings, GamePictureSource::CardsSetting);
    const int step = int(obs_data_get_int(settings, GamePictureSource::StepSetting));
    const int width = int(obs_data_get_int(settings, GamePictureSource::WidthSetting));
    const int height = int(obs_data_get_int(settings, GamePictureSource::HeightSetting));

    GamePicture loaded;
    bool reload = false;
    QString error;
    {
        QMutexLocker locker(&picture->lock);
        // A path equal to the one already loaded is not read again, so an update that changes just
        // the step costs no file access.
        reload = !sample.isEmpty() && sample != picture->samplePath;
    }
    // The file is read outside the lock, so that drawing never waits for the disk.
    if (reload && !loaded.loadSample(sample, &error)) {
        // The game loaded before, if there is one, stays in place together with its path.
        blog(LOG_WARNING, "game picture: %s", qUtf8Printable(error));
        reload = false;
    }

    QMutexLocker locker(&picture->lock);
    if (reload) {
        picture->picture = loaded;
        picture->samplePath = sample;
    }
    // Forgetting the path makes the same file load afresh when it is set again.
    if (sample.isEmpty())
        picture->samplePath.clear();
    picture->width = width > 0 ? width : 320;
    picture->height = height > 0 ? height : 720;
    // Text that is not a JSON object leaves no picture, and the bordered box is drawn; the sample
    // is not used as a fallback.
    if (!cards.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(cards);
        picture->state = GamePictureState::fromJson(document.object());
        picture->hasPicture = document.isObject();
    } else if (!picture->samplePath.isEmpty()) {
        picture->state = picture->picture.stateAt(step);
        picture->hasPicture = true;
    } else {
        picture->state = GamePictureState();
        picture->hasPicture = false;
    }
}

void* create(obs_data_t* settings, obs_source_t* source)
{
    auto* picture = new PictureData;
    picture->source = source;
    // Applies the settings at once, so the source has its size and picture from the start.
    update(picture, settings);
    return picture;
}

void destroy(void* data)
{
    delete static_cast<PictureData*>(data);
}

void defaults(obs_data_t* settings)
{
    obs_data_set_default_int(settings, GamePictureSource::StepSetting, -1);
}

uint32_t widthOf(void* data)
{
    auto* picture = static_cast<PictureData*>(data);
    QMutexLocker locker(&picture->lock);
    // render() picks its size by the same rule. The two have to agree, or the drawing would not
    // match the area reported to libobs.
    return uint32_t(picture->hasPicture && picture->state.clientWidth > 0 ? picture->state.clientWidth : picture->width);
}

uint32_t heightOf(void* data)
{
    auto* picture = static_cast<PictureData*>(data);
    QMutexLocker locker(&picture->lock);
    return uint32_t(picture->hasPicture && picture->state.clientHeight > 0 ? picture->state.clientHeight : picture->height);
}

void fill(gs_eparam_t* colourParam, gs_effect_t* effect, quint32 colour, int x, int y, int w, int h)
{
    // A small source makes the inner box negative: a width of 10 gives 10 - 2 * 6 = -2, which
    // would turn into a huge number in the unsigned sprite size.
    if (w <= 0 || h <= 0)
        return;
    vec4 value {};
    vec4_set(&value, float((colour >> 16) & 0xff) / 255.0f, float((colour >> 8) & 0xff) / 255.0f,
             float(colour & 0xff) / 255.0f, 1.0f);
    gs_effect_set_vec4(colourParam, &value);
    // The sprite is drawn at the origin, so the matrix carries the position; push and pop keep it
    // from shifting the next box.
    gs_matrix_push();
    gs_matrix_translate3f(float(x), float(y), 0.0f);
    while (gs_effect_loop(effect, "Solid"))
        gs_draw_sprite(nullptr, 0, uint32_t(w), uint32_t(h));
    gs_matrix_pop();
}

void render(void* data, gs_effect_t*)
{
    auto* picture = static_cast<PictureData*>(data);
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_eparam_t* colour = gs_effect_get_param_by_name(solid, "color");

    // Held until the last box is drawn: `state` below is a reference, and an update must not
    // replace the cards during the loop.
    QMutexLocker locker(&picture->lock);
    if (!picture->hasPicture) {
        const int w = picture->width, h = picture->height;
        fill(colour, solid, GamePicture::MarkedBorderColour, 0, 0, w, h);
        fill(colour, solid, GamePicture::MarkedColour, MarkedBorder, MarkedBorder, w - 2 * MarkedBorder, h - 2 * MarkedBorder);
        return;
    }
    const GamePictureState& state = picture->state;
    const int w = state.clientWidth > 0 ? state.clientWidth : picture->width;
    const int h = state.clientHeight > 0 ? state.clientHeight : picture->height;
    fill(colour, solid, GamePicture::ClientColour, 0, 0, w, h);
    // Centred by the same formula as the card offsets in GamePicture, so the cards line up with
    // the frame. It has to follow the client area and precede the cards, since later boxes cover
    // earlier ones.
    fill(colour, solid, GamePicture::ScreenColour, (state.clientWidth - state.screenWidth) / 2,
         (state.clientHeight - state.screenHeight) / 2, state.screenWidth, state.screenHeight);
    for (const GamePictureCard& card : state.cards)
        fill(colour, solid, card.colour, card.box.x(), card.box.y(), card.box.width(), card.box.height());
}

// The picture behind `source`; null when the source is not of a registered picture type or has
// no data.
PictureData* pictureOf(obs_source_t* source)
{
    // The id is checked before the cast, because the data pointer carries no type and another
    // source's data would be read as PictureData.
    if (!source || !registeredIds().contains(QByteArray(obs_source_get_id(source))))
        return nullptr;
    return static_cast<PictureData*>(obs_obj_get_data(source));
}

// The source's settings with `sample` stored in them, to be shown from before its first message.
OBSDataAutoRelease settingsWithSample(obs_source_t* source, const char* sample)
{
    // These are the source's own settings, not a copy, so the writes stay after the returned
    // handle drops its reference.
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_string(settings, GamePictureSource::SampleSetting, sample);
    obs_data_set_int(settings, GamePictureSource::StepSetting, -1);
    return settings;
}

} // namespace

namespace GamePictureSource {

void registerType(const char* id, enum obs_icon_type icon, const char* displayName)
{
    obs_source_info info {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    // Custom drawing: the boxes are drawn with the solid effect, which cannot run inside the
    // default effect's technique that libobs would otherwise wrap around the call.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.type_data = const_cast<char*>(displayName);
    info.get_name = [](void* typeData) { return static_cast<const char*>(typeData); };
    info.create = create;
    info.destroy = destroy;
    info.update = update;
    info.get_defaults = defaults;
    info.get_width = widthOf;
    info.get_height = heightOf;
    info.video_render = render;
    info.video_tick = tick;
    info.icon_type = icon;
    registeredIds().insert(QByteArray(id));
    obs_register_source(&info);
}

bool setSample(obs_source_t* source, const char* path)
{
    OBSDataAutoRelease settings = settingsWithSample(source, path);
    PictureData* picture = pictureOf(source);
    if (!picture)
        return false;
    // Called before the lock is taken, as update() locks for itself.
    update(picture, settings);
    QMutexLocker locker(&picture->lock);
    // After a failed load the path is still the old one, so the comparison reports the failure.
    return picture->samplePath == QString::fromUtf8(path);
}

bool setMessages(obs_source_t* source, const QList<QJsonObject>& messages, const char* name)
{
    OBSDataAutoRelease settings = settingsWithSample(source, name);
    PictureData* picture = pictureOf(source);
    if (!picture)
        return false;
    QMutexLocker locker(&picture->lock);
    picture->picture.setMessages(messages);
    // The name takes the place of a path: it equals the sample setting stored above, so a later
    // update() regards it as loaded and opens no file.
    picture->samplePath = QString::fromUtf8(name);
    picture->state = picture->picture.stateAt(-1);
    picture->hasPicture = true;
    return true;
}

void setStep(obs_source_t* source, int step)
{
    // libobs applies a video source's update only at its next video tick; a host that renders a
    // frame right after the step changes must see the new picture, so the step is applied here
    // and stored in the settings for whoever reads them.
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_int(settings, StepSetting, step);
    PictureData* picture = pictureOf(source);
    if (!picture)
        return;
    QMutexLocker locker(&picture->lock);
    // The setting is stored in any case; the picture follows only when a game is loaded and no
    // cards setting overrides it, the same precedence as in update().
    if (!picture->samplePath.isEmpty() && obs_data_get_string(settings, CardsSetting)[0] == '\0')
        picture->state = picture->picture.stateAt(step);
}

void setTickHook(void (*hook)(void* param), void* param)
{
    TickHook& tickHook = ::tickHook();
    QMutexLocker locker(&tickHook.lock);
    tickHook.hook = hook;
    tickHook.param = param;
    tickHook.calledAt = 0;
}

QJsonObject currentPicture(obs_source_t* source)
{
    PictureData* picture = pictureOf(source);
    if (!picture)
        return QJsonObject();
    QMutexLocker locker(&picture->lock);
    // Converted under the lock, so the result is one consistent moment. It has the form that the
    // cards setting takes.
    return picture->hasPicture ? picture->state.toJson() : QJsonObject();
}

int stepFor(obs_source_t* source, quint8 packetType, int from)
{
    PictureData* picture = pictureOf(source);
    if (!picture)
        return -1;
    // Searches the loaded messages, not the picture shown, so it does not depend on the current
    // step.
    QMutexLocker locker(&picture->lock);
    return picture->picture.nextStepFor(packetType, from);
}

} // namespace GamePictureSource
