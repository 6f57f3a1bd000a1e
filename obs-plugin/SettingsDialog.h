#pragma once

#include "HostSettings.h"

#include <QDialog>
#include <QTimer>

#include <functional>

namespace Ui {
class SettingsDialog;
}

// Tools → "Game Handler Settings": the settings file's values in a form. The form is filled from
// the settings in use whenever it is shown; OK or Apply checks every field, and only a form
// without problems is saved and applied (see SaveFormData). The WebSocket's live address and
// viewers refresh while the dialog is shown. Created once, parented to OBS's main window; lives
// in OBS's UI thread.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    struct Host {
        std::function<HostSettings()> current;
        // Saves and applies; false with `error` (already in the streamer's words) when it cannot.
        std::function<bool(const HostSettings&, QString* error)> saveAndApply;
        // The live part: where the WebSocket is served and to how many viewers.
        std::function<QString()> webSocketNow;
    };

    SettingsDialog(QWidget* parent, Host host);
    ~SettingsDialog() override;

    void toggleShowHide();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fillForm(const HostSettings& settings);
    void browsePacketFolder();
    // Reads the form into settings, checks them, saves and applies; true when all of it went.
    bool SaveFormData();
    void refreshLive();
    void showMessage(const QString& message, bool problem);

    Ui::SettingsDialog* ui;
    Host host;
    QTimer liveTimer;
};
