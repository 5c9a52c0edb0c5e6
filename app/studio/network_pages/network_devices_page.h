#pragma once

#include "app/common/clock.h"
#include "app/network/network_devices_page_model.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

namespace brevanta {

class DevicePairingCard;
class NetworkDevicesPanel;
class NetworkLink;

// The page "Моя сеть": the devices panel with the page's own progress and failure line, the way
// to this computer's permissions and the pairing card. Refreshes the link on opening and every
// 15 s while shown and idle.
class NetworkDevicesPage : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkDevicesPage(NetworkLink &link, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    NetworkDevicesPageModel &model() { return m_model; }
    NetworkDevicesPanel *panel() const { return m_panel; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void redraw();

    NetworkDevicesPageModel m_model;
    QToolButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_failure = nullptr;
    NetworkDevicesPanel *m_panel = nullptr;
};

} // namespace brevanta
