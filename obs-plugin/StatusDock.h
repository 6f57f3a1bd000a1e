#pragma once

#include "PluginStatus.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;

// The content of the plug-in's dock: the latest PluginStatus in labels, and the program scene's
// video sources with a box each to mark one as the game's capture. It only shows what it is given
// and asks for a mark through markRequested. Lives in OBS's UI thread.
class StatusDock : public QWidget {
    Q_OBJECT

public:
    explicit StatusDock(QWidget* parent = nullptr);

    void showStatus(const PluginStatus& status);
    // Whether the packets go into the stream's video (StreamCarrier).
    void showStream(const QString& text);

signals:
    void markRequested(const QString& sourceName, bool marked);

private:
    void onItemChanged(QListWidgetItem* item);

    QLabel* addon;
    QLabel* capture;
    QLabel* live;
    QLabel* packets;
    QLabel* webSocket;
    QLabel* report;
    QLabel* problem;
    QLabel* stream;
    QListWidget* sources;
    QList<PluginStatus::VideoSource> shownSources;
};
