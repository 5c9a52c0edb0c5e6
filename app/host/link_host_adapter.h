#pragma once

#include "app/host/controller_wake_target.h"
#include "app/network/link_host.h"

#include <QPointer>

#include <memory>

namespace brevanta {

class KelvaroController;

// The controller of a profile as its network link sees it.
class LinkHostAdapter : public LinkHost
{
public:
    explicit LinkHostAdapter(KelvaroController &controller);
    ~LinkHostAdapter() override;

    QString profileDirectory() const override;
    WakeTargetController &wakeTarget() override;
    bool busy() const override;
    bool turnUncertain() const override;
    bool agentReady() const override;
    std::optional<QString> detail() const override;
    QString phase() const override;
    bool lastTurnInterrupted() const override;
    void keepAgentConnected() override;
    QCoro::Task<> reconnectAgent() override;
    Json snapshot(const SnapshotLinkState &link) const override;
    std::optional<ConversationArchiveSync::Conversation> archivableConversation() const override;
    bool showsConversation(const QString &projectId, const QString &threadId) const override;
    QCoro::Task<JsonObject> readAgentThread(QString threadId) override;
    const JsonArray &vscodeChats() const override;
    std::optional<QString> vscodeCheckedAt() const override;
    void linkVscodeConversation(const Json &threadId, const Json &conversationId) override;
    QCoro::Task<> refreshVscodeChats() override;
    QCoro::Task<Json> readVscodeThread(QString threadId) override;
    QCoro::Task<> interrupt() override;
    const JsonArray &pendingRequests() const override;
    void answer(const Json &request, JsonObject result) override;
    QCoro::Task<> selectRemoteProject(QString projectId) override;
    QCoro::Task<> setModelPreferences(QString model, std::optional<QString> effort) override;
    QString projectDirectory() const override;
    std::optional<QString> selectedThreadId() const override;
    QCoro::Task<> accountAction(QString action, std::optional<QString> expectedIdentity) override;
    std::optional<QString> browserLoginAddress() const override;
    QCoro::Task<ChatAttachment> registerAttachment(ChatAttachment attachment, Clock &clock) override;
    QCoro::Task<bool> sendTask(QString text, std::vector<ChatAttachment> attachments, bool fullAccess) override;
    void holdScheduledJobsWhile(std::function<bool()> running) override;
    QCoro::Task<> openUrl(QString address) override;

private:
    KelvaroController &m_controller;
    // The controller while it lives, for taking this adapter's hold back.
    QPointer<KelvaroController> m_holding;
    ControllerWakeTarget m_wakeTarget;
};

// The link's view of `controller`, for constructing its NetworkLink.
std::unique_ptr<LinkHost> linkHostFor(KelvaroController &controller);

} // namespace brevanta
