#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/host/agent_line.h"
#include "app/host/chat_titles.h"
#include "app/host/native_turn_guard.h"
#include "app/host/turn_parameters.h"
#include "app/integrations/automation_engine.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace brevanta {

namespace {

const QString timedOutStartText = QStringLiteral(
    "Codex не подтвердил начало вовремя. Задача могла начаться: не отправляем её повторно. Остановите или переподключитесь.");
const QString notStartedPhase = QStringLiteral("Задача не началась");

} // namespace

bool KelvaroController::readyForTurn() const
{
    return !busy && !connecting && !uncertain && !nativeTurnPending() && !switchingProject && connected
           && authenticated && project();
}

QCoro::Task<bool> KelvaroController::send(QString text, SendOptions options)
{
    if (powerTestId)
        throw StateRefusal(QStringLiteral("Идёт проверка питания компьютера. Дождитесь её завершения"));
    const QString trimmed = text.trimmed();
    if (!readyForTurn() || (trimmed.isEmpty() && options.attachments.empty()))
        co_return false;

    // Claimed before the first wait: a second send meanwhile finds the controller busy.
    detail.reset();
    uncertain = false;
    busy = true;
    lastTurnEnd.reset();
    phase = options.review ? QStringLiteral("Codex проверяет проект") : QStringLiteral("Codex работает над вашей задачей");
    workItems.clear();
    KelvaroProject &selected = *project();
    Json sent{{"role", "user"}, {"text", visibleUserText(trimmed, options.attachments)}};
    selected.messages.push_back(sent);
    selected.title = storedChatTitle(Json::object(), selected.messages, selected.title);
    notifyListeners();

    QPointer<KelvaroController> self(this);
    QString prompt = attachmentPrompt(trimmed, options.attachments);
    std::exception_ptr failure;
    bool foundRunning = false;
    try {
        QCoro::Task<> starting =
            startTurn(selected.id, std::move(prompt), std::move(options), std::move(sent), foundRunning);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed)
        co_return true;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TimeoutFailure &) {
            // The start may have reached the agent: it is never sent again.
            uncertain = true;
            detail = timedOutStartText;
        } catch (const std::exception &other) {
            // The turn ended before it started: no stop waits for it.
            forgetUnstartedTurn();
            detail = failureDescription(other);
            // The turn the thread load found keeps the controller busy until it ends.
            if (!foundRunning || lastTurnEnd) {
                busy = false;
                phase = notStartedPhase;
            }
        }
    }
    co_await save();
    notifyListeners();
    co_return true;
}

KelvaroProject &KelvaroController::projectStill(const QString &projectId)
{
    KelvaroProject *selected = project();
    if (!selected || selected->id != projectId)
        throw StateRefusal(QStringLiteral("Выбранный проект сменился"));
    return *selected;
}

QCoro::Task<> KelvaroController::startTurn(QString projectId, QString prompt, SendOptions options, Json sent,
                                           bool &foundRunning)
{
    QPointer<KelvaroController> self(this);
    validateDirectory(projectStill(projectId));
    if (projectStill(projectId).isVscodeChat()) {
        QCoro::Task<Json> reading = readAgentThread(projectStill(projectId).threadId.value_or(QString()));
        Json thread = co_await reading;
        QCoro::Task<> checking = requireVscodeIdle(std::move(thread));
        co_await checking;
    }
    if (!projectStill(projectId).threadId || projectStill(projectId).threadId != loadedThreadId) {
        QCoro::Task<bool> ensuring = ensureThread(true, false, std::move(sent));
        const bool running = co_await ensuring;
        if (running && options.automationRunId) {
            uncertain = true;
            throw StateRefusal(QStringLiteral("В выбранном чате уже выполняется задание"));
        }
        foundRunning = running;
    }
    const KelvaroProject &selected = projectStill(projectId);
    const QString threadId = selected.threadId.value_or(QString());
    if (options.automationRunId && !automations().admits(*options.automationRunId, selected.id, threadId))
        throw StateRefusal(QStringLiteral("Расписание не разрешает запуск в изменившемся чате"));
    beginNativeTurn(threadId);

    const TurnSettings settings{threadId,
                                projectDirectory(),
                                promptWithTaskContext(prompt, options.taskContext),
                                std::move(options.attachments),
                                {options.fullAccess, options.review},
                                effectiveModel(),
                                effectiveEffort()};
    const std::optional<QString> turnBefore = turnId;
    QCoro::Task<JsonObject> starting = m_agent->request(QStringLiteral("turn/start"), turnParameters(settings));
    const JsonObject reply = co_await starting;
    if (!self || disposed)
        co_return;
    const Json answered(reply);
    const Json *turn = jsonMember(answered, "turn");
    const auto startedId = turn ? jsonField<QString>(*turn, "id") : JsonField<QString>{};
    if (startedId.presence == JsonPresence::WrongType)
        throw RpcFailure(QStringLiteral("Codex вернул неверный номер задачи"));
    // The agent took the turn; an id its events would never name again is not bound to the journal,
    // which would then stay pending for good.
    if (!startedId.present() || !isAgentId(startedId.value)) {
        // turn/started names the turn later, unless it came first and already did.
        if (turnId == turnBefore)
            turnId.reset();
        co_return;
    }
    if (turnId == turnBefore)
        m_unstartedTurn = startedId.value;
    turnId = startedId.value;
    bindNativeTurn(threadId, startedId.value);
    if (options.automationRunId)
        automations().bind(*options.automationRunId, threadId, startedId.value);
}

QCoro::Task<> KelvaroController::interrupt()
{
    const KelvaroProject *selected = project();
    if (!turnId || !selected || !selected->threadId) {
        disconnect();
        co_return;
    }
    if (m_unstartedTurn == turnId) {
        m_stopOnStart = true;
        phase = QStringLiteral("Останавливаем задачу…");
        notifyListeners();
        co_return;
    }
    QPointer<KelvaroController> self(this);
    const QString stopped = *turnId;
    const JsonObject parameters{{"threadId", *selected->threadId}, {"turnId", stopped}};
    std::optional<QString> failure;
    try {
        QCoro::Task<JsonObject> stopping = m_agent->request(QStringLiteral("turn/interrupt"), parameters);
        co_await stopping;
    } catch (const std::exception &error) {
        failure = failureDescription(error);
    }
    // The agent may end the turn before it answers the interrupt: its end then stands as said.
    if (!self || disposed || !busy || turnId != stopped)
        co_return;
    if (failure)
        detail = failure;
    else
        phase = QStringLiteral("Останавливаем задачу…");
    notifyListeners();
}

void KelvaroController::forgetUnstartedTurn()
{
    m_unstartedTurn.reset();
    m_stopOnStart = false;
}

void KelvaroController::answer(const Json &request, JsonObject result)
{
    m_agent->respond(request.value("id", Json()), std::move(result));
    const auto listed = std::find(pendingRequests.begin(), pendingRequests.end(), request);
    if (listed != pendingRequests.end())
        pendingRequests.erase(listed);
    phase = QStringLiteral("Ответ отправлен Codex");
    notifyListeners();
}

AutomationEngine &KelvaroController::automations()
{
    if (!m_automations) {
        m_automations = std::make_unique<AutomationEngine>(
            directory, [this](const ScheduledJob &job, const QString &runId) { return runJob(job, runId); },
            [this](const ScheduledJob &job) { return admitsJob(job); }, m_clock);
    }
    return *m_automations;
}

bool KelvaroController::admitsJob(const ScheduledJob &job) const
{
    const KelvaroProject *selected = project();
    const bool held = std::any_of(m_jobHolds.begin(), m_jobHolds.end(), [](const auto &hold) { return hold.second(); });
    return acceptingWork && connected && authenticated && !busy && !uncertain && !switchingProject && !powerTestId
           && !nativeTurnPending() && !held && selected
           && selected->id == job.projectId && selected->threadId == job.threadId;
}

QCoro::Task<> KelvaroController::runJob(ScheduledJob job, QString runId)
{
    if (!admitsJob(job))
        throw StateRefusal(QStringLiteral("Чат или готовность изменились"));
    SendOptions options;
    options.review = true;
    options.automationRunId = runId;
    QCoro::Task<bool> sending = send(job.prompt, std::move(options));
    co_await std::move(sending);
}

void KelvaroController::stopAcceptingWork()
{
    acceptingWork = false;
}

void KelvaroController::registerJobHold(const void *key, std::function<bool()> held)
{
    m_jobHolds[key] = std::move(held);
}

void KelvaroController::unregisterJobHold(const void *key)
{
    m_jobHolds.erase(key);
}

void KelvaroController::keepTurnJournal(NativeTurnGuard &journal)
{
    m_turnJournal = &journal;
}

void KelvaroController::beginNativeTurn(const QString &threadId)
{
    if (m_turnJournal)
        m_turnJournal->begin(threadId);
}

void KelvaroController::bindNativeTurn(const QString &threadId, const QString &turnId)
{
    if (m_turnJournal)
        m_turnJournal->bind(threadId, turnId);
}

void KelvaroController::startedNativeTurn(const QString &threadId, const QString &turnId)
{
    if (!m_turnJournal)
        return;
    if (!m_turnJournal->pending())
        m_turnJournal->begin(threadId);
    m_turnJournal->bind(threadId, turnId);
}

void KelvaroController::completeNativeTurn(const QString &threadId, const QString &turnId)
{
    if (m_turnJournal)
        m_turnJournal->complete(threadId, turnId);
}

bool KelvaroController::nativeTurnPending() const
{
    return m_turnJournal && m_turnJournal->pending();
}

} // namespace brevanta
