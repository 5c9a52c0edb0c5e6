#include "app/host/remote_usage_link.h"

#include "app/common/failures.h"
#include "app/host/usage_link_adapter.h"
#include "app/network/network_link.h"
#include "app/usage/usage_accounting.h"

namespace brevanta {

RemoteUsageLink::RemoteUsageLink(NetworkLink &link) : m_link(link)
{
    QObject::connect(&link, &NetworkLink::changed, this, &UsageLink::changed);
}

UsageLinkState RemoteUsageLink::linkState() const
{
    return usageLinkState(m_link);
}

Clock &RemoteUsageLink::clock() const
{
    return m_link.clock();
}

QCoro::Task<JsonObject> RemoteUsageLink::agentRequest(QString, JsonObject)
{
    throw Failure(QStringLiteral("На пульте нет своего Codex."));
    co_return JsonObject();
}

QString RemoteUsageLink::profileDirectory() const
{
    return m_link.profileDirectory();
}

QCoro::Task<JsonObject> RemoteUsageLink::relayCall(QString path, std::optional<JsonObject> body)
{
    return m_link.call(std::move(path), std::move(body));
}

QMetaObject::Connection RemoteUsageLink::subscribeAgent(QObject *, std::function<void(const Json &)>)
{
    return {};
}

UsageAccounting &acquireRemoteUsage(NetworkLink &link)
{
    return UsageAccounting::acquire(link, [&link] { return std::make_unique<RemoteUsageLink>(link); });
}

} // namespace brevanta
