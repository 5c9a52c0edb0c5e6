/*
 * Presents a NetworkLink through the interfaces that the device resources and the wake host work
 * with. The adapters hold the link by QPointer, so they may outlive it: calls that must return
 * something of the link then throw, while simple queries give an empty answer. Both power roles
 * and the wake host lead to one RemoteWakeHost, which remoteWakeHost creates on first use as a
 * child of the link.
 */
#include "app/network/link_resources.h"

#include "app/common/failures.h"
#include "app/network/link_account_guards.h"
#include "app/network/network_link.h"
#include "app/trust/device_vault.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/native_wake_settings.h"
#include "app/wake/vault_wake_journal.h"

namespace brevanta {

namespace {

// Once the link is gone, relay and deviceVault throw accountChanged, while the other queries
// answer false, an empty list or null.
class LinkWakeHostLink : public LinkAccountGuards<WakeHostLink>
{
public:
    explicit LinkWakeHostLink(NetworkLink &link) : LinkAccountGuards(link), m_link(&link) {}

    RelayClient &relay() override { return link(); }
    DeviceVault &deviceVault() override { return link().deviceVault(); }
    bool connected() const override { return m_link && m_link->connected(); }
    JsonArray devices() const override { return m_link ? m_link->devices() : JsonArray(); }
    WakeTargetController *controller() override
    {
        return m_link ? &m_link->wakeTarget() : nullptr;
    }
    bool runsRelayedJob() const override { return m_link && m_link->relayedJob().id().has_value(); }

private:
    NetworkLink &link() const
    {
        if (!m_link)
            throw ValidationFailure(RemoteWakeHost::accountChanged);
        return *m_link;
    }

    QPointer<NetworkLink> m_link;
};

QCoro::Task<Json> configureOperatingSystem(bool enabled, Clock &clock)
{
    const NativeWakeInspector inspector;
    NativeWakeSettings settings(inspector, clock);
    // Awaited here instead of returning the inner task, because inspector and settings are locals
    // of this frame and must live until the configuring ends.
    QCoro::Task<Json> configuring = settings.configure(enabled);
    co_return co_await std::move(configuring);
}

} // namespace

LinkResources::LinkResources(NetworkLink &link)
    : m_link(&link)
{
}

// Each accessor below goes through here, so using one after the link is gone fails with
// scopeChanged instead of following a dead pointer.
NetworkLink &LinkResources::link() const
{
    if (!m_link)
        throw ValidationFailure(DeviceResources::scopeChanged);
    return *m_link;
}

RelayClient &LinkResources::relay()
{
    return link();
}

QString LinkResources::profileDirectory() const
{
    return link().profileDirectory();
}

DeviceVault &LinkResources::deviceVault()
{
    return link().deviceVault();
}

NetworkPowerTrust &LinkResources::powerTrust()
{
    return link().powerTrust();
}

PowerHost &LinkResources::wakeHost(PowerHostTools tools)
{
    // Gives the same object as powerTarget; the tools count only if this call is the one that
    // creates it.
    return remoteWakeHost(link(), std::move(tools));
}

PowerTarget &LinkResources::powerTarget(PowerHostTools tools)
{
    return remoteWakeHost(link(), std::move(tools));
}

std::unique_ptr<PowerJournal> LinkResources::powerJournal(QString scope)
{
    return std::make_unique<VaultPowerJournal>(VaultWakeJournal(link().deviceVault(), std::move(scope)));
}

QCoro::Task<Json> LinkResources::configureWakeSettings(bool enabled)
{
    // Not a coroutine itself, so a missing link throws at the call and not at the await.
    return configureOperatingSystem(enabled, link().clock());
}

DeviceResources deviceResources(NetworkLink &link)
{
    return DeviceResources(std::make_shared<LinkResources>(link));
}

std::shared_ptr<WakeHostLink> wakeHostLink(NetworkLink &link)
{
    return std::make_shared<LinkWakeHostLink>(link);
}

RemoteWakeHost &remoteWakeHost(NetworkLink &link, PowerHostTools tools, WakeHostSystem system)
{
    // One host per link, looked up among its direct children; when it already exists, the tools
    // and system passed in are ignored.
    if (auto *existing = link.findChild<RemoteWakeHost *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    // The link is the parent and deletes the host with itself.
    auto *host = new RemoteWakeHost(wakeHostLink(link), std::move(tools), std::move(system), &link);
    // With host as the context object, the connection ends when the host is destroyed, so the
    // lambda never runs on a dead pointer.
    QObject::connect(&link, &NetworkLink::changed, host, [host] { host->syncPermission(); });
    return *host;
}

DeviceResources &NetworkLink::resourceService()
{
    // Built at the first request and reused for as long as the link keeps it.
    if (!m_resourceService)
        m_resourceService = std::make_unique<DeviceResources>(deviceResources(*this));
    return *m_resourceService;
}

} // namespace brevanta
