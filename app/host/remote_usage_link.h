#pragma once

#include "app/usage/usage_link.h"

namespace brevanta {

class NetworkLink;
class UsageAccounting;

// A remote control's link as usage accounting sees it: the account's session and relay, and no
// agent of its own, so nothing is recorded on this device.
class RemoteUsageLink : public UsageLink
{
public:
    explicit RemoteUsageLink(NetworkLink &link);

    UsageLinkState linkState() const override;
    Clock &clock() const override;
    bool agentConnected() const override { return false; }
    std::optional<QString> selectedThreadId() const override { return std::nullopt; }
    JsonArray selectedMessages() const override { return {}; }
    QStringList projectFiles() const override { return {}; }
    std::optional<QString> effectiveModel() const override { return std::nullopt; }
    QCoro::Task<JsonObject> agentRequest(QString method, JsonObject params) override;
    QString profileDirectory() const override;
    QCoro::Task<JsonObject> relayCall(QString path, std::optional<JsonObject> body) override;
    QMetaObject::Connection subscribeAgent(QObject *context, std::function<void(const Json &)> handler) override;

private:
    NetworkLink &m_link;
};

// The usage accounting of a remote control's `link`; one use to release.
UsageAccounting &acquireRemoteUsage(NetworkLink &link);

} // namespace brevanta
