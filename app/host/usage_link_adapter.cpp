#include "app/host/usage_link_adapter.h"

#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/usage/usage_accounting.h"

namespace brevanta {

UsageLinkAdapter::UsageLinkAdapter(NetworkLink &link, KelvaroController &controller)
    : m_link(link), m_controller(controller)
{
    QObject::connect(&link, &NetworkLink::changed, this, &UsageLink::changed);
}

UsageLinkState usageLinkState(const NetworkLink &link)
{
    const RelayScope scope = link.scope();
    return UsageLinkState{
        scope.controlOnly, link.relayBaseUrl().toString(), scope.networkId, scope.deviceId,
        scope.signedIn,    scope.trusted,
    };
}

UsageLinkState UsageLinkAdapter::linkState() const
{
    return usageLinkState(m_link);
}

Clock &UsageLinkAdapter::clock() const
{
    return m_link.clock();
}

bool UsageLinkAdapter::agentConnected() const
{
    return m_controller.state().connected;
}

std::optional<QString> UsageLinkAdapter::selectedThreadId() const
{
    const KelvaroProject *selected = m_controller.project();
    return selected ? selected->threadId : std::nullopt;
}

JsonArray UsageLinkAdapter::selectedMessages() const
{
    const KelvaroProject *selected = m_controller.project();
    return selected ? selected->messages : JsonArray();
}

QStringList UsageLinkAdapter::projectFiles() const
{
    return m_controller.state().files;
}

std::optional<QString> UsageLinkAdapter::effectiveModel() const
{
    return m_controller.effectiveModel();
}

QCoro::Task<JsonObject> UsageLinkAdapter::agentRequest(QString method, JsonObject params)
{
    return m_controller.requestAgent(std::move(method), std::move(params));
}

QString UsageLinkAdapter::profileDirectory() const
{
    return m_controller.state().directory;
}

QCoro::Task<JsonObject> UsageLinkAdapter::relayCall(QString path, std::optional<JsonObject> body)
{
    return m_link.call(std::move(path), std::move(body));
}

QMetaObject::Connection UsageLinkAdapter::subscribeAgent(QObject *context, std::function<void(const Json &)> handler)
{
    return m_controller.subscribeAgentEvents(context, std::move(handler));
}

UsageAccounting &acquireUsage(NetworkLink &link, KelvaroController &controller)
{
    return UsageAccounting::acquire(link, [&link, &controller] {
        return std::make_unique<UsageLinkAdapter>(link, controller);
    });
}

} // namespace brevanta
