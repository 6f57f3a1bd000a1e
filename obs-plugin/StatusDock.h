#pragma once

#include "PluginStatus.h"

#include <QWidget>

class QFormLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QToolButton;

// The content of the plug-in's dock: the latest PluginStatus in labels (the packet counts behind
// an expander), the program scene's video sources in OBS's order with a box each to mark one as
// the game's capture, and a button to the settings. It only shows what it is given and asks for
// a mark through markRequested, for the settings through settingsRequested. It scrolls rather
// than cut a row short when the dock is small. Lives in OBS's UI thread.
class StatusDock : public QWidget {
    Q_OBJECT

public:
    explicit StatusDock(QWidget* parent = nullptr);

    void showStatus(const PluginStatus& status);
    // Whether the packets go into the stream's video (StreamCarrier).
    void showStream(const QString& text);
    // What the content asks for when nothing is cut: the dock's first size.
    QSize contentSizeHint() const;

signals:
    void markRequested(const QString& sourceName, bool marked);
    void settingsRequested();

private:
    void onItemChanged(QListWidgetItem* item);
    void showPacketCounts(bool shown);

    QWidget* content;
    QFormLayout* form;
    QLabel* addon;
    QLabel* capture;
    QLabel* overlay;
    QLabel* packets;
    QToolButton* packetCountsToggle;
    QLabel* packetCounts;
    QLabel* webSocket;
    QLabel* report;
    QLabel* problem;
    QLabel* stream;
    QListWidget* sources;
    QList<PluginStatus::VideoSource> shownSources;
};
