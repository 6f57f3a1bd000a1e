#pragma once

#include <QString>

class GamePicture;

// The pictures file of the Windows game program (tools/wingame/WinGame.cpp): the window after
// every message of a recorded game, -1 (before the first) included, as GamePicture draws it,
// in a plain text the program reads without Qt. Any thread.
namespace WinGamePictures {

bool write(const GamePicture& picture, const QString& path, QString* error);

} // namespace WinGamePictures
