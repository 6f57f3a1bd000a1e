#pragma once

#include <QJsonObject>
#include <QList>

#include <obs.h>

// A libobs source type that stands for a capture of the game's window (or of the add-on's
// window) and draws what that window shows, so that a rendered canvas can be checked against the
// stream packets:
//   - with "sample" (the path of a recorded game, one {"delayMs","message"} object a line) the
//     game window after message "step" of it (-1, the default: before the first): the client
//     area in dark grey, the screen frame centred in it, and every card a box of its own colour
//     at its game-pixel rectangle; the source's size is the client size the messages report;
//   - with "cards" (the JSON text of a picture, as GamePictureState::toJson writes it) that
//     picture instead;
//   - with neither, a marked box of "width" by "height" (default 320x720): magenta with a white
//     border, the add-on's window where the deck-code zone belongs.
// "window" ("title:class:executable") is kept as any capture keeps it, for whoever finds the
// capture by it. Settings change through obs_source_update; drawing runs on libobs's graphics
// thread and reads the picture under the source's own lock.
namespace GamePictureSource {

constexpr const char* WindowSetting = "window";
constexpr const char* SampleSetting = "sample";
constexpr const char* StepSetting = "step";
constexpr const char* CardsSetting = "cards";
constexpr const char* WidthSetting = "width";
constexpr const char* HeightSetting = "height";

// Registers the source type under `id` with `icon` (OBS_ICON_TYPE_GAME_CAPTURE for the game,
// OBS_ICON_TYPE_WINDOW_CAPTURE for the add-on's window). Call after obs_startup, once per id.
void registerType(const char* id, enum obs_icon_type icon, const char* displayName = "Game picture");

// Reads the recorded game at `path` into the source at once (rather than at libobs's next video
// tick, as obs_source_update would) and shows it before its first message. False, with a warning
// in libobs's log, when the file cannot be read.
bool setSample(obs_source_t* source, const char* path);

// The same from messages already read (each {"msg","tms","dat"}), for a host that replays a
// recording changed on the way, as the add-on does for another window size. `name` stands for the
// file in the "sample" setting.
bool setMessages(obs_source_t* source, const QList<QJsonObject>& messages, const char* name);

// Shows message `step` of the source's sample at once (the next frame drawn shows it) and keeps
// it in the source's "step" setting. Sources of other types are left alone.
void setStep(obs_source_t* source, int step);

// A function libobs's graphics thread calls once in each frame's source tick, just before the
// first source of this type is ticked. libobs ticks sources after its tick callbacks, and a
// capture takes its picture in its tick: a host that moves the pictures from here does so where a
// real capture would look. nullptr stops the calls; the call in progress, if any, ends first.
void setTickHook(void (*hook)(void* param), void* param);

// The picture the source shows now, as GamePictureState::toJson writes it (empty for the marked
// box and for sources of other types).
QJsonObject currentPicture(obs_source_t* source);

// The message of the source's sample that a stream packet of `packetType` answers, the first one
// after message `from` (see GamePicture::nextStepFor); -1 when none.
int stepFor(obs_source_t* source, quint8 packetType, int from);

} // namespace GamePictureSource
