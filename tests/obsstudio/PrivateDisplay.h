#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// An X server of one run's own (Xvfb), with a window manager (openbox) on it when asked: a run
// whose windows must not meet another run's (a screen capture sees every window on its screen)
// or that needs a window manager (OBS's Linux window capture lists windows only under one).
// Test thread only; stopped by its destructor at the latest.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool start(QSize screen, bool windowManager, QString* error);
    void stop();
    // ":N", once started.
    QString name() const { return display; }

private:
    bool startManager(QString* error);

    QProcess server;
    QProcess manager;
    QString display;
    QString managerLog; // openbox's output, for a failure's message
};
