#include "app/host/link_host_adapter.h"

#include "app/host/agent_sign_in.h"
#include "app/host/chat_attachment.h"
#include "app/host/desktop_platform.h"
#include "app/host/host_snapshot.h"
#include "app/host/kelvaro_controller.h"

#include <QFileInfo>

namespace brevanta {

LinkHostAdapter::LinkHostAdapter(KelvaroController &controller)
    : m_controller(controller)
    , m_wakeTarget(controller)
{
    QObject::connect(&controller, &KelvaroController::changed, this, &LinkHost::changed);
}

LinkHostAdapter::~LinkHostAdapter()
{
    if (m_holding)
        m_holding->unregisterJobHold(this);
}

QString LinkHostAdapter::profileDirectory() const
{
    return m_controller.state().directory;
}

WakeTargetController &LinkHostAdapter::wakeTarget()
{
    return m_wakeTarget;
}

bool LinkHostAdapter::busy() const
{
    return m_controller.state().busy;
}

bool LinkHostAdapter::turnUncertain() const
{
    return m_controller.state().uncertain;
}

bool LinkHostAdapter::agentReady() const
{
    return m_controller.state().connected && m_controller.state().authenticated;
}

std::optional<QString> LinkHostAdapter::detail() const
{
    return m_controller.state().detail;
}

QString LinkHostAdapter::phase() const
{
    return m_controller.state().phase;
}

bool LinkHostAdapter::lastTurnInterrupted() const
{
    return m_controller.state().lastTurnEnd == TurnEnd::Interrupted;
}

void LinkHostAdapter::keepAgentConnected()
{
    m_controller.wantConnection();
}

QCoro::Task<> LinkHostAdapter::reconnectAgent()
{
    const KelvaroControllerState &state = m_controller.state();
    if (state.connectionWanted && !state.connected && !state.connecting && !state.busy) {
        // Only a binary given explicitly is reused unverified; a found one is looked up again.
        QCoro::Task<> connecting = m_controller.connect();
        co_await std::move(connecting);
    }
}

Json LinkHostAdapter::snapshot(const SnapshotLinkState &link) const
{
    return hostSnapshot(m_controller, link);
}

std::optional<ConversationArchiveSync::Conversation> LinkHostAdapter::archivableConversation() const
{
    const KelvaroControllerState &state = m_controller.state();
    const KelvaroProject *selected = m_controller.project();
    if (state.busy || state.switchingProject || !state.connected || !state.authenticated || !selected
        || !selected->threadId)
        return std::nullopt;
    return ConversationArchiveSync::Conversation{
        m_controller.effectiveEffort().value_or(QString()),
        m_controller.effectiveModel().value_or(QString()),
        selected->id,
        state.replyTurnId.value_or(QStringLiteral("null")) + QLatin1Char('|')
            + QString::number(selected->messages.size()),
        QString(),
        *selected->threadId,
        selected->title.value_or(selected->name),
    };
}

bool LinkHostAdapter::showsConversation(const QString &projectId, const QString &threadId) const
{
    const KelvaroProject *selected = m_controller.project();
    return selected && selected->id == projectId && selected->threadId == threadId;
}

QCoro::Task<JsonObject> LinkHostAdapter::readAgentThread(QString threadId)
{
    return m_controller.readThreadReply(std::move(threadId));
}

const JsonArray &LinkHostAdapter::vscodeChats() const
{
    return m_controller.state().vscodeChats;
}

std::optional<QString> LinkHostAdapter::vscodeCheckedAt() const
{
    return m_controller.state().vscodeCheckedAt;
}

void LinkHostAdapter::linkVscodeConversation(const Json &threadId, const Json &conversationId)
{
    m_controller.linkVscodeConversation(threadId, conversationId);
}

QCoro::Task<> LinkHostAdapter::refreshVscodeChats()
{
    return m_controller.refreshVscodeChats();
}

QCoro::Task<Json> LinkHostAdapter::readVscodeThread(QString threadId)
{
    return m_controller.readVscodeThread(std::move(threadId));
}

QCoro::Task<> LinkHostAdapter::interrupt()
{
    return m_controller.interrupt();
}

const JsonArray &LinkHostAdapter::pendingRequests() const
{
    return m_controller.state().pendingRequests;
}

void LinkHostAdapter::answer(const Json &request, JsonObject result)
{
    m_controller.answer(request, std::move(result));
}

QCoro::Task<> LinkHostAdapter::selectRemoteProject(QString projectId)
{
    return m_controller.selectRemoteProject(std::move(projectId));
}

QCoro::Task<> LinkHostAdapter::setModelPreferences(QString model, std::optional<QString> effort)
{
    return m_controller.setModelPreferences(std::move(model), std::move(effort));
}

QString LinkHostAdapter::projectDirectory() const
{
    return m_controller.projectDirectory();
}

std::optional<QString> LinkHostAdapter::selectedThreadId() const
{
    const KelvaroProject *selected = m_controller.project();
    return selected ? selected->threadId : std::nullopt;
}

QCoro::Task<> LinkHostAdapter::accountAction(QString action, std::optional<QString> expectedIdentity)
{
    return m_controller.accountAction(std::move(action), std::move(expectedIdentity));
}

std::optional<QString> LinkHostAdapter::browserLoginAddress() const
{
    const std::optional<QString> &url = m_controller.state().browserLoginUrl;
    if (!url)
        return std::nullopt;
    return browserLoginUri(*url).toString(QUrl::FullyEncoded);
}

QCoro::Task<ChatAttachment> LinkHostAdapter::registerAttachment(ChatAttachment attachment, Clock &clock)
{
    const QString dataDirectory = QFileInfo(m_controller.state().directory).absolutePath();
    return registerDocumentAttachment(dataDirectory, std::move(attachment), clock);
}

QCoro::Task<bool> LinkHostAdapter::sendTask(QString text, std::vector<ChatAttachment> attachments, bool fullAccess)
{
    SendOptions options;
    options.attachments = std::move(attachments);
    options.fullAccess = fullAccess;
    return m_controller.send(std::move(text), std::move(options));
}

void LinkHostAdapter::holdScheduledJobsWhile(std::function<bool()> running)
{
    m_holding = &m_controller;
    m_controller.registerJobHold(this, std::move(running));
}

QCoro::Task<> LinkHostAdapter::openUrl(QString address)
{
    return DesktopPlatform::openUrl(std::move(address));
}

std::unique_ptr<LinkHost> linkHostFor(KelvaroController &controller)
{
    return std::make_unique<LinkHostAdapter>(controller);
}

} // namespace brevanta
