#pragma once

#include "app/network/network_devices_panel_model.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace brevanta {

class NetworkLink;

// The devices panel of "Моя сеть" for a scrolling page: the network card, the account's devices,
// "Бан-лист" and "Забытые устройства", and each device's details sheet with its management.
// Every change goes to the host's runner; the host shows progress and failures. Redraws when a
// change of the link or of the host's busy flag changes what it shows.
class NetworkDevicesPanel : public QWidget
{
    Q_OBJECT

public:
    NetworkDevicesPanel(NetworkLink &link, bool busy, NetworkDevicesPanelModel::Runner run, QWidget *parent = nullptr);

    const NetworkDevicesPanelModel &model() const { return m_model; }
    void setBusy(bool busy);
    // Redraws unless the panel already shows what the link holds.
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
    void build(QVBoxLayout &column, const NetworkDevicesPanelModel::View &view);
    QWidget *networkCard(const NetworkDevicesPanelModel::View &view);
    QWidget *deviceCard(const NetworkDevicesPanelModel::Listed &device);
    QWidget *section(const QString &title, const QIcon &icon, bool &open, QWidget *body);

    NetworkLink &m_link;
    NetworkDevicesPanelModel m_model;
    QWidget *m_content = nullptr;
    // What the content shows; none when it must be drawn anew.
    std::optional<NetworkDevicesPanelModel::View> m_drawn;
    // The content's buttons that are disabled while the host is busy.
    std::vector<QPointer<QWidget>> m_actions;
    bool m_blockedOpen = false;
    bool m_archivedOpen = false;
};

} // namespace brevanta
