/*
 * Turns the agent's messages into controller state: the running turn, chat messages, pending
 * requests, quota and account. handleEvent drops events of other threads, passes the rest to a
 * handler by method, and tells the listeners unless the event was rejected. A turn runs from its
 * start, which marks the controller busy, through deltas and items matched to chat records by item
 * and turn id, to its completion, which clears that state, picks out the reply and saves. A
 * connection lost in mid-turn marks the controller uncertain instead.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/control/visible_messages.h"
#include "app/host/chat_titles.h"
#include "app/host/quota_limits.h"
#include "app/integrations/automation_engine.h"

#include <QPointer>

#include <algorithm>
#include <functional>

namespace brevanta {

namespace {

// How many tool items of the running turn are kept.
constexpr std::size_t workItemLimit = 100;

// Lives as long as the program because objectMember returns a reference to it.
const Json emptyObject = Json::object();

// The member when it is an object, else an empty object.
const Json &objectMember(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    // The result points into the given object, so the caller must keep that object alive while
    // using it.
    return member && member->is_object() ? *member : emptyObject;
}

bool absentOrNull(const Json *member)
{
    return !member || member->is_null();
}

// The record shows the agent's item: same item id, and no other turn than the event's.
bool sameVisibleItem(const Json &record, const Json &itemId, const Json &turnId)
{
    const Json *recordItem = jsonMember(record, "itemId");
    if (!recordItem || *recordItem != itemId)
        return false;
    const Json *recordTurn = jsonMember(record, "native_turn_id");
    // An unknown turn on either side counts as a match. A record of item "a" without a turn
    // matches an event for "a" in "t1", while a record of "a" in "t0" does not.
    return turnId.is_null() || absentOrNull(recordTurn) || *recordTurn == turnId;
}

Json *lastMatching(JsonArray &messages, const Json &itemId, const Json &turnId)
{
    // Searched from the end: a streamed message is usually among the last, and if an id occurs
    // twice the newest record is meant.
    for (auto record = messages.rbegin(); record != messages.rend(); ++record) {
        if (sameVisibleItem(*record, itemId, turnId))
            return &*record;
    }
    return nullptr;
}

bool nonEmptyText(const Json *value)
{
    // The type is tested before get_ref, which throws on a value that is not a string.
    return value && value->is_string() && !value->get_ref<const std::string &>().empty();
}

bool isRole(const Json &record, const char *role)
{
    const Json *member = jsonMember(record, "role");
    return member && *member == role;
}

// Runs a pending-turn journal hook; a journal that cannot be written shows in `detail`.
void runJournalHook(std::optional<QString> &detail, const std::function<void()> &hook)
{
    // The event is still handled to its end when the journal fails; otherwise a full disk could
    // leave a finished turn marked as busy.
    try {
        hook();
    } catch (const std::exception &failure) {
        detail = failureDescription(failure);
    }
}

} // namespace

void KelvaroController::handleEvent(const Json &message)
{
    if (disposed)
        return;
    const QString method = jsonField<QString>(message, "method").value;
    const Json &params = objectMember(message, "params");
    // Tested before the thread filter, because limits belong to the account and not to a chat.
    if (method == QLatin1String("account/rateLimits/updated")) {
        mergeRateLimits(params);
    } else if (!ofSelectedThread(params)) {
        return;
    } else if (method == QLatin1String("thread/name/updated") && project()) {
        if (!renameThread(params))
            return;
    } else if (message.contains("id")) {
        // A request carries an id and expects an answer, so it is caught before the branches
        // below, which handle plain notifications.
        handleAgentRequest(message, method);
    } else if (method == QLatin1String("bridge/disconnected")) {
        handleDisconnected();
    } else if (method == QLatin1String("account/login/completed") || method == QLatin1String("account/updated")) {
        handleAccountEvent(method, params);
    } else if (method == QLatin1String("turn/started")) {
        handleTurnStarted(params);
    } else if (method == QLatin1String("item/agentMessage/delta") && project()) {
        // A delta without an item id cannot be tied to a message, and handleMessageDelta relies on
        // the member being there.
        if (!nonEmptyText(jsonMember(params, "itemId")))
            return;
        handleMessageDelta(params);
    } else if (method == QLatin1String("item/started") || method == QLatin1String("item/completed")) {
        handleItem(method, params);
    } else if (method == QLatin1String("turn/completed")) {
        // A rejected completion changes nothing, so the listeners are not woken.
        if (!handleTurnCompleted(params))
            return;
    } else if (method == QLatin1String("error")) {
        // The nested message is preferred, then the plain one, then a fixed text.
        const auto nested = jsonField<QString>(objectMember(params, "error"), "message");
        const auto plain = jsonField<QString>(params, "message");
        detail = nested.present() ? nested.value : plain.present() ? plain.value : QStringLiteral("Ошибка Codex");
    }
    notifyListeners();
}

bool KelvaroController::ofSelectedThread(const Json &params) const
{
    const Json *thread = jsonMember(params, "threadId");
    // Events without a thread, such as those about the account, concern everyone and pass.
    if (absentOrNull(thread))
        return true;
    const KelvaroProject *selected = project();
    return selected && selected->threadId && thread->is_string()
           && QString::fromStdString(thread->get_ref<const std::string &>()) == *selected->threadId;
}

// Falls back to the running turn when the event names none. With no running turn either the result
// is null, which sameVisibleItem accepts as any turn.
Json KelvaroController::eventTurnId(const Json &params) const
{
    const Json *own = jsonMember(params, "turnId");
    if (own && own->is_string())
        return *own;
    return turnId ? Json(*turnId) : Json();
}

void KelvaroController::mergeRateLimits(const Json &params)
{
    JsonArray buckets = jsonField<JsonArray>(quota, "buckets").value;
    for (Json &fresh : quotaBuckets(params)) {
        // A fresh bucket replaces the held one with its id and the others stay: holding "a" and
        // "b", an update with "b" gives the old "a" and the new "b". The member test comes first
        // because at() throws on a missing key.
        std::erase_if(buckets, [&](const Json &present) { return jsonMember(present, "id") && present.at("id") == fresh.at("id"); });
        buckets.push_back(std::move(fresh));
    }
    quota = Json{{"buckets", std::move(buckets)}, {"checked_at", utcIsoText(m_clock.wallMs())}};
}

bool KelvaroController::renameThread(const Json &params)
{
    const Json *named = jsonMember(params, "threadName");
    // threadName wins over name. A title that is empty after cleaning is ignored and the old one
    // stays.
    const QString title = cleanChatTitle(absentOrNull(named) ? params.value("name", Json()) : *named);
    if (title.isEmpty())
        return false;
    project()->title = title;
    save();
    return true;
}

// Approvals and questions wait for the user; every other request is answered at once, so the agent
// is not left waiting for a reply that nobody will give.
void KelvaroController::handleAgentRequest(const Json &message, const QString &method)
{
    const Json &id = message.at("id");
    if (method == QLatin1String("item/commandExecution/requestApproval") || method == QLatin1String("item/fileChange/requestApproval")
        || method == QLatin1String("item/tool/requestUserInput")) {
        // The whole message is kept, since its id is needed to answer it later.
        pendingRequests.push_back(message);
        phase = QStringLiteral("Codex ждёт вашего ответа");
        return;
    }
    const bool permissions = method == QLatin1String("item/permissions/requestApproval");
    // A reply to an agent that has gone meanwhile is lost with it.
    try {
        // The empty object grants no additional permission; it is a valid answer that lets the
        // agent go on.
        if (permissions)
            m_agent->respond(id, JsonObject{{"permissions", Json::object()}, {"scope", "turn"}});
        else
            m_agent->unsupported(id);
    } catch (const RpcFailure &) {
    }
    detail = permissions ? QStringLiteral("Codex запросил дополнительные права. В этой версии они не выдаются автоматически.")
                         : QStringLiteral("Codex запросил действие, которое эта версия ещё не поддерживает: ") + method
                               + QStringLiteral(". Запрос отклонён.");
}

void KelvaroController::handleDisconnected()
{
    // An attempt that loses its agent fails by itself; only a completed connection is reported
    // as broken, so that the attempt's own failure stays what the screens and the health file say.
    if (!connected)
        return;
    // No completion will arrive for messages that were still streaming, so they are closed here.
    endStreaming();
    // Has to come before busy is cleared and the unstarted turn is forgotten, or the loss of a
    // running turn would go unnoticed. While uncertain is set, accountAction refuses to switch
    // accounts.
    uncertain = uncertain || busy || nativeTurnPending();
    loadedThreadId.reset();
    forgetUnstartedTurn();
    connected = false;
    authenticated = false;
    stopConnectionTimers();
    quota = Json::object();
    vscodeChats.clear();
    busy = false;
    pendingRequests.clear();
    phase = QStringLiteral("Связь прервалась. Восстанавливаем подключение");
    recordConnection("disconnected");
    // Works only after connected is false, since scheduleReconnect returns at once on a live
    // connection.
    scheduleReconnect();
    detail = QStringLiteral("Связь закрылась. Изменённые файлы остаются в проекте. Подключитесь и проверьте состояние, "
                            "прежде чем повторять задачу.");
}

void KelvaroController::handleAccountEvent(const QString &method, const Json &params)
{
    const auto completedLogin = jsonField<QString>(params, "loginId");
    // Only the pending sign-in is closed. A late completion of a cancelled one has another id, or
    // meets an empty loginId, and leaves the current code and address in place.
    if (method == QLatin1String("account/login/completed") && completedLogin.present() && completedLogin.value == loginId) {
        loginId.reset();
        userCode.reset();
        userCodeExpiresAt.reset();
        browserLoginUrl.reset();
        // With the gate down there is nothing to confirm, so the phase is left as it was.
        if (confirmationRequired) {
            phase = jsonField<bool>(params, "success").value ? QStringLiteral("Проверьте аккаунт и подтвердите выбор")
                                                            : QStringLiteral("Вход не завершён. Повторите вход через браузер");
        }
    }
    // Done for every account event, also for a foreign sign-in, because the agent's account may
    // have changed. The task is not awaited here.
    rereadAccount();
}

// Its caller does not await it, so a failure has to be shown from inside; nobody would receive the
// exception.
QCoro::Task<> KelvaroController::rereadAccount()
{
    QPointer<KelvaroController> self(this);
    try {
        co_await account();
    } catch (const std::exception &failure) {
        if (self && !self->disposed) {
            detail = failureDescription(failure);
            notifyListeners();
        }
    }
}

// Marks the turn as running and ends any doubt about an earlier one. An event without a turn id
// leaves turnId empty, and handleTurnCompleted then has no id to compare with.
void KelvaroController::handleTurnStarted(const Json &params)
{
    // Marks where this turn's messages begin. With 5 messages present, takeReply looks only at
    // index 5 and above.
    turnMessageStart = project() ? project()->messages.size() : 0;
    busy = true;
    uncertain = false;
    lastTurnEnd.reset();
    const auto started = jsonField<QString>(objectMember(params, "turn"), "id");
    turnId = started.present() ? std::optional(started.value) : std::nullopt;
    const auto thread = jsonField<QString>(params, "threadId");
    if (thread.present() && turnId && m_turnJournal)
        runJournalHook(detail, [&] { startedNativeTurn(thread.value, *turnId); });
    // Read before forgetUnstartedTurn drops the held stop. The ids must agree, so that a stop
    // requested for one turn does not interrupt another.
    const bool stopNow = m_stopOnStart && turnId && m_unstartedTurn == turnId;
    forgetUnstartedTurn();
    if (stopNow)
        interrupt();
}

// Adds one streamed piece to its message, creating the record if no item/started came first. The
// caller has checked the project and the item id.
void KelvaroController::handleMessageDelta(const Json &params)
{
    const Json &itemId = params.at("itemId");
    const Json turn = eventTurnId(params);
    const Json *delta = jsonMember(params, "delta");
    // A missing delta counts as empty text. The conditional yields a temporary string, which the
    // reference keeps alive to the end of the function.
    const std::string &text = delta && delta->is_string() ? delta->get_ref<const std::string &>() : std::string();
    JsonArray &messages = project()->messages;
    Json *record = lastMatching(messages, itemId, turn);
    if (!record) {
        Json created{{"role", "assistant"}, {"itemId", itemId}};
        created.update(nativeMessageIdentity(turn, "agentMessage", itemId));
        created["text"] = text;
        created.update(publicMessageMetadata(params, nullptr, true));
        messages.push_back(std::move(created));
        return;
    }
    // Appended in place: a long answer streamed in many pieces costs no copies of itself.
    Json &held = (*record)["text"];
    // The index above adds a null member when there is no text; it must become a string before
    // get_ref is used on it.
    if (!held.is_string())
        held = std::string();
    held.get_ref<std::string &>() += text;
    // The identity of an item in its turn never changes: it is hashed once, not per delta.
    const Json *recordTurn = jsonMember(*record, "native_turn_id");
    // Hashed again only when the turn differs or the record has no archive id yet.
    if (!recordTurn || *recordTurn != turn || !jsonMember(*record, "archive_item_id"))
        record->update(nativeMessageIdentity(turn, "agentMessage", itemId));
    record->update(publicMessageMetadata(params, record, true));
}

void KelvaroController::handleItem(const QString &method, const Json &params)
{
    const Json &item = objectMember(params, "item");
    const std::string type = jsonField<std::string>(item, "type").value;
    const Json *itemId = jsonMember(item, "id");
    const Json turn = eventTurnId(params);
    if (type == "userMessage") {
        // The handlers called below use project() and the item id without testing them again.
        if (project() && itemId && itemId->is_string())
            tieUserMessage(*itemId, turn);
    } else if (type == "agentMessage") {
        if (project() && nonEmptyText(itemId))
            updateAgentMessage(method, item, turn);
    } else if (type == "commandExecution" || type == "fileChange" || type == "mcpToolCall") {
        // Work items are kept without a project too; only the chat records need one.
        recordWorkItem(item);
        phase = type == "fileChange" ? QStringLiteral("Codex меняет файлы") : QStringLiteral("Codex выполняет действия");
    }
}

// Gives a user message its agent item id, newest record first. A record that already shows the
// item matches directly; one without an item id is adopted. If neither exists, nothing is added.
void KelvaroController::tieUserMessage(const Json &itemId, const Json &turn)
{
    // A record without an id may be adopted only by the running turn, or when no turn is known. A
    // late event of an older turn thus cannot claim the message just sent.
    const bool runningTurn = !turnId || Json(*turnId) == turn;
    for (auto record = project()->messages.rbegin(); record != project()->messages.rend(); ++record) {
        if (!isRole(*record, "user"))
            continue;
        const Json *recordTurn = jsonMember(*record, "native_turn_id");
        const bool untied = absentOrNull(jsonMember(*record, "itemId")) && (absentOrNull(recordTurn) || *recordTurn == turn)
                            && runningTurn;
        if (sameVisibleItem(*record, itemId, turn) || untied) {
            (*record)["itemId"] = itemId;
            record->update(nativeMessageIdentity(turn, "userMessage", itemId));
            return;
        }
    }
}

void KelvaroController::updateAgentMessage(const QString &method, const Json &item, const Json &turn)
{
    // Start and completion share this path; the flag written to the record tells them apart.
    const bool streaming = method == QLatin1String("item/started");
    const Json &itemId = item.at("id");
    const Json identity = nativeMessageIdentity(turn, "agentMessage", itemId);
    const Json *text = jsonMember(item, "text");
    JsonArray &messages = project()->messages;
    Json *record = lastMatching(messages, itemId, turn);
    if (!record) {
        Json created{{"role", "assistant"}, {"itemId", itemId}};
        created.update(identity);
        // Starts with whatever text the item already has, and with an empty string otherwise, so
        // later deltas have something to append to.
        created["text"] = text && text->is_string() ? *text : Json("");
        created.update(publicMessageMetadata(item, nullptr, streaming));
        messages.push_back(std::move(created));
        return;
    }
    record->update(identity);
    // The final text wins over the streamed one.
    if (!streaming && text && text->is_string())
        (*record)["text"] = *text;
    record->update(publicMessageMetadata(item, record, streaming));
}

void KelvaroController::recordWorkItem(const Json &item)
{
    const Json id = item.value("id", Json());
    // The completion replaces the entry made at the start, in its old place. Items without an id
    // compare equal as null and share one entry.
    const auto known = std::find_if(workItems.begin(), workItems.end(), [&](const Json &entry) { return entry.value("id", Json()) == id; });
    if (known != workItems.end()) {
        *known = item;
        return;
    }
    workItems.push_back(item);
    // The 101st item pushes out the oldest, which keeps the list at 100.
    if (workItems.size() > workItemLimit)
        workItems.erase(workItems.begin());
}

// Ends the running turn. It returns false, with no state changed, when the completion is not
// accepted.
bool KelvaroController::handleTurnCompleted(const Json &params)
{
    const Json &turn = objectMember(params, "turn");
    const auto completed = jsonField<QString>(turn, "id");
    const auto thread = jsonField<QString>(params, "threadId");
    const QString status = jsonField<QString>(turn, "status").value;
    const bool finished = status == QLatin1String("completed") || status == QLatin1String("failed")
                          || status == QLatin1String("interrupted");
    // A stray completion never ends the running turn nor the journal of another one.
    if (m_turnJournal && !(completed.present() && thread.present() && finished))
        return false;
    // While "t2" runs, a completion of "t1" is ignored and busy stays set. Without a known running
    // turn any completion is accepted.
    if (completed.present() && turnId && *turnId != completed.value)
        return false;
    if (thread.present() && completed.present()) {
        if (m_turnJournal)
            runJournalHook(detail, [&] { completeNativeTurn(thread.value, completed.value); });
        automations().complete(thread.value, completed.value, status);
    }
    // From here the turn counts as over whatever its status; the branches below only choose the
    // wording and the outcome.
    endStreaming();
    busy = false;
    uncertain = false;
    // A stop held for a turn that never reported its start must not hit the next one.
    forgetUnstartedTurn();
    pendingRequests.clear();
    if (status == QLatin1String("completed")) {
        lastTurnEnd = TurnEnd::Completed;
        phase = QStringLiteral("Codex закончил. Посмотрите результат");
    } else if (status == QLatin1String("interrupted")) {
        lastTurnEnd = TurnEnd::Interrupted;
        phase = QStringLiteral("Задача остановлена. Файлы могли измениться");
    } else {
        // Without a journal an unknown or missing status also ends here, but only an explicit
        // failure fills in the detail text.
        lastTurnEnd = TurnEnd::Failed;
        phase = QStringLiteral("Codex не смог завершить задачу");
    }
    const KelvaroProject *selected = project();
    // The seen id keeps a completion that is delivered twice from being counted as two replies.
    if (status == QLatin1String("completed") && selected && thread.present() && selected->threadId == thread.value
        && completed.present() && replySeenTurnId != completed.value)
        takeReply(completed.value);
    if (status == QLatin1String("failed")) {
        const auto error = jsonField<QString>(objectMember(turn, "error"), "message");
        detail = error.present() ? error.value : QStringLiteral("Ошибка выполнения");
    }
    // Started without waiting: the listing may finish after the event, and its failures stay
    // inside.
    refreshFilesQuietly();
    save();
    return true;
}

void KelvaroController::takeReply(const QString &completedTurnId)
{
    // Marked as seen even if no text is found below, so a repeated completion does not search
    // again.
    replySeenTurnId = completedTurnId;
    const JsonArray &messages = project()->messages;
    // The index runs one above the record, since an unsigned counter cannot go below zero. With 5
    // messages and a start of 3, records 4 and 3 are examined.
    for (std::size_t index = messages.size(); index > turnMessageStart; --index) {
        const Json &record = messages[index - 1];
        const QString text = jsonField<QString>(record, "text").value;
        // Blank assistant records are passed over, so the reply is the last one with visible text.
        if (!isRole(record, "assistant") || text.trimmed().isEmpty())
            continue;
        replyTurnId = completedTurnId;
        replyText = text;
        replyProjectId = project()->id;
        // Rises even when two replies have the same text, so a new reply can be told from the old
        // one.
        ++replyCount;
        return;
    }
}

void KelvaroController::endStreaming()
{
    KelvaroProject *selected = project();
    if (!selected)
        return;
    for (Json &message : selected->messages) {
        // Only records marked as streaming are written; assigning to all of them would add the
        // member where it was absent.
        if (jsonField<bool>(message, "streaming").value)
            message["streaming"] = false;
    }
}

// Nobody awaits this task, so it has to absorb its own failures.
QCoro::Task<> KelvaroController::refreshFilesQuietly()
{
    try {
        co_await refreshFiles();
    } catch (const std::exception &) {
        // A folder that went away keeps its last list; the next switch or load says why.
    }
}

} // namespace brevanta
