#include "app/host/usage_link_adapter.h"

#include "app/common/failures.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/usage/usage_accounting.h"

namespace brevanta {

UsageLinkAdapter::UsageLinkAdapter(NetworkLink &link, KelvaroController &controller) : UsageLinkAdapter(link)
{
    m_controller = &controller;
}

UsageLinkAdapter::UsageLinkAdapter(NetworkLink &link) : m_link(link)
{
    QObject::connect(&link, &NetworkLink::changed, this, &UsageLink::changed);
}

UsageLinkState UsageLinkAdapter::linkState() const
{
    const RelayScope scope = m_link.scope();
    return UsageLinkState{
        scope.controlOnly, m_link.relayBaseUrl().toString(), scope.networkId, scope.deviceId,
        scope.signedIn,    scope.trusted,
    };
}

Clock &UsageLinkAdapter::clock() const
{
    return m_link.clock();
}

bool UsageLinkAdapter::agentConnected() const
{
    return m_controller && m_controller->state().connected;
}

std::optional<QString> UsageLinkAdapter::selectedThreadId() const
{
    const KelvaroProject *selected = m_controller ? m_controller->project() : nullptr;
    return selected ? selected->threadId : std::nullopt;
}

JsonArray UsageLinkAdapter::selectedMessages() const
{
    const KelvaroProject *selected = m_controller ? m_controller->project() : nullptr;
    return selected ? selected->messages : JsonArray();
}

QStringList UsageLinkAdapter::projectFiles() const
{
    return m_controller ? m_controller->state().files : QStringList();
}

std::optional<QString> UsageLinkAdapter::effectiveModel() const
{
    return m_controller ? m_controller->effectiveModel() : std::nullopt;
}

QCoro::Task<JsonObject> UsageLinkAdapter::agentRequest(QString method, JsonObject params)
{
    if (!m_controller)
        throw Failure(QStringLiteral("На пульте нет своего Codex."));
    QCoro::Task<JsonObject> request = m_controller->requestAgent(std::move(method), std::move(params));
    co_return co_await std::move(request);
}

QString UsageLinkAdapter::profileDirectory() const
{
    return m_controller ? m_controller->state().directory : m_link.profileDirectory();
}

QCoro::Task<JsonObject> UsageLinkAdapter::relayCall(QString path, std::optional<JsonObject> body)
{
    return m_link.call(std::move(path), std::move(body));
}

QMetaObject::Connection UsageLinkAdapter::subscribeAgent(QObject *context, std::function<void(const Json &)> handler)
{
    if (!m_controller)
        return {};
    return m_controller->subscribeAgentEvents(context, std::move(handler));
}

UsageAccounting &acquireUsage(NetworkLink &link, KelvaroController &controller)
{
    return UsageAccounting::acquire(link, [&link, &controller] {
        return std::make_unique<UsageLinkAdapter>(link, controller);
    });
}

UsageAccounting &acquireRemoteUsage(NetworkLink &link)
{
    return UsageAccounting::acquire(link, [&link] { return std::make_unique<UsageLinkAdapter>(link); });
}

} // namespace brevanta
