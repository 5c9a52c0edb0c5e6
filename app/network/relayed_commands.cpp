/*
 * Frames enter through secureEvent, which checks the link, reserves the single job slot for a
 * command and hands the broker an action that runs effect once the intent is admitted. A stop or
 * approval then goes straight to the host, while a command passes through command and runCommand
 * to an account action, a settings reply or task. The job id goes into the journal before the work
 * behind it starts. Whether the job still holds its id when the command ends decides the rest: if
 * kept, a turn is running and reportJobEnd sends the final state; if released, that state has
 * already gone out.
 */
#include "app/network/relayed_commands.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/network/accepted_jobs.h"
#include "app/network/chat_attachment_transfers.h"
#include "app/network/host_transfers.h"
#include "app/network/link_host.h"
#include "app/network/network_link.h"
#include "app/trust/security_ingress.h"
#include "app/trust/security_intent.h"

#include <exception>

namespace brevanta {

namespace {

// The journal only grows; this bounds what one read takes in.
constexpr qint64 largestJournal = 256LL * 1024 * 1024;

bool isAccountAction(const QString &action)
{
    return action == QLatin1String("account_switch") || action == QLatin1String("account_browser")
           || action == QLatin1String("account_cancel") || action == QLatin1String("account_confirm");
}

// These actions end in runCommand once the project is selected and any model is stored. An action
// that is neither one of these nor an account action goes on to task and starts a turn.
bool isSettingAction(const QString &action)
{
    return action == QLatin1String("select_project") || action == QLatin1String("set_model")
           || action == QLatin1String("new_chat");
}

bool absentOrNull(const Json &frame, std::string_view key)
{
    const Json *value = jsonMember(frame, key);
    return !value || value->is_null();
}

// An account command carries nothing but its action and the identity it expects.
bool wellFormedAccountCommand(const Json &frame)
{
    // The text must be there and empty: "text": "" passes, a missing text does not. For
    // full_access only a literal true refuses the command, and attachments may be absent, null or
    // an empty list.
    const Json *attachments = jsonMember(frame, "attachments");
    const Json *fullAccess = jsonMember(frame, "full_access");
    return jsonMemberText(frame, "project_id") == QLatin1String("account-control-v1") && jsonField<QString>(frame, "text").present()
           && jsonMemberText(frame, "text").isEmpty() && !(fullAccess && *fullAccess == true)
           && (!attachments || attachments->is_null() || (attachments->is_array() && attachments->empty()))
           && absentOrNull(frame, "model") && absentOrNull(frame, "effort");
}

// What the action of a dispatch throws when its owner went away before the broker admitted it.
QCoro::Task<> refuseGone()
{
    // The co_return below is never reached, but it makes this function a coroutine, so the
    // exception is held in the returned task and surfaces where that task is awaited.
    throw ActionNotStarted(QStringLiteral("Задача не запущена"));
    co_return;
}

} // namespace

RelayedCommands::RelayedCommands(NetworkLink &link, LinkHost &host, RelayedJob &job, Bridge bridge)
    : m_link(link)
    , m_host(host)
    , m_job(job)
    , m_bridge(std::move(bridge))
{
}

RelayedCommands::~RelayedCommands()
{
    *m_alive = false;
}

QCoro::Task<> RelayedCommands::secureEvent(Json frame)
{
    // This object may be destroyed during a co_await. The weak pointer lives in the coroutine's
    // own frame, so it can still be asked afterwards whether the members may be touched.
    const std::weak_ptr<bool> alive = m_alive;
    const bool isCommand = jsonMemberText(frame, "type") == QLatin1String("command");
    const QString jobId = jsonMemberTextForm(frame, "job_id").value_or(QString());
    // Set once this event's action runs; until then a command's reservation is this event's to undo.
    auto started = std::make_shared<bool>(false);
    // True only after admitsCommand took the slot for this very frame. A command refused because
    // another job is active must not reset that other job.
    bool reserved = false;
    std::exception_ptr failure;
    try {
        const QString type = jsonMemberText(frame, "type");
        if (!isCommand && type != QLatin1String("stop") && type != QLatin1String("approval"))
            throw ValidationFailure(QStringLiteral("Неизвестная команда"));
        if (m_link.loggingOut())
            throw StateRefusal(QStringLiteral("Выполняется выход из аккаунта"));
        const JsonField<QString> sender = jsonField<QString>(frame, "sender_id");
        // Both ids are dereferenced for the intent below, so they have to be tested first.
        if (!m_link.networkId() || !m_link.deviceId() || !sender.present())
            throw ValidationFailure(QStringLiteral("Нет локальной привязки подписанной команды"));
        if (isCommand) {
            if (!admitsCommand(jobId))
                co_return;
            reserved = true;
        }
        const std::unique_ptr<SecurityIngress> signer = m_bridge.signer();
        if (!signer)
            throw StateRefusal(QStringLiteral("Этот пульт не является исполнителем AI-команд"));
        const Json intent = securityIntent(frame, *m_link.networkId(), sender.value, *m_link.deviceId());
        const Json *security = jsonMember(frame, "security");
        const std::optional<QString> envelope = security ? jsonAs<QString>(*security) : std::nullopt;
        // This lambda is not a coroutine itself: effect takes the frame by value, so the running
        // task does not depend on the closure staying alive. Setting started first passes the duty
        // to end the reservation on to command.
        SecurityIngress::Action action = [this, alive, frame, started]() -> QCoro::Task<> {
            if (alive.expired())
                return refuseGone();
            *started = true;
            return effect(frame);
        };
        QCoro::Task<> dispatching = signer->dispatch(intent, envelope, std::move(action));
        co_await std::move(dispatching);
    } catch (...) {
        // The failure is only stored here, so that the object's survival is checked once before
        // any report touches the members.
        failure = std::current_exception();
    }
    if (alive.expired() || !failure)
        co_return;
    // The action never ran, so no id was accepted and finishCommand returns the job to Idle. Had
    // it run, command would already have called finishCommand itself.
    if (reserved && !*started)
        m_job.finishCommand();
    try {
        std::rethrow_exception(failure);
    } catch (const ActionNotStarted &) {
        // A command's own report already went out with its reason; a stop or approval keeps only this.
        if (!isCommand)
            m_link.showDetail(securityRefusal);
    } catch (const SecurityAdmissionFailure &admission) {
        // An uncertain admission is reported as "unknown", because "failed" would tell the remote
        // control that the outcome is settled.
        m_link.showDetail(securityRefusal);
        if (isCommand)
            sendState(jobId, admission.uncertain() ? QStringLiteral("unknown") : QStringLiteral("failed"), securityRefusal);
    } catch (...) {
        m_link.showDetail(securityRefusal);
        if (isCommand)
            sendState(jobId, QStringLiteral("failed"), securityRefusal);
    }
    m_bridge.changed();
}

bool RelayedCommands::admitsCommand(const QString &jobId)
{
    // Checked before the journal, so a command that arrives while a job is active or the host is
    // busy costs no file read. Its id is not recorded, and the same id can be delivered again
    // later.
    if (m_job.active() || m_host.busy()) {
        sendState(jobId, QStringLiteral("failed"), busyRefusal);
        return false;
    }
    try {
        // If the journal cannot be read, earlier ids are unknown and a redelivery could not be
        // recognised, so the command is refused instead of run.
        readJournal();
    } catch (const std::exception &failure) {
        m_link.showDetail(failureDescription(failure));
        sendState(jobId, QStringLiteral("failed"), *m_link.detail());
        m_bridge.changed();
        return false;
    }
    if (m_acceptedJobs.contains(jobId)) {
        sendState(jobId, QStringLiteral("failed"), redeliveryRefusal);
        m_bridge.changed();
        return false;
    }
    // Reserves the slot before the broker is asked. From here active() is true, and a second
    // command arriving during the dispatch gets the busy refusal.
    m_job.admit();
    return true;
}

QCoro::Task<> RelayedCommands::effect(Json frame)
{
    const QString type = jsonMemberText(frame, "type");
    if (type == QLatin1String("command")) {
        QCoro::Task<> running = command(frame, jsonMemberTextForm(frame, "job_id").value_or(QString()));
        co_await std::move(running);
        co_return;
    }
    const std::optional<QString> jobId = jsonMemberTextForm(frame, "job_id");
    // The first test matters: without it, a frame with no job id would equal a job that has no id
    // and could stop or approve work it does not name. While a command is reserved but not yet
    // accepted, the job has no id and nothing matches.
    if (!jobId || jobId != m_job.id())
        throw ActionNotStarted(QStringLiteral("Задача уже изменилась"));
    if (type == QLatin1String("stop")) {
        QCoro::Task<> stopping = m_host.interrupt();
        co_await std::move(stopping);
    } else {
        approve(frame);
    }
}

void RelayedCommands::approve(const Json &frame)
{
    const Json *decision = jsonMember(frame, "decision");
    // Only these two words pass, and the value is later forwarded to the host exactly as received.
    if (!decision || (*decision != "accept" && *decision != "decline"))
        throw ActionNotStarted(QStringLiteral("Недопустимое решение подтверждения"));
    const QString requestId = jsonMemberText(frame, "request_id");
    for (const Json &request : m_host.pendingRequests()) {
        if (jsonMemberTextForm(request, "id") != requestId)
            continue;
        // A request for user input cannot be answered with accept or decline. Leaving the loop
        // leads to the same refusal as an id that is no longer pending.
        if (jsonMemberText(request, "method") == QLatin1String("item/tool/requestUserInput"))
            break;
        m_host.answer(request, JsonObject{{"decision", *decision}});
        return;
    }
    throw ActionNotStarted(QStringLiteral("Подтверждение уже не актуально"));
}

QCoro::Task<> RelayedCommands::command(Json frame, QString jobId)
{
    const std::weak_ptr<bool> alive = m_alive;
    // Set by runCommand through a reference just before it first asks the host to act. It
    // separates a command refused on its content from one that may already have had effects.
    bool handedOver = false;
    std::optional<QString> failed;
    try {
        // runCommand takes the frame, the id and the flag by reference. They are held in this
        // coroutine, which waits for it to finish.
        QCoro::Task<> running = runCommand(frame, jobId, handedOver);
        co_await std::move(running);
    } catch (const std::exception &failure) {
        failed = failureDescription(failure);
    }
    if (alive.expired())
        co_return;
    if (failed) {
        // The final state goes out before the id is released. Releasing while the job is Executing
        // clears only the id, so finishCommand below then finds none and ends in Idle.
        sendState(jobId, QStringLiteral("failed"), *failed);
        m_job.release();
        m_link.showDetail(*failed);
    }
    // After a successful task the id is still held and the job moves to TurnRunning. After a
    // settings or account action it was released, and the job becomes Idle.
    m_job.finishCommand();
    m_bridge.changed();
    // The broker records a command that never reached the controller as failed, not dispatched.
    if (failed && !handedOver)
        throw ActionNotStarted(*failed);
}

QCoro::Task<> RelayedCommands::runCommand(const Json &frame, const QString &jobId, bool &handedOver)
{
    const std::weak_ptr<bool> alive = m_alive;
    // The id is written before "accepted" is sent and before anything runs, so a crash in between
    // leaves a refused redelivery and not a second run.
    recordAccepted(jobId);
    sendState(jobId, QStringLiteral("accepted"), std::nullopt);
    // From here a stop or approval naming this id passes the check in effect, even while the
    // command is still being carried out.
    m_job.accept(jobId);
    const QString action = jsonMemberText(frame, "action");
    if (isAccountAction(action)) {
        if (!wellFormedAccountCommand(frame))
            throw ValidationFailure(QStringLiteral("Некорректная команда аккаунта"));
        handedOver = true;
        QCoro::Task<> running = accountCommand(frame, jobId);
        co_await std::move(running);
        co_return;
    }
    const JsonField<QString> projectId = jsonField<QString>(frame, "project_id");
    if (!projectId.present())
        throw ValidationFailure(QStringLiteral("Не указана папка для задачи"));
    // Failures above this line end as ActionNotStarted. For example, a command without project_id
    // is journaled and reported "accepted", then "failed", and the broker sees it as not started.
    handedOver = true;
    QCoro::Task<> selecting = m_host.selectRemoteProject(projectId.value);
    co_await std::move(selecting);
    if (alive.expired())
        co_return;
    m_bridge.publish();
    // Checked only after the project was selected, so a refusal here leaves the new project
    // selected.
    if (!m_host.agentReady())
        throw StateRefusal(QStringLiteral("Codex отключён"));
    const JsonField<QString> model = jsonField<QString>(frame, "model");
    // Without a model the stored preferences stay as they are, and an effort sent alone is
    // ignored.
    if (model.present()) {
        const JsonField<QString> effort = jsonField<QString>(frame, "effort");
        QCoro::Task<> storing = m_host.setModelPreferences(
            model.value, effort.present() ? std::optional(effort.value) : std::nullopt);
        co_await std::move(storing);
        if (alive.expired())
            co_return;
    }
    if (isSettingAction(action)) {
        m_bridge.publish();
        sendState(jobId, QStringLiteral("completed"),
                  action == QLatin1String("set_model") ? QStringLiteral("Настройки модели сохранены")
                                                       : QStringLiteral("Открыта папка: ") + m_host.projectDirectory());
        // No turn was started, so the id must go. If it stayed, finishCommand would move the job
        // to TurnRunning and a second final state would follow.
        m_job.release();
        co_return;
    }
    QCoro::Task<> running = task(frame, jobId);
    co_await std::move(running);
}

QCoro::Task<> RelayedCommands::accountCommand(Json frame, QString jobId)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString action = jsonMemberText(frame, "action");
    const JsonField<QString> identity = jsonField<QString>(frame, "account_identity");
    QCoro::Task<> acting
        = m_host.accountAction(action, identity.present() ? std::optional(identity.value) : std::nullopt);
    co_await std::move(acting);
    if (alive.expired())
        co_return;
    if (action == QLatin1String("account_browser")) {
        // The address is read only after the account action has finished; without one the command
        // fails and no browser is opened.
        const std::optional<QString> address = m_host.browserLoginAddress();
        if (!address)
            throw StateRefusal(QStringLiteral("Вход в браузере не подготовлен"));
        QCoro::Task<> opening = m_host.openUrl(*address);
        co_await std::move(opening);
        if (alive.expired())
            co_return;
    }
    m_bridge.publish();
    sendState(jobId, QStringLiteral("completed"), QStringLiteral("Действие аккаунта выполнено. Проверьте состояние входа."));
    m_job.release();
}

QCoro::Task<> RelayedCommands::task(Json frame, QString jobId)
{
    const std::weak_ptr<bool> alive = m_alive;
    // A command that continues a conversation must name the thread selected on this computer now;
    // otherwise the text would land in a different conversation. Without a conversation_id this
    // check is skipped.
    if (!absentOrNull(frame, "conversation_id")) {
        const JsonField<QString> thread = jsonField<QString>(frame, "native_thread_id");
        if (!thread.present() || m_host.selectedThreadId() != thread.value)
            throw StateRefusal(QStringLiteral("Изменился исходный разговор; поручение не запущено"));
    }
    if (m_host.busy())
        throw StateRefusal(busyFolder);
    const JsonField<bool> fullAccess = jsonField<bool>(frame, "full_access");
    // Absent and null both mean no full access. A value of another type, such as the string
    // "true", is refused and not read as false.
    if (!fullAccess.absentOrNull() && !fullAccess.present())
        throw ValidationFailure(QStringLiteral("Некорректный режим доступа"));
    QCoro::Task<std::vector<ChatAttachment>> resolving
        = resolveChatAttachments(m_link, m_host, frame.get_ref<const JsonObject &>());
    std::vector<ChatAttachment> attachments = co_await std::move(resolving);
    if (alive.expired())
        co_return;
    // Another turn may have begun while the files came.
    if (m_host.busy())
        throw StateRefusal(busyFolder);
    QCoro::Task<bool> sending
        = m_host.sendTask(jsonMemberText(frame, "text"), std::move(attachments), fullAccess.present() && fullAccess.value);
    const bool started = co_await std::move(sending);
    if (alive.expired())
        co_return;
    // Nothing started although the host is busy means another turn got in first. The exception
    // lets command send the failed report and release the id.
    if (!started && m_host.busy())
        throw StateRefusal(busyFolder);
    // A turn that began runs until the end-of-job report, even one that already ended meanwhile.
    if (started && (m_host.busy() || !m_host.detail())) {
        sendState(jobId, QStringLiteral("running"), m_host.detail().value_or(QString()));
        co_return;
    }
    // A task that started nothing ends here rather than staying "running".
    sendState(jobId, QStringLiteral("failed"), m_host.detail().value_or(QStringLiteral("Задача не запущена")));
    // Only this path releases the id. The "running" path above keeps it, which is what makes
    // finishCommand wait for reportJobEnd.
    m_job.release();
}

void RelayedCommands::reportJobEnd()
{
    // Does nothing while the command itself is still Executing, so the final state cannot overtake
    // "running". TurnRunning is entered only with an id, and release leaves both together, so the
    // id below has a value.
    if (m_job.state() != RelayedJob::State::TurnRunning || m_host.busy())
        return;
    const std::optional<QString> detail = m_host.detail();
    const QString phase = m_host.phase();
    QString state = QStringLiteral("completed");
    // A detail outranks an interruption: a turn that was stopped and also left a detail is
    // reported "failed", with that detail as its text.
    if (detail)
        state = QStringLiteral("failed");
    else if (m_host.lastTurnInterrupted())
        state = QStringLiteral("interrupted");
    sendState(*m_job.id(), state, detail.value_or(phase));
    m_job.release();
}

void RelayedCommands::readJournal()
{
    const QString path = journalPath();
    if (!pathExists(path))
        return;
    // Merges and does not replace: ids already in memory stay even if the file no longer lists
    // them, and duplicates in the file are taken once.
    for (const QString &id : readAcceptedJobs(readRegularFile(path, largestJournal))) {
        if (!m_acceptedJobs.contains(id))
            m_acceptedJobs.append(id);
    }
}

void RelayedCommands::recordAccepted(const QString &jobId)
{
    // Read again because the broker's dispatch lies between the first check and this one, and the
    // file may have changed meanwhile.
    readJournal();
    if (m_acceptedJobs.contains(jobId))
        throw ValidationFailure(redeliveryRefusal);
    // Added in memory before the write, so the id counts as used in this process even if the write
    // throws.
    m_acceptedJobs.append(jobId);
    writeStateFile(journalPath(), acceptedJobsText(m_acceptedJobs), QStringLiteral(".tmp"));
}

void RelayedCommands::sendState(const QString &jobId, const QString &state, std::optional<QString> detail)
{
    Json frame{{"type", "job_state"}, {"job_id", jobId}, {"state", state}};
    // Without a detail the key is left out entirely, not sent as null, as in the "accepted"
    // report.
    if (detail)
        frame["detail"] = *detail;
    m_bridge.send(std::move(frame));
}

QString RelayedCommands::journalPath() const
{
    return m_link.profileDirectory() + QStringLiteral("/remote-accepted.json");
}

} // namespace brevanta
