#pragma once

#include "app/resources/device_resources.h"
#include "app/resources/power_target_stand_in.h"
#include "app/resources/resource_link.h"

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
    // No wake host runs on this link yet: power actions to this computer fail honestly.
    PowerHost &wakeHost(PowerHostTools tools) override;
    // Until this link has a wake host of its own, power actions to it are refused as outdated.
    PowerTarget &powerTarget() override { return m_powerTarget; }
    std::unique_ptr<PowerJournal> powerJournal(QString scope) override;
    QCoro::Task<Json> configureWakeSettings(bool enabled) override;

private:
    NetworkLink &link() const;

    QPointer<NetworkLink> m_link;
    PowerTargetStandIn m_powerTarget;
};

// A short-lived device action service over `link`, as the pages make them.
DeviceResources deviceResources(NetworkLink &link);

} // namespace brevanta
