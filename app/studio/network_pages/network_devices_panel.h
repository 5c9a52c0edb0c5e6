#pragma once

#include "app/network/network_devices_panel_model.h"

#include <QIcon>
#include <QWidget>

class QVBoxLayout;

namespace brevanta {

class NetworkLink;

// The devices panel of "Моя сеть" for a scrolling page: the network card, the account's devices,
// "Бан-лист" and "Забытые устройства", and each device's details sheet with its management.
// Every change goes to the host's runner; the host shows progress and failures. Redraws on every
// change of the link and of the host's busy flag.
class NetworkDevicesPanel : public QWidget
{
    Q_OBJECT

public:
    NetworkDevicesPanel(NetworkLink &link, bool busy, NetworkDevicesPanelModel::Runner run, QWidget *parent = nullptr);

    const NetworkDevicesPanelModel &model() const { return m_model; }
    void setBusy(bool busy);
    void rebuild();

    // The sections open or closed, kept across redraws.
    void setSectionsOpen(bool blocked, bool archived);

    // Fills `column` with the details of `record` as the sheet shows them; `closeSheet` closes
    // the sheet before an action starts.
    void fillDetails(QVBoxLayout &column, const Json &record, std::function<void()> closeSheet);

    // The panel's actions, each behind its dialog.
    void details(const Json &record);
    void approveDevice(const Json &record);
    void lifecycle(const Json &record, const QString &action);
    void localSettings(const Json &record);
    void editName();
    void openLocalAccess();

private:
    void build(QVBoxLayout &column);
    QWidget *networkCard();
    QWidget *deviceCard(const Json &record);
    QWidget *section(const QString &title, const QIcon &icon, bool &open, QWidget *body);

    NetworkLink &m_link;
    NetworkDevicesPanelModel m_model;
    QWidget *m_content = nullptr;
    bool m_blockedOpen = false;
    bool m_archivedOpen = false;
};

} // namespace brevanta
