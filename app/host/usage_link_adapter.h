#pragma once

#include "app/usage/usage_link.h"

namespace brevanta {

class KelvaroController;
class NetworkLink;
class UsageAccounting;

// A network link and the controller it serves, as usage accounting sees them. A remote control's
// link serves no controller: it has no agent of its own and records nothing.
class UsageLinkAdapter : public UsageLink
{
public:
    UsageLinkAdapter(NetworkLink &link, KelvaroController &controller);
    explicit UsageLinkAdapter(NetworkLink &link);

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
    KelvaroController *m_controller = nullptr;
};

// The usage accounting of `link`, made over `controller` on first use; one use to release.
UsageAccounting &acquireUsage(NetworkLink &link, KelvaroController &controller);
// The usage accounting of a remote control's `link`; one use to release.
UsageAccounting &acquireRemoteUsage(NetworkLink &link);

} // namespace brevanta
