#include "StatusDock.h"

#include <obs-module.h>

#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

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
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);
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
    live = row("GameHandler.Dock.Live", QStringLiteral("liveValue"));
    packets = row("GameHandler.Dock.Packets", QStringLiteral("packetsValue"));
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
    layout->addWidget(sources, 1);
    connect(sources, &QListWidget::itemChanged, this, &StatusDock::onItemChanged);
}

void StatusDock::showStatus(const PluginStatus& status)
{
    addon->setText(status.addon);
    capture->setText(status.capture);
    live->setText(status.live);
    packets->setText(status.packets);
    webSocket->setText(status.webSocket);
    report->setText(status.report);
    problem->setText(status.problem);
    // Rebuilt only when something changed, so that a click in the list is not undone under the
    // streamer's pointer.
    if (status.videoSources == shownSources)
        return;
    shownSources = status.videoSources;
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

void StatusDock::onItemChanged(QListWidgetItem* item)
{
    emit markRequested(item->text(), item->checkState() == Qt::Checked);
}
