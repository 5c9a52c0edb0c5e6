/*
 * Connects the selected project with a thread of the agent and brings the controller's turn state
 * in line with what that thread reports. ensureThread validates the project, opens the thread
 * through openThread and hands the reply to adoptThread, which sets the messages, busy, turnId and
 * uncertain. VS Code chats are checked more strictly, since they belong to an existing
 * conversation that must not be swapped for another. Projects are looked up again by id after
 * awaits, and the last methods are thin passages to the agent.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/common/off_loop.h"
#include "app/host/agent_line.h"
#include "app/host/chat_titles.h"
#include "app/host/thread_messages.h"
#include "app/host/tool_bindings.h"
#include "app/host/turn_parameters.h"
#include "app/host/vscode_session_check.h"

#include <QPointer>
#include <QProcessEnvironment>

#include <algorithm>
#include <exception>

namespace brevanta {

namespace {

// A turn's `status`, or null.
Json statusOf(const Json &turn)
{
    const Json *status = jsonMember(turn, "status");
    return status ? *status : Json();
}

// A missing status arrives as null, matches none of these and so counts as unfinished.
bool finishedStatus(const Json &status)
{
    return status == "completed" || status == "interrupted" || status == "failed";
}

// The `thread` object of a reply; an empty map when there is none.
Json threadOf(const JsonObject &reply)
{
    const auto found = reply.find("thread");
    return found != reply.end() && found->second.is_object() ? found->second : Json::object();
}

} // namespace

// Returns true when the thread has a turn in progress. `sending` is a message about to be sent,
// which the thread can't contain yet; `persist` decides whether the result is saved here.
QCoro::Task<bool> KelvaroController::ensureThread(bool persist, bool preserveThreadSettings, std::optional<Json> sending)
{
    const KelvaroProject *selected = project();
    if (!selected)
        co_return false;
    // The id is copied because the project list can change during an await, which would leave
    // `selected` dangling.
    const QString projectId = selected->id;
    validateDirectory(*selected);
    QPointer<KelvaroController> self(this);
    if (selected->isVscodeChat()) {
        QCoro::Task<Json> reading = readAgentThread(selected->threadId.value_or(QString()));
        Json thread = co_await reading;
        if (!self || disposed)
            co_return false;
        const KelvaroProject &chat = projectStill(projectId);
        const Json directoryValue = chat.directory ? Json(*chat.directory) : Json();
        // The chat must still have the stored id and folder. A missing field reads as null, so an
        // empty reply fails on the id.
        if (thread.value("id", Json()) != Json(chat.threadId.value_or(QString())) || thread.value("cwd", Json()) != directoryValue)
            throw ValidationFailure(QStringLiteral("Исходная привязка чата изменилась"));
        QCoro::Task<> checking = requireVscodeIdle(std::move(thread));
        co_await checking;
    }
    // Verifying the tool packages hashes them: off the event loop.
    auto building = [profile = directory] { return browserToolsConfig(profile); };
    // The work gets its own copy of the profile path and doesn't touch the controller, which may
    // be destroyed meanwhile.
    std::optional<Json> config = co_await runOffLoop(std::move(building));
    if (!self || disposed)
        co_return false;
    const KelvaroProject &current = projectStill(projectId);
    // When the thread's settings are to be preserved no model is passed, and the ones the agent
    // reports are taken over below.
    const ThreadSettings settings{projectDirectory(), std::move(config), !current.directory,
                                  preserveThreadSettings ? std::nullopt : effectiveModel(), current.threadId};
    QCoro::Task<JsonObject> opening = openThread(projectId, threadParameters(settings));
    const JsonObject reply = co_await opening;
    if (!self || disposed)
        co_return false;

    KelvaroProject &opened = projectStill(projectId);
    const Json thread = threadOf(reply);
    const auto threadId = jsonField<QString>(thread, "id");
    if (!threadId.present() || !isAgentId(threadId.value))
        throw RpcFailure(QStringLiteral("Codex не вернул разговор"));
    // Other projects may come back with a new id, because openThread can replace a lost thread.
    if (opened.isVscodeChat() && opened.threadId != threadId.value)
        throw ValidationFailure(QStringLiteral("Codex вернул другой исходный разговор"));
    // Fields absent from the reply leave the project's earlier choice as it was.
    if (preserveThreadSettings) {
        if (const auto model = jsonField<QString>(Json(reply), "model"); model.present())
            opened.model = model.value;
        if (const auto effort = jsonField<QString>(Json(reply), "reasoningEffort"); effort.present())
            opened.effort = effort.value;
    }
    const bool running = adoptThread(opened, thread, sending);
    if (persist)
        co_await save();
    co_return running;
}

// Starts a thread when the parameters name none, otherwise resumes the named one. A thread the
// agent no longer has is replaced by a new one if the project holds no messages.
QCoro::Task<JsonObject> KelvaroController::openThread(QString projectId, JsonObject parameters)
{
    if (parameters.find("threadId") == parameters.end()) {
        QCoro::Task<JsonObject> starting = m_agent->request(QStringLiteral("thread/start"), parameters);
        co_return co_await starting;
    }
    // C++ allows no co_await inside a catch block, so the failure is kept and the second request
    // is made after it.
    std::exception_ptr missing;
    try {
        QCoro::Task<JsonObject> resuming = m_agent->request(QStringLiteral("thread/resume"), parameters);
        JsonObject reply = co_await resuming;
        co_return reply;
    } catch (const RpcFailure &failure) {
        // Just this answer means that the thread is gone; any other failure goes to the caller, as
        // a new thread would then drop one that may still exist.
        if (!failure.message().contains(QLatin1String("no rollout found")))
            throw;
        missing = std::current_exception();
    }
    // The agent lost the thread: an empty conversation silently gets a new one.
    KelvaroProject &selected = projectStill(projectId);
    // Stored messages would lose their thread, and a VS Code chat its origin, so the caller gets
    // the original failure instead.
    if (selected.isVscodeChat() || !selected.messages.empty())
        std::rethrow_exception(missing);
    // The id is dropped from both the project and the request; with threadId still in the
    // parameters the request would name the lost thread again.
    selected.threadId.reset();
    parameters.erase("threadId");
    QCoro::Task<JsonObject> starting = m_agent->request(QStringLiteral("thread/start"), parameters);
    co_return co_await starting;
}

// Contains no await, so other event loop work can't see a half-adopted thread. Returns true if a
// turn is in progress.
bool KelvaroController::adoptThread(KelvaroProject &selected, const Json &thread, const std::optional<Json> &sending)
{
    const QString threadId = jsonField<QString>(thread, "id").value;
    selected.threadId = threadId;
    selected.title = storedChatTitle(thread, selected.messages, selected.title);
    loadedThreadId = threadId;
    forgetUnstartedTurn();
    // When the thread yields no messages the project keeps its own list, and `sending` isn't added
    // to it.
    if (JsonArray rebuilt = threadMessages(thread, selected.messages); !rebuilt.empty()) {
        selected.messages = std::move(rebuilt);
        // The thread does not hold the message being sent yet.
        if (sending)
            selected.messages.push_back(*sending);
    }

    const JsonArray turns = jsonField<JsonArray>(thread, "turns").value;
    bool running = false;
    for (const Json &turn : turns) {
        if (statusOf(turn) != "inProgress")
            continue;
        // The last turn in progress wins.
        running = true;
        busy = true;
        lastTurnEnd.reset();
        const auto id = jsonField<QString>(turn, "id");
        // A running turn without an id clears turnId, so an older turn's id isn't kept for it.
        turnId = id.present() ? std::optional(id.value) : std::nullopt;
        phase = QStringLiteral("Codex продолжает предыдущую задачу");
    }
    if (running)
        return true;
    // A send keeps its claim until its own start has an answer.
    busy = sending.has_value();
    // turnId may still name a turn from before the load. If it is t7 and the thread lists t7 as
    // failed, that turn is over and is closed below; if t7 is missing or has no final status, the
    // id stays.
    const bool remembered = turnId && std::any_of(turns.begin(), turns.end(), [this](const Json &turn) {
        const auto id = jsonField<QString>(turn, "id");
        return id.present() && id.value == *turnId && finishedStatus(statusOf(turn));
    });
    if (remembered) {
        completeNativeTurn(threadId, *turnId);
        turnId.reset();
    }
    // Asked after completeNativeTurn, so that a turn just found finished is already accounted for.
    uncertain = nativeTurnPending();
    return false;
}

QCoro::Task<JsonObject> KelvaroController::readThreadReply(QString threadId)
{
    return m_agent->request(QStringLiteral("thread/read"), JsonObject{{"threadId", threadId}, {"includeTurns", true}});
}

QCoro::Task<JsonObject> KelvaroController::requestAgent(QString method, JsonObject params)
{
    return m_agent->request(std::move(method), std::move(params));
}

QMetaObject::Connection KelvaroController::subscribeAgentEvents(QObject *context,
                                                                std::function<void(const Json &)> handler)
{
    return m_agent->subscribe(context, std::move(handler));
}

// A reply without a thread gives an empty object instead of a failure, so callers have to check
// the id, as ensureThread does.
QCoro::Task<Json> KelvaroController::readAgentThread(QString threadId)
{
    QCoro::Task<JsonObject> reading = readThreadReply(std::move(threadId));
    const JsonObject reply = co_await reading;
    co_return threadOf(reply);
}

QCoro::Task<> KelvaroController::requireVscodeIdle(Json thread)
{
    // The session log can be long: it is read off the event loop.
    auto checking = [thread = std::move(thread), environment = QProcessEnvironment::systemEnvironment()] {
        requireIdleVscodeChat(thread, environment);
        return true;
    };
    // The lambda owns the thread and a copy of the environment taken beforehand, so it shares
    // nothing with the controller while it runs.
    co_await runOffLoop(std::move(checking));
}

} // namespace brevanta
