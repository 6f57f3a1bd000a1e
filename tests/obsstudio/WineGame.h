#pragma once

#include <QProcess>
#include <QString>

// The game as a Linux streamer runs it: the project's Windows program (Hearthstone.exe, built with
// MinGW) under Wine, in a Wine prefix of the run's own, drawing the recorded game's pictures and
// stepping to the one a control file names. Every run's prefix is a hard-linked copy of one made
// once per build (makePrefix), since making one takes seconds and a run only reads its files.
// Test thread only; stopped by its destructor at the latest.
class WineGame {
public:
    WineGame() = default;
    ~WineGame();
    WineGame(const WineGame&) = delete;
    WineGame& operator=(const WineGame&) = delete;

    // Why the game cannot run here (no Wine, no MinGW build of the game, no prefix); empty if it can.
    static QString unavailable();
    // Makes the build's Wine prefix if it is not there yet; false with `error`.
    static bool makePrefix(QString* error);
    // A run's own copy of the build's prefix at `target` (hard links, the registry copied);
    // false with `error`.
    static bool copyPrefix(const QString& target, QString* error);

    // Starts the game in `folder` on `display` with its pictures file and waits for its window's
    // first picture; `fullscreen`: a borderless window filling the screen.
    bool start(const QString& folder, const QString& display, const QString& pictures, bool fullscreen, QString* error);
    void stop();

    // The step to show (a decimal number), written by whoever follows the game.
    QString controlFile() const { return control; }
    // The step on the screen, rewritten by the game whenever it has painted a new one.
    QString shownFile() const { return shown; }

private:
    QProcessEnvironment wineEnvironment() const;

    QProcess game;
    QString folder;
    QString prefix;
    QString control;
    QString shown;
};
