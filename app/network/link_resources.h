#pragma once

#include "app/resources/device_resources.h"
#include "app/resources/resource_link.h"
#include "app/wake/remote_wake_host.h"

#include <QPointer>

namespace brevanta {

class NetworkLink;

// Device actions' view of one account link. Every accessor fails once the link is gone.
class LinkResources : public ResourceLink
{
public:
    explicit LinkResources(NetworkLink &link);

    RelayClient &relay() override;
    QString profileDirectory() const override;
    DeviceVault &deviceVault() override;
    NetworkPowerTrust &powerTrust() override;
    // The link's one wake host, made on the first call.
    PowerHost &wakeHost(PowerHostTools tools) override;
    // The link's one wake host, made on the first call.
    PowerTarget &powerTarget(PowerHostTools tools) override;
    std::unique_ptr<PowerJournal> powerJournal(QString scope) override;
    QCoro::Task<Json> configureWakeSettings(bool enabled) override;

private:
    NetworkLink &link() const;

    QPointer<NetworkLink> m_link;
};

// A short-lived device action service over `link`, as the pages make them.
DeviceResources deviceResources(NetworkLink &link);

// The wake host's view of `link`. Every accessor fails once the link is gone.
std::shared_ptr<WakeHostLink> wakeHostLink(NetworkLink &link);
// The one wake host of `link`, made on the first call with `tools` and `system`, owned by the link
// and told of each of its changes; later calls give it unchanged.
RemoteWakeHost &remoteWakeHost(NetworkLink &link, PowerHostTools tools, WakeHostSystem system = {});

} // namespace brevanta
