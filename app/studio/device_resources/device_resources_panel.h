#pragma once

#include <QWidget>

class QVBoxLayout;

namespace brevanta {

class DeviceResourcesPanelModel;
class NetworkLink;

// The panel «Папки и голос на устройства»: the heading, one row per computer of the network with
// its power menu, folder browser and voice message buttons, and on a computer this computer's own
// access card and its wake card. The rows follow the link's device list.
class DeviceResourcesPanel : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceResourcesPanel(NetworkLink &link, QWidget *parent = nullptr);
    // Over a model made elsewhere, which the panel takes.
    DeviceResourcesPanel(NetworkLink &link, DeviceResourcesPanelModel *model, QWidget *parent = nullptr);

    DeviceResourcesPanelModel *model() const { return m_model; }

private:
    void redrawRows();
    QWidget *row(int index);

    NetworkLink &m_link;
    DeviceResourcesPanelModel *m_model;
    QVBoxLayout *m_rows;
};

} // namespace brevanta
