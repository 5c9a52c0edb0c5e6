#pragma once

#include "app/resources/device_resources.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

class LocalResourceSettingsModel;

// The card «Доступ к этому компьютеру»: the voice message switch, one row per granted folder with
// its close button, the button that grants another folder and the last message. Any page can
// embed it; it reads the settings when it is first shown.
class LocalResourceSettings : public QWidget
{
    Q_OBJECT

public:
    explicit LocalResourceSettings(DeviceResources resources, QWidget *parent = nullptr);

    LocalResourceSettingsModel *model() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();

    LocalResourceSettingsModel *m_model;
    bool m_read = false;
    QProgressBar *m_bar;
    QCheckBox *m_voice;
    QVBoxLayout *m_roots;
    QPushButton *m_allow;
    QLabel *m_message;
};

} // namespace brevanta
