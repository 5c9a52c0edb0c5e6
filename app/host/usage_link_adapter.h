#pragma once

#include "app/usage/usage_link.h"

namespace brevanta {

class KelvaroController;
class NetworkLink;
class UsageAccounting;

// A network link and the controller it serves, as usage accounting sees them.
class UsageLinkAdapter : public UsageLink
{
public:
    UsageLinkAdapter(NetworkLink &link, KelvaroController &controller);

    UsageLinkState linkState() const override;
    Clock &clock() const override;
    bool agentConnected() const override;
    std::optional<QString> selectedThreadId() const override;
    JsonArray selectedMessages() const override;
    QStringList projectFiles() const override;
    std::optional<QString> effectiveModel() const override;
    QCoro::Task<JsonObject> agentRequest(QString method, JsonObject params) override;
    QString profileDirectory() const override;
    QCoro::Task<JsonObject> relayCall(QString path, std::optional<JsonObject> body) override;
    QMetaObject::Connection subscribeAgent(QObject *context, std::function<void(const Json &)> handler) override;

private:
    NetworkLink &m_link;
    KelvaroController &m_controller;
};

// What usage accounting reads of the link's session.
UsageLinkState usageLinkState(const NetworkLink &link);

// The usage accounting of `link`, made over `controller` on first use; one use to release.
UsageAccounting &acquireUsage(NetworkLink &link, KelvaroController &controller);

} // namespace brevanta
