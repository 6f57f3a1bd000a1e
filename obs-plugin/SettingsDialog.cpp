/*
 * Shows the plug-in's settings in a form, checks what was typed and hands it to the host to save
 * and apply. Each showing fills the form anew from host.current(); OK and Apply send the fields as
 * raw text through HostSettings::fromForm, and host.saveAndApply gets the result only when no
 * problem was found. Problems come back as a key, a reason and a value, and are turned into
 * sentences in OBS's language beside the form. While the dialog is visible, a timer keeps its
 * WebSocket line current.
 */
#include "SettingsDialog.h"

#include "ui_SettingsDialog.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QDir>
#include <QFileDialog>
#include <QPushButton>

namespace {

QString text(const char* key)
{
    return QString::fromUtf8(obs_module_text(key));
}

// The locale's name of a settings key's field.
QString fieldName(const QString& key)
{
    // Holds locale keys, not texts: the table is built once, while text() looks the words up at
    // each call. Its keys must match those SaveFormData puts in its map; a key without an entry
    // here would be reported under the room field's name.
    static const QMap<QString, const char*> names {
        {QStringLiteral("roomId"), "GameHandler.Settings.RoomId"},
        {QStringLiteral("token"), "GameHandler.Settings.Token"},
        {QStringLiteral("signature"), "GameHandler.Settings.Signature"},
        {QStringLiteral("requestTime"), "GameHandler.Settings.RequestTime"},
        {QStringLiteral("status"), "GameHandler.Settings.Status"},
        {QStringLiteral("packetFolder"), "GameHandler.Settings.PacketFolder"},
        {QStringLiteral("webSocketPort"), "GameHandler.Settings.WebSocketPort"},
        {QStringLiteral("allowedOrigins"), "GameHandler.Settings.AllowedOrigins"},
        {QStringLiteral("statusServiceUrl"), "GameHandler.Settings.StatusService"},
    };
    QString name = text(names.value(key, "GameHandler.Settings.RoomId"));
    // A form label may end in a colon, which would break up the sentence the name is put into:
    // "Port:" becomes "Port".
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

// One sentence for one problem, built from the reason's locale text with the field's name and the
// rejected value put in.
QString problemText(const HostSettings::Problem& problem)
{
    const QString field = fieldName(problem.key);
    switch (problem.reason) {
    case HostSettings::Reason::NotWholeNumber:
        return text("GameHandler.Settings.Problem.NotWholeNumber").arg(field, problem.value);
    case HostSettings::Reason::OutOfRange:
        // The first arg fills the two lowest-numbered markers in one pass, the next two the
        // remaining ones in rising order. A translation must therefore number them field, value,
        // first bound, second bound, in whatever order its sentence uses them.
        return text("GameHandler.Settings.Problem.OutOfRange")
            .arg(field, problem.value)
            .arg(HostSettings::rangeOf(problem.key).first)
            .arg(HostSettings::rangeOf(problem.key).second);
    case HostSettings::Reason::NotAbsoluteFolder:
        return text("GameHandler.Settings.Problem.NotAbsoluteFolder").arg(field, problem.value);
    case HostSettings::Reason::NotOrigin:
        return text("GameHandler.Settings.Problem.NotOrigin").arg(field, problem.value);
    case HostSettings::Reason::NotServiceAddress:
        return text("GameHandler.Settings.Problem.NotServiceAddress").arg(field, problem.value);
    }
    // Reached only by a reason without a case above; the message then still names the field.
    return field;
}

} // namespace

// In this body the name host means the parameter, which has already been moved from. Code added
// here must use this->host; the other methods, and so the handlers that call them, see the member.
SettingsDialog::SettingsDialog(QWidget* parent, Host host) : QDialog(parent, Qt::Dialog), ui(new Ui::SettingsDialog), host(std::move(host))
{
    setObjectName(QStringLiteral("GameHandlerSettingsDialog"));
    // The form's texts are the locale's keys; Qt's translation hands them to the plug-in's locale.
    obs_frontend_push_ui_translation(obs_module_get_string);
    ui->setupUi(this);
    // Must directly follow setupUi: the pushed translation would otherwise also apply to Qt texts
    // translated later elsewhere in OBS.
    obs_frontend_pop_ui_translation();
    ui->roomIdLineEdit->setPlaceholderText(text("GameHandler.Settings.RoomId.Hint"));
    ui->requestTimeLineEdit->setPlaceholderText(text("GameHandler.Settings.RequestTime.Hint"));
    ui->packetFolderLineEdit->setPlaceholderText(text("GameHandler.Settings.PacketFolder.Hint"));
    ui->webSocketPortLineEdit->setPlaceholderText(text("GameHandler.Settings.WebSocketPort.Hint"));
    ui->statusServiceLineEdit->setPlaceholderText(text("GameHandler.Settings.StatusService.Hint"));
    ui->allowedOriginsTextEdit->setPlaceholderText(text("GameHandler.Settings.AllowedOrigins.Hint"));
    // Each field says what it is for and where its value comes from, on its label too.
    const QList<QPair<QList<QWidget*>, const char*>> tips {
        {{ui->roomIdLabel, ui->roomIdLineEdit}, "GameHandler.Settings.RoomId.Tip"},
        {{ui->tokenLabel, ui->tokenLineEdit}, "GameHandler.Settings.Token.Tip"},
        {{ui->signatureLabel, ui->signatureLineEdit}, "GameHandler.Settings.Signature.Tip"},
        {{ui->requestTimeLabel, ui->requestTimeLineEdit}, "GameHandler.Settings.RequestTime.Tip"},
        {{ui->statusLabel, ui->statusLineEdit}, "GameHandler.Settings.Status.Tip"},
        {{ui->statusServiceLabel, ui->statusServiceLineEdit}, "GameHandler.Settings.StatusService.Tip"},
        {{ui->packetFolderLabel, ui->packetFolderLineEdit}, "GameHandler.Settings.PacketFolder.Tip"},
        {{ui->packetFolderBrowseButton}, "GameHandler.Settings.PacketFolder.Browse.Tip"},
        {{ui->webSocketPortLabel, ui->webSocketPortLineEdit}, "GameHandler.Settings.WebSocketPort.Tip"},
        {{ui->allowedOriginsLabel, ui->allowedOriginsTextEdit}, "GameHandler.Settings.AllowedOrigins.Tip"},
        {{ui->webSocketNowLabel, ui->webSocketNowValue}, "GameHandler.Settings.WebSocketNow.Tip"},
    };
    for (const auto& tip : tips) {
        for (QWidget* widget : tip.first)
            widget->setToolTip(text(tip.second));
    }
    connect(ui->packetFolderBrowseButton, &QPushButton::clicked, this, &SettingsDialog::browsePacketFolder);

    // OK closes the dialog only after a successful save, so that after a failure the input and the
    // message stay in view.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] {
        if (SaveFormData())
            hide();
    });
    // Nothing needs undoing on cancel: the edits live only in the widgets, and the next showing
    // overwrites them.
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::hide);
    // The button box emits neither accepted nor rejected for an Apply button, hence a connection
    // of its own. The form must contain that button, or button() returns null.
    connect(ui->buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { SaveFormData(); });
    // Only the interval is set here; showEvent starts the timer and hideEvent stops it, so a
    // hidden dialog asks the host nothing.
    liveTimer.setInterval(1000);
    connect(&liveTimer, &QTimer::timeout, this, &SettingsDialog::refreshLive);
}

SettingsDialog::~SettingsDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void SettingsDialog::toggleShowHide()
{
    setVisible(!isVisible());
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Also drops edits left unsaved when the dialog was last hidden, and the message below goes
    // with them.
    fillForm(host.current());
    ui->problemsLabel->clear();
    refreshLive();
    liveTimer.start();
}

void SettingsDialog::hideEvent(QHideEvent* event)
{
    liveTimer.stop();
    QDialog::hideEvent(event);
}

// Changes only the field; the folder takes effect once the form is saved. The chooser opens at the
// typed folder if that is an absolute path, otherwise at the home folder.
void SettingsDialog::browsePacketFolder()
{
    const QString current = ui->packetFolderLineEdit->text().trimmed();
    const QString chosen = QFileDialog::getExistingDirectory(this, text("GameHandler.Settings.PacketFolder.BrowseTitle"),
                                                             QDir::isAbsolutePath(current) ? current : QDir::homePath());
    // Empty when the chooser was cancelled: the typed folder then stays.
    if (!chosen.isEmpty())
        ui->packetFolderLineEdit->setText(QDir::toNativeSeparators(chosen));
}

// Numbers that count as not set become empty fields, so that their hints show. The limits differ:
// a room or request time of 0 is left blank, while a port of 0 appears as "0" and only a negative
// one, such as -1, is blank. The status is always shown.
void SettingsDialog::fillForm(const HostSettings& settings)
{
    ui->roomIdLineEdit->setText(settings.roomId > 0 ? QString::number(settings.roomId) : QString());
    ui->tokenLineEdit->setText(QString::fromUtf8(settings.token));
    ui->signatureLineEdit->setText(QString::fromUtf8(settings.signature));
    ui->requestTimeLineEdit->setText(settings.requestTime > 0 ? QString::number(settings.requestTime) : QString());
    ui->statusLineEdit->setText(QString::number(settings.status));
    ui->packetFolderLineEdit->setText(settings.packetFolder);
    ui->webSocketPortLineEdit->setText(settings.webSocketPort >= 0 ? QString::number(settings.webSocketPort) : QString());
    ui->statusServiceLineEdit->setText(settings.statusServiceUrl);
    // Long addresses show from their start.
    for (QLineEdit* edit : {ui->packetFolderLineEdit, ui->statusServiceLineEdit})
        edit->setCursorPosition(0);
    ui->allowedOriginsTextEdit->setPlainText(settings.allowedOrigins.join(QLatin1Char('\n')));
}

// Returns true only when the settings were saved and applied; on false the form keeps what was
// typed and the message tells why.
bool SettingsDialog::SaveFormData()
{
    const QMap<QString, QString> fields {
        {QStringLiteral("roomId"), ui->roomIdLineEdit->text()},
        {QStringLiteral("token"), ui->tokenLineEdit->text()},
        {QStringLiteral("signature"), ui->signatureLineEdit->text()},
        {QStringLiteral("requestTime"), ui->requestTimeLineEdit->text()},
        {QStringLiteral("status"), ui->statusLineEdit->text()},
        {QStringLiteral("packetFolder"), ui->packetFolderLineEdit->text()},
        {QStringLiteral("webSocketPort"), ui->webSocketPortLineEdit->text()},
        {QStringLiteral("statusServiceUrl"), ui->statusServiceLineEdit->text()},
        {QStringLiteral("allowedOrigins"), ui->allowedOriginsTextEdit->toPlainText()},
    };
    QList<HostSettings::Problem> problems;
    const HostSettings settings = HostSettings::fromForm(fields, &problems);
    // All problems are shown together, one per line, and a single one keeps every field from being
    // saved.
    if (!problems.isEmpty()) {
        QStringList lines;
        for (const HostSettings::Problem& problem : problems)
            lines.append(problemText(problem));
        showMessage(lines.join(QLatin1Char('\n')), true);
        return false;
    }
    QString error;
    if (!host.saveAndApply(settings, &error)) {
        showMessage(error, true);
        return false;
    }
    showMessage(text("GameHandler.Settings.Saved"), false);
    // Shows the state after the save at once instead of at the timer's next tick, up to a second
    // later.
    refreshLive();
    return true;
}

void SettingsDialog::showMessage(const QString& message, bool problem)
{
    // The empty style sheet takes the red off again when a success follows a problem.
    ui->problemsLabel->setStyleSheet(problem ? QStringLiteral("color: #d84040;") : QString());
    ui->problemsLabel->setText(message);
}

// Runs in the UI thread, once a second while the dialog is visible, so a slow host.webSocketNow()
// would hold up the window.
void SettingsDialog::refreshLive()
{
    ui->webSocketNowValue->setText(host.webSocketNow());
}
