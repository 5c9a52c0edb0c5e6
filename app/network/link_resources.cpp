#include "app/network/link_resources.h"

#include "app/common/failures.h"
#include "app/network/network_link.h"
#include "app/trust/device_vault.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/native_wake_settings.h"
#include "app/wake/vault_wake_journal.h"

namespace brevanta {

namespace {

class VaultPowerJournal : public PowerJournal
{
public:
    explicit VaultPowerJournal(VaultWakeJournal journal) : m_journal(std::move(journal)) {}

    QCoro::Task<Json> read(QString slot) const override { return m_journal.read(std::move(slot)); }
    QCoro::Task<Json> claim(QString slot, Json record) const override
    {
        return m_journal.claim(std::move(slot), std::move(record));
    }
    QCoro::Task<> write(QString slot, Json record) const override
    {
        return m_journal.write(std::move(slot), std::move(record));
    }

private:
    VaultWakeJournal m_journal;
};

QCoro::Task<Json> configureOperatingSystem(bool enabled, Clock &clock)
{
    const NativeWakeInspector inspector;
    NativeWakeSettings settings(inspector, clock);
    QCoro::Task<Json> configuring = settings.configure(enabled);
    co_return co_await std::move(configuring);
}

} // namespace

LinkResources::LinkResources(NetworkLink &link)
    : m_link(&link)
{
}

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

PowerHost &LinkResources::wakeHost(PowerHostTools)
{
    throw ValidationFailure(QStringLiteral("Нативный ресурсный исполнитель этой установки ещё не готов"));
}

std::unique_ptr<PowerJournal> LinkResources::powerJournal(QString scope)
{
    return std::make_unique<VaultPowerJournal>(VaultWakeJournal(link().deviceVault(), std::move(scope)));
}

QCoro::Task<Json> LinkResources::configureWakeSettings(bool enabled)
{
    return configureOperatingSystem(enabled, link().clock());
}

DeviceResources deviceResources(NetworkLink &link)
{
    return DeviceResources(std::make_shared<LinkResources>(link));
}

DeviceResources &NetworkLink::resourceService()
{
    if (!m_resourceService)
        m_resourceService = std::make_unique<DeviceResources>(deviceResources(*this));
    return *m_resourceService;
}

} // namespace brevanta
