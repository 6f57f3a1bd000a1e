/*
 * Builds a scrolling column of labelled rows, a checkable source list and a settings button, then
 * fills it from the outside. Data comes in through showStatus and showStream, which copy finished
 * texts into the labels. What the user does goes out as signals: a ticked box passes through
 * onItemChanged to markRequested, and the button leads to settingsRequested. The list keeps a copy
 * of the sources it last drew, and that copy decides whether a new status rebuilds it.
 */
#include "StatusDock.h"

#include <obs-module.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Looks the key up in the plug-in's locale. A key without a translation comes back as itself, so a
// missing entry shows up as the raw key in the dock.
QString text(const char* key)
{
    return QString::fromUtf8(obs_module_text(key));
}

} // namespace

StatusDock::StatusDock(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GameHandlerStatus"));
    // Wide enough for a row's text on two lines at most, as docks beside the preview usually are.
    setMinimumWidth(320);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The rows scroll when the dock is too small for them: a row is never cut short.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("statusScroll"));
    // Lets the content take the viewport's width, so that the labels wrap to it. With the
    // horizontal scroll bar off, content kept at its own width could not be reached on the right.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("statusContent"));
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    layout->addLayout(form);
    // The dock is the label's parent only at first: adding it to a layout of the content hands it
    // over to the content, so it scrolls with the rest.
    auto row = [&](const char* titleKey, const QString& objectName) {
        auto* value = new QLabel(this);
        value->setObjectName(objectName);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(text(titleKey), value);
        return value;
    };
    addon = row("GameHandler.Dock.Addon", QStringLiteral("addonValue"));
    capture = row("GameHandler.Dock.Capture", QStringLiteral("captureValue"));
    overlay = row("GameHandler.Dock.Overlay", QStringLiteral("overlayValue"));
    packets = row("GameHandler.Dock.Packets", QStringLiteral("packetsValue"));
    // The counts of each kind, folded away until asked for.
    packetCountsToggle = new QToolButton(this);
    packetCountsToggle->setObjectName(QStringLiteral("packetCountsToggle"));
    packetCountsToggle->setText(text("GameHandler.Dock.PacketCounts"));
    packetCountsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    packetCountsToggle->setAutoRaise(true);
    packetCountsToggle->setCheckable(true);
    packetCountsToggle->setArrowType(Qt::RightArrow);
    packetCounts = new QLabel(this);
    packetCounts->setObjectName(QStringLiteral("packetCountsValue"));
    packetCounts->setWordWrap(true);
    packetCounts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden, unchecked and a right arrow are one state. The toggled signal comes only with a
    // change, so these starting values have to agree by themselves.
    packetCounts->hide();
    form->addRow(packetCountsToggle);
    form->addRow(QString(), packetCounts);
    connect(packetCountsToggle, &QToolButton::toggled, this, &StatusDock::showPacketCounts);
    webSocket = row("GameHandler.Dock.WebSocket", QStringLiteral("webSocketValue"));
    report = row("GameHandler.Dock.Report", QStringLiteral("reportValue"));
    problem = row("GameHandler.Dock.Problem", QStringLiteral("problemValue"));
    stream = row("GameHandler.Dock.Stream", QStringLiteral("streamValue"));

    auto* heading = new QLabel(text("GameHandler.Dock.MarkHeading"), this);
    heading->setObjectName(QStringLiteral("markHeading"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    sources = new QListWidget(this);
    sources->setObjectName(QStringLiteral("videoSourcesList"));
    sources->setMinimumHeight(90);
    // The stretch of 1 gives the list the height left over when the dock is taller than its rows.
    layout->addWidget(sources, 1);
    connect(sources, &QListWidget::itemChanged, this, &StatusDock::onItemChanged);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* settings = new QPushButton(text("GameHandler.Dock.Settings"), this);
    settings->setObjectName(QStringLiteral("statusSettingsButton"));
    connect(settings, &QPushButton::clicked, this, &StatusDock::settingsRequested);
    buttons->addWidget(settings);
    layout->addLayout(buttons);
}

// Word-wrapped labels grow taller as they get narrower, so the height is asked for the very width
// returned. With a hint of 300 wide, the width becomes 420 and the height is the one for 420, not
// the one for 300.
QSize StatusDock::contentSizeHint() const
{
    const QSize hint = content->sizeHint();
    const int width = qMax(hint.width(), 420);
    return QSize(width, content->hasHeightForWidth() ? content->heightForWidth(width) : hint.height());
}

void StatusDock::showPacketCounts(bool shown)
{
    packetCountsToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    packetCounts->setVisible(shown);
}

// The labels are set before the early return below, so they follow each status even when the list
// stays as it is. The packet counts are set while folded too, and are current when unfolded.
void StatusDock::showStatus(const PluginStatus& status)
{
    addon->setText(status.addon);
    capture->setText(status.capture);
    overlay->setText(status.overlay);
    packets->setText(status.packets);
    packetCounts->setText(status.packetCounts);
    webSocket->setText(status.webSocket);
    report->setText(status.report);
    problem->setText(status.problem);
    // Rebuilt only when something changed, so that a click in the list is not undone under the
    // streamer's pointer.
    if (status.videoSources == shownSources)
        return;
    shownSources = status.videoSources;
    // Filling the list sets flags and check states on items already in it, which would emit
    // itemChanged and send a mark request per row as if the user had clicked.
    const QSignalBlocker blocker(sources);
    sources->clear();
    for (const PluginStatus::VideoSource& source : shownSources) {
        auto* item = new QListWidgetItem(source.name, sources);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(source.marked ? Qt::Checked : Qt::Unchecked);
    }
}

void StatusDock::showStream(const QString& text)
{
    stream->setText(text);
}

// The item's text is the only link back to the source, so it must stay the bare source name, with
// nothing added for display.
void StatusDock::onItemChanged(QListWidgetItem* item)
{
    emit markRequested(item->text(), item->checkState() == Qt::Checked);
}
