#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/design/kit/settings_link_row.h"
#include "app/studio/integration_settings/browser_settings_model.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

// The screen «Отдельный браузер»: switches the separate browser on or off, edits its allowed
// sites, opens a page, reads, photographs and closes its tabs, and marks navigations of unknown
// outcome as checked. Lays out what its model says and forwards the presses; `directory` is
// "browser" in the data directory.
class BrowserSettings : public QWidget
{
    Q_OBJECT

public:
    explicit BrowserSettings(const QString &directory, Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~BrowserSettings() override;

    BrowserSettingsModel *model() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void redrawUnknown(bool rebuild);
    void redrawTabs(bool rebuild);
    QCoro::Task<> showText(QString text);
    QCoro::Task<> showImage(QByteArray image);

    BrowserSettingsModel *m_model;
    QPushButton *m_back;
    QToolButton *m_refresh;
    QProgressBar *m_progress;
    QLabel *m_error;
    QLabel *m_notice;
    QCheckBox *m_switch;
    QPlainTextEdit *m_sites;
    QPushButton *m_save;
    QLineEdit *m_address;
    QPushButton *m_open;
    QVBoxLayout *m_unknownRows;
    QLabel *m_noTabs;
    QVBoxLayout *m_tabRows;
    // What the rebuilt parts show now.
    QStringList m_drawnUnknown;
    Json m_drawnTabs;
    bool m_drawnBusy = false;
};

// The card "Отдельный браузер" of the assistant settings that opens the screen on the data
// folder's browser directory `directory`.
class BrowserSettingsLink : public SettingsLinkRow
{
    Q_OBJECT

public:
    explicit BrowserSettingsLink(QString directory, QWidget *parent = nullptr);

protected:
    QWidget *makePage() const override;

private:
    QString m_directory;
};

} // namespace brevanta
