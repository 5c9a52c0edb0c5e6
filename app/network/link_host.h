#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/network/chat_attachment.h"
#include "app/network/conversation_archive_sync.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class WakeTargetController;

// What a computer's snapshot takes from its link.
struct SnapshotLinkState
{
    // The local broker executes signed device actions.
    bool resourceProtocol = false;
    QString connectionStatus;
    // The local speech-recognition service is usable, and a dictation is being recognised.
    bool dictation = false;
    bool transcribing = false;
};

// What the link needs of the agent's controller of its profile: the profile folder, the agent's
// state, the snapshot, the open conversation and the work remote controls ask for. changed()
// fires on every change of the controller.
class LinkHost : public QObject
{
    Q_OBJECT

public:
    // The profile directory, symbolic links resolved.
    virtual QString profileDirectory() const = 0;
    // The controller as this computer's wake host sees it.
    virtual WakeTargetController &wakeTarget() = 0;

    // An agent turn runs, or one's outcome is unknown.
    virtual bool busy() const = 0;
    virtual bool turnUncertain() const = 0;
    // The agent is connected and signed in.
    virtual bool agentReady() const = 0;
    // The last failure of the controller, and its phase as shown to the user.
    virtual std::optional<QString> detail() const = 0;
    virtual QString phase() const = 0;
    // The agent reported that the last turn ended because it was stopped.
    virtual bool lastTurnInterrupted() const = 0;

    // The link wants the agent connected from now on.
    virtual void keepAgentConnected() = 0;
    // Connects the agent when it is wanted, down, not connecting and idle; else completes at once.
    virtual QCoro::Task<> reconnectAgent() = 0;

    // The `snapshot` frame of this computer with the link's part of it.
    virtual Json snapshot(const SnapshotLinkState &link) const = 0;

    // The conversation open in the studio while the agent is ready and idle, no project switch
    // runs and the selected project has an agent thread; its `scope` is left for the link.
    virtual std::optional<ConversationArchiveSync::Conversation> archivableConversation() const = 0;
    // Whether the selected project is `projectId` with agent thread `threadId`.
    virtual bool showsConversation(const QString &projectId, const QString &threadId) const = 0;
    // The agent's "thread/read" reply for `threadId` with its turns.
    virtual QCoro::Task<JsonObject> readAgentThread(QString threadId) = 0;

    // The VS Code chats of the agent, when they were last read, their reload and one chat's thread.
    virtual const JsonArray &vscodeChats() const = 0;
    virtual std::optional<QString> vscodeCheckedAt() const = 0;
    // Records the relay's conversation id on the catalogue entries of a VS Code thread.
    virtual void linkVscodeConversation(const Json &threadId, const Json &conversationId) = 0;
    virtual QCoro::Task<> refreshVscodeChats() = 0;
    virtual QCoro::Task<Json> readVscodeThread(QString threadId) = 0;

    // The work of a relayed command.
    virtual QCoro::Task<> interrupt() = 0;
    virtual const JsonArray &pendingRequests() const = 0;
    virtual void answer(const Json &request, JsonObject result) = 0;
    virtual QCoro::Task<> selectRemoteProject(QString projectId) = 0;
    virtual QCoro::Task<> setModelPreferences(QString model, std::optional<QString> effort) = 0;
    virtual QString projectDirectory() const = 0;
    // The agent thread of the selected project; none without one.
    virtual std::optional<QString> selectedThreadId() const = 0;
    virtual QCoro::Task<> accountAction(QString action, std::optional<QString> expectedIdentity) = 0;
    // The address that opens the prepared browser sign-in of the agent; none when none is prepared.
    virtual std::optional<QString> browserLoginAddress() const = 0;
    // `attachment` imported into the document worker when it is a document the worker takes,
    // timed by `clock`.
    virtual QCoro::Task<ChatAttachment> registerAttachment(ChatAttachment attachment, Clock &clock) = 0;
    // Starts an agent turn with `text`; yields whether this call took the turn (false: it did
    // nothing, another turn or a closed gate stood in its way). Afterwards busy() says whether it
    // started.
    virtual QCoro::Task<bool> sendTask(QString text, std::vector<ChatAttachment> attachments, bool fullAccess) = 0;
    // No scheduled job starts while `running` answers true: the link's relayed job has the agent.
    virtual void holdScheduledJobsWhile(std::function<bool()> running) = 0;

    // Opens `address` in the desktop's browser.
    virtual QCoro::Task<> openUrl(QString address) = 0;

signals:
    void changed();
};

} // namespace brevanta
