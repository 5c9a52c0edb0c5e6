#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace brevanta {

class LocalWakeSettingsModel;
class NetworkLink;

// This computer's wake card: the four switches with their subtitles, the status and error lines,
// the button that closes a stuck power test, the AMT form's button and "Проверить этот
// компьютер". It reads the settings when first shown and again for each new account scope.
class LocalWakeSettings : public QWidget
{
    Q_OBJECT

public:
    explicit LocalWakeSettings(NetworkLink &link, QWidget *parent = nullptr);
    // Over a model made elsewhere, which the card takes.
    LocalWakeSettings(NetworkLink &link, LocalWakeSettingsModel *model, QWidget *parent = nullptr);

    LocalWakeSettingsModel *model() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    QCheckBox *addSwitch(const QString &label, const QString &subtitle, const char *name);
    void openPage(QWidget *page, const QString &title);

    NetworkLink &m_link;
    LocalWakeSettingsModel *m_model;
    bool m_read = false;
    QProgressBar *m_bar;
    QCheckBox *m_wake = nullptr;
    QCheckBox *m_mediator = nullptr;
    QCheckBox *m_networkPower = nullptr;
    QCheckBox *m_diagnostics = nullptr;
    QLabel *m_status;
    QPushButton *m_closeTest;
    QLabel *m_error;
    QPushButton *m_amt;
    QPushButton *m_check;
};

} // namespace brevanta
