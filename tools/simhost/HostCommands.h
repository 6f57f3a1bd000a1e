#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

// The simulated host's command input: one command a line on standard input, so that an add-on
// team can try its own pause and resume, a hidden capture and a resized game window while the
// module is linked. Each command is acknowledged on stderr; an unknown one says what is known.
//
//   live off | live on        stop or start streaming (the host's living callbacks)
//   hide game | show game     hide or show the game capture's scene item
//   hide addon | show addon   the same for the add-on's own window capture
//   window WIDTHxHEIGHT       the game window's client size: the capture's picture is redrawn at
//                             that size, its scene item keeps its transform
//   where                     where both captures sit on the canvas now
//   quit                      end the run as its duration would
class HostCommands : public QObject {
public:
    struct Actions {
        std::function<void(bool)> setLive;
        std::function<void(bool)> setGameVisible;
        std::function<void(bool)> setAddonVisible;
        std::function<bool(int, int, QString*)> resizeGameWindow;
        std::function<QString()> where;
        std::function<void()> quit;
    };

    explicit HostCommands(Actions actions, QObject* parent = nullptr);

    // Starts reading standard input.
    void start();
    // Runs one command line; returns the acknowledgement (or what went wrong).
    QString run(const QString& line);

private:
    void readInput();

    Actions actions;
    QSocketNotifier* notifier = nullptr;
    QByteArray pending;
};
