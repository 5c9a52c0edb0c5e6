/*
 * Routes each agent message to the row it concerns: handleEvent finds the key through the part
 * table or else the thread table, and a handler changes the Json in place and calls revise, which
 * makes the row due for saving and upload. A turn start has to come first, as it creates the row
 * and notes the base that later token totals are measured against. Account reads are coroutines,
 * so after a wait the row is looked up again by key. The tables have no locks and rely on running
 * on one thread.
 */
#include "app/usage/usage_accounting.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/common/time_limit.h"
#include "app/usage/usage_category.h"
#include "app/usage/usage_values.h"

#include <QPointer>

#include <algorithm>
#include <map>

namespace brevanta {

namespace {

// How many of the newest user texts decide a new request's category.
constexpr std::size_t categoryTexts = 40;

// Links are only compared by address here, never reached through the key. The table is built on
// first use and has no lock, so acquiring, releasing and the death of a link have to happen on one
// thread.
std::map<const QObject *, UsageAccounting *> &instances()
{
    static std::map<const QObject *, UsageAccounting *> table;
    return table;
}

// An absent account gives an empty text, which matches neither "observed" nor "mixed", so callers
// need no separate test.
QString accountState(const Json &row)
{
    const Json *account = jsonMember(row, "ai_account");
    return account ? jsonMemberText(*account, "state") : QString();
}

bool running(const Json &row)
{
    return jsonMemberText(row, "status") == QLatin1String("running");
}

// With any other status, an empty one included, turnCompleted leaves the row as it is.
bool finalTurnStatus(const QString &status)
{
    return status == QLatin1String("completed") || status == QLatin1String("failed")
        || status == QLatin1String("interrupted");
}

std::string text(const QString &value)
{
    return value.toStdString();
}

} // namespace

// The view is made only when the table has no entry, and the constructor enters the new instance
// itself. Each call needs one matching release, because the count is what keeps the shared object
// from being deleted.
UsageAccounting &UsageAccounting::acquire(const QObject &link, const LinkView &makeView)
{
    auto &table = instances();
    auto found = table.find(&link);
    UsageAccounting *instance = found != table.end() ? found->second : new UsageAccounting(link, makeView());
    ++instance->m_useCount;
    return *instance;
}

UsageAccounting::UsageAccounting(const QObject &link, std::unique_ptr<UsageLink> view)
    : m_linkKey(&link), m_link(std::move(view))
{
    instances()[m_linkKey] = this;
    m_linkChanges = connect(m_link.get(), &UsageLink::changed, this, &UsageAccounting::linkChanged);
    // The death of the link disposes the instance but does not delete it: its users still hold
    // references until they release them.
    m_linkDeath = connect(&link, &QObject::destroyed, this, &UsageAccounting::dispose);
    m_events = m_link->subscribeAgent(this, [this](const Json &message) { handleEvent(message); });
    m_tickTimer = m_link->clock().startTimer(tickPeriod, false);
    connect(m_tickTimer.get(), &Timer::timeout, this, [this] { tick(false); });
    // The save timer has to exist before the stored rows arrive, since taking them in may schedule
    // a save.
    m_saveTimer = OwnedTimer(m_link->clock().makeTimer().release());
    m_saveTimer->setSingleShot(true);
    connect(m_saveTimer.get(), &Timer::timeout, this, [this] { save(); });
    // The link's scope is taken in at once, so rows recorded while the store loads have one.
    linkChanged();
    load();
}

// With two users the first release lowers the count to 1 and returns; the second reaches 0,
// disposes and deletes. deleteLater leaves the object standing until control is back in the event
// loop, so a caller inside one of its signals can finish.
void UsageAccounting::release()
{
    if (m_useCount > 0)
        --m_useCount;
    if (m_useCount > 0)
        return;
    dispose();
    deleteLater();
}

// Both the last release and the death of the link lead here, so a second call does nothing. The
// flag goes up first, which stops scheduleSave and runTick from starting anything new; timers and
// connections go before the final save, so that it writes the last state of the rows.
void UsageAccounting::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_tickTimer.reset();
    m_saveTimer.reset();
    disconnect(m_events);
    disconnect(m_linkChanges);
    disconnect(m_linkDeath);
    forget();
    saveAtEnd();
}

// The stored pointer is compared before erasing, so an entry that another instance made under the
// same address is left alone.
void UsageAccounting::forget()
{
    auto &table = instances();
    auto found = table.find(m_linkKey);
    if (found != table.end() && found->second == this)
        table.erase(found);
}

// For base b, network n and device d this gives b|n|d, and b|n| when there is no device id. The
// coroutines compare it before and after a wait to notice that an answer belongs to an earlier
// account or network.
std::optional<QString> UsageAccounting::identity() const
{
    const UsageLinkState link = m_link->linkState();
    if (!link.signedIn || !link.trusted || !link.networkId)
        return std::nullopt;
    return link.base + QLatin1Char('|') + *link.networkId + QLatin1Char('|') + link.deviceId.value_or(QString());
}

// Unlike identity, this outlives signing out, so requests can still be recorded under the last
// network. The remembered scope needs a device id on both sides; a link without one gets none.
std::optional<QString> UsageAccounting::scope() const
{
    const UsageLinkState link = m_link->linkState();
    if (link.signedIn && link.trusted && link.networkId)
        return link.base + QLatin1Char('|') + *link.networkId;
    if (link.deviceId && m_storedDevice && *link.deviceId == *m_storedDevice)
        return m_storedScope;
    return std::nullopt;
}

// A failed read of the store completes this too, because load then passes on an empty result.
QCoro::Task<> UsageAccounting::initialized()
{
    co_await m_loadDone;
}

// The pointer stays good while other rows are added, as the map does not move its elements, but
// not after prune has erased the row. Look the row up again after a co_await.
const Json *UsageAccounting::row(const QString &key) const
{
    auto found = m_rows.find(key);
    return found != m_rows.end() ? &found->second : nullptr;
}

Json *UsageAccounting::mutableRow(const QString &key)
{
    auto found = m_rows.find(key);
    return found != m_rows.end() ? &found->second : nullptr;
}

void UsageAccounting::linkChanged()
{
    if (m_disposed)
        return;
    // An identity other than the one last checked withdraws the view permission at once, without
    // waiting for the relay's answer about the new one.
    const std::optional<QString> present = identity();
    if (present != m_accessIdentity && m_canView) {
        m_canView = false;
        emit changed();
    }
    // Only a full identity overwrites the remembered scope and device, so signing out leaves the
    // last ones for scope and for the store.
    if (present) {
        const UsageLinkState link = m_link->linkState();
        m_storedScope = link.base + QLatin1Char('|') + link.networkId.value_or(QString());
        m_storedDevice = link.deviceId;
    }
    // An unforced tick is enough for a new identity: runTick compares it with the last checked one
    // and asks for access without waiting for the period.
    tick(false);
}

// A row is pending for upload while its revision is above its _ack: at 4 and 4 it is settled, and
// one call makes it 5 against 4. A row without a revision starts from 0.
void UsageAccounting::revise(Json &row)
{
    row["revision"] = jsonMemberAs<std::int64_t>(row, "revision").value_or(0) + 1;
    scheduleSave();
}

double UsageAccounting::now() const
{
    return double(m_link->clock().wallMs()) / 1000.0;
}

// --- Agent events ----------------------------------------------------------------------------

void UsageAccounting::handleEvent(const Json &message)
{
    if (m_disposed || m_link->linkState().controlOnly)
        return;
    // Messages are sorted by what they need: first those that concern no single row, then those
    // that need a thread id, and last those that need an existing row.
    const QString method = jsonMemberText(message, "method");
    static const Json noParams = Json::object();
    // Read only, so the message's own params serve as the handler's copy.
    const Json *given = jsonMember(message, "params");
    const Json &params = given && given->is_object() ? *given : noParams;
    // This branch does not return; the message goes on to the thread id test, which ends it when
    // it names no thread.
    if (method == QLatin1String("account/updated") || method == QLatin1String("account/login/completed")) {
        accountChanged();
    } else if (method == QLatin1String("bridge/disconnected")) {
        agentGone();
        return;
    } else if (method == QLatin1String("thread/started")) {
        if (const Json *thread = jsonMember(params, "thread"); thread && thread->is_object()) {
            threadStarted(*thread);
            return;
        }
    }
    const std::optional<QString> threadId = jsonMemberAs<QString>(params, "threadId");
    if (!threadId)
        return;
    if (method == QLatin1String("turn/started")) {
        turnStarted(*threadId, params);
        return;
    }
    const Json *turn = jsonMember(params, "turn");
    // The turn is named either by turnId or by the id inside a turn object. Both give the same
    // part key, such as t1:u7 for turn u7 of thread t1.
    std::optional<QString> turnId = jsonMemberAs<QString>(params, "turnId");
    if (!turnId && turn)
        turnId = jsonMemberAs<QString>(*turn, "id");
    std::optional<QString> partKey;
    if (turnId)
        partKey = *threadId + QLatin1Char(':') + *turnId;
    const std::optional<QString> key = rowKeyOf(*threadId, partKey);
    Json *row = key ? mutableRow(*key) : nullptr;

    // Handled before the row test, since totals of a thread without a row count too: they become
    // the base of that thread's next turn.
    if (method == QLatin1String("thread/tokenUsage/updated")) {
        if (const Json *usage = jsonMember(params, "tokenUsage"); usage && usage->is_object()) {
            tokenUsageUpdated(*threadId, partKey, row, *usage);
            return;
        }
    }
    if (!row)
        return;
    if (method == QLatin1String("model/rerouted")) {
        (*row)["mixed_models"] = true;
        revise(*row);
    } else if (method == QLatin1String("item/started") || method == QLatin1String("item/completed")) {
        if (const Json *item = jsonMember(params, "item");
            item && item->is_object() && jsonMemberText(*item, "type") == QLatin1String("collabAgentToolCall"))
            childrenCalled(*key, *row, *item);
    } else if (method == QLatin1String("turn/completed")) {
        turnCompleted(*key, *row, *threadId, partKey, params);
    }
}

// The part goes first because it names the exact request, while the thread table holds just the
// newest one: a late message about an older turn would otherwise change the newer row. Sub-agent
// turns are entered by turnStarted in the part table alone.
std::optional<QString> UsageAccounting::rowKeyOf(const QString &threadId, const std::optional<QString> &partKey) const
{
    if (partKey) {
        if (auto found = m_partRows.constFind(*partKey); found != m_partRows.constEnd())
            return *found;
    }
    if (auto found = m_threadRows.constFind(threadId); found != m_threadRows.constEnd())
        return *found;
    return std::nullopt;
}

// A running row with an observed account may now have been served by two, so it becomes mixed,
// while one without gets a read of the new account. Invalidating first raises the generation, so
// that a read already under way stores nothing.
void UsageAccounting::accountChanged()
{
    invalidateAccount();
    for (const QString &key : m_order) {
        Json &row = m_rows.at(key);
        if (!running(row))
            continue;
        if (accountState(row) == QLatin1String("observed")) {
            row["ai_account"] = usageMixedAccount();
            revise(row);
        } else {
            // The returned task is dropped on purpose of the call: QCoro starts it at once and it
            // runs on by itself. It changes the row but not m_order, so it may start inside this
            // loop.
            bindAccount(key);
        }
    }
}

// Without the agent no completion can arrive, so running rows become unknown rather than failed.
// That status makes them candidates for an audit, which can still settle them from the session
// log.
void UsageAccounting::agentGone()
{
    invalidateAccount();
    for (const QString &key : m_order) {
        Json &row = m_rows.at(key);
        if (!running(row))
            continue;
        row["status"] = "unknown";
        const Json *counts = jsonMember(row, "counts");
        row["quality"] = counts && !counts->is_null() ? "partial" : "missing";
        revise(row);
    }
}

void UsageAccounting::threadStarted(const Json &thread)
{
    const std::optional<QString> id = jsonMemberAs<QString>(thread, "id");
    const std::optional<QString> parent = jsonMemberAs<QString>(thread, "parentThreadId");
    if (!id || !parent)
        return;
    // The child is tied to the request its parent is working on at this moment. Only root threads
    // are entered in m_threadRows, so children of a sub-agent are linked through childrenCalled
    // instead.
    if (auto found = m_threadRows.constFind(*parent); found != m_threadRows.constEnd())
        m_childThreads.insert(*id, *found);
}

void UsageAccounting::turnStarted(const QString &threadId, const Json &params)
{
    const Json *turn = jsonMember(params, "turn");
    const std::optional<QString> turnId = turn ? jsonMemberAs<QString>(*turn, "id") : std::nullopt;
    if (!turnId)
        return;
    std::optional<QString> key;
    // A linked sub-agent thread counts towards the request that started it; for any other thread
    // requestOf decides whether the turn is recorded.
    if (auto child = m_childThreads.constFind(threadId); child != m_childThreads.constEnd())
        key = *child;
    else
        key = requestOf(threadId, *turn, *turnId);
    Json *row = key ? mutableRow(*key) : nullptr;
    if (!row)
        return;
    const QString partKey = threadId + QLatin1Char(':') + *turnId;
    m_partRows.insert(partKey, *key);
    // Only a turn of the row's own thread becomes the active part. turnCompleted relies on this to
    // tell the end of the request from the end of a sub-agent's turn.
    const bool root = jsonMemberText(*row, "_thread") == threadId;
    if (root)
        (*row)["_active_part"] = text(partKey);
    Json &parts = (*row)["_parts"];
    if (!parts.is_object())
        parts = Json::object();
    // A start announced twice keeps the base and counts already there and adds no segment.
    if (parts.contains(text(partKey)))
        return;
    // The base is the thread's total before this turn: with 1000 tokens before and 1300 later, the
    // turn used 300. If no total was seen yet, the base stays null and tokenUsageUpdated works one
    // out.
    const auto total = m_lastTotals.constFind(threadId);
    const bool baseKnown = total != m_lastTotals.constEnd();
    parts[text(partKey)] = Json{
        {"thread", text(threadId)},
        {"turn", text(*turnId)},
        {"base", baseKnown ? usageCountsJson(*total) : Json()},
        {"base_known", baseKnown},
    };
    // A further root turn reopens the row, so a request that had already ended runs again with no
    // end time.
    if (root) {
        (*row)["segments"] = jsonMemberAs<std::int64_t>(*row, "segments").value_or(0) + 1;
        (*row)["status"] = "running";
        (*row)["ended_at"] = nullptr;
    }
    revise(*row);
    bindAccount(*key);
}

std::optional<QString> UsageAccounting::requestOf(const QString &threadId, const Json &turn, const QString &turnId)
{
    const std::optional<QString> scope = this->scope();
    // Only the selected thread may open a request, and without a scope there is no key to record
    // it under.
    if (!scope || m_link->selectedThreadId() != threadId)
        return std::nullopt;
    // Turns with the same rootTurnId hash to the same id: turn u8 with root u7 continues the row
    // of u7, while a turn without one is its own root.
    const QString rootTurn = jsonMemberAs<QString>(turn, "rootTurnId").value_or(turnId);
    const QString requestId = sha256Hex((threadId + QLatin1Char(':') + rootTurn).toUtf8());
    const QString key = *scope + QLatin1Char(':') + requestId;
    m_threadRows.insert(threadId, key);
    // m_rows and m_order have to gain and lose keys together, because loops over m_order use
    // m_rows.at, which throws for a missing key.
    if (!m_rows.count(key)) {
        m_rows.emplace(key, newRow(requestId, *scope, threadId, rootTurn));
        m_order.push_back(key);
    }
    return key;
}

Json UsageAccounting::newRow(const QString &requestId, const QString &scope, const QString &threadId,
                             const QString &rootTurn) const
{
    std::vector<QString> texts;
    for (const Json &message : m_link->selectedMessages()) {
        const std::optional<QString> said = jsonMemberAs<QString>(message, "text");
        if (jsonMemberText(message, "role") == QLatin1String("user") && said)
            texts.push_back(*said);
    }
    // With 55 user texts the first 15 are dropped and the last 40 stay.
    if (texts.size() > categoryTexts)
        texts.erase(texts.begin(), texts.end() - categoryTexts);
    const std::optional<QString> model = m_link->effectiveModel();
    // Revision 1 against _ack 0 makes the row pending from the start. Segments begin at 0 because
    // turnStarted adds the first one, and category version 2 keeps takeStored from marking the row
    // for reclassification later.
    return Json{
        {"request_id", text(requestId)},
        {"revision", 1},
        {"started_at", now()},
        {"ended_at", nullptr},
        {"status", "running"},
        {"operation", text(usageConversationOperation(texts, m_link->projectFiles()))},
        {"_category_version", 2},
        {"ai_account", nullptr},
        {"_ai_binding_origin", true},
        {"model", text(usageSafeModel(model ? Json(text(*model)) : Json()))},
        {"provider", ""},
        {"quality", "missing"},
        {"counts", nullptr},
        {"max_step_input_tokens", 0},
        {"mixed_models", false},
        {"segments", 0},
        {"_scope", text(scope)},
        {"_thread", text(threadId)},
        {"_turn", text(rootTurn)},
        {"_parts", Json::object()},
        {"_ack", 0},
    };
}

void UsageAccounting::tokenUsageUpdated(const QString &threadId, const std::optional<QString> &partKey, Json *row,
                                        const Json &usage)
{
    const Json *givenTotal = jsonMember(usage, "total");
    const Json *givenLast = jsonMember(usage, "last");
    const std::optional<UsageCounters> total = givenTotal ? usageCounters(*givenTotal) : std::nullopt;
    const std::optional<UsageCounters> last = givenLast ? usageCounters(*givenLast) : std::nullopt;
    if (!total || !last)
        return;
    m_lastTotals.insert(threadId, *total);
    if (!row || !partKey)
        return;
    const std::string part = text(*partKey);
    Json &parts = (*row)["_parts"];
    if (!parts.is_object())
        parts = Json::object();
    const Json *present = jsonMember(parts, part);
    const Json *givenBase = present ? jsonMember(*present, "base") : nullptr;
    std::optional<UsageCounters> base = givenBase ? usageCounters(*givenBase) : std::nullopt;
    // Without a stored base, one is derived from this message: total 1300 and last 200 give 1100,
    // so the part starts at 200. It is stored below, and later messages measure against it.
    if (!base)
        base = usageCountersDifference(*total, *last);
    if (!base)
        return;
    const std::optional<UsageCounters> counts = usageCountersDifference(*total, *base);
    // When total and base give no difference, the counts measured before stay and only the quality
    // tells that they are incomplete.
    if (!counts) {
        (*row)["quality"] = "partial";
        revise(*row);
        return;
    }
    // The part is changed in place: nothing else reads the row meanwhile.
    Json &measured = parts[part];
    // A turn whose start was not seen gets its part here, without base_known, so its quality is
    // partial.
    if (!measured.is_object())
        measured = Json::object();
    const bool baseKnown = jsonMemberAs<bool>(measured, "base_known") == true;
    // The largest single step cannot be had from the totals, so it is carried along: steps of 100,
    // 900 and 300 leave 900.
    const std::int64_t largest = std::max(jsonMemberAs<std::int64_t>(measured, "max_input").value_or(0), (*last)[0]);
    measured["thread"] = text(threadId);
    // Cutting the thread's length and the colon leaves the turn: for t1:u7, substr(3) gives u7.
    measured["turn"] = part.substr(text(threadId).size() + 1);
    measured["base"] = usageCountsJson(*base);
    measured["counts"] = usageCountsJson(*counts);
    measured["quality"] = baseKnown ? "reported" : "partial";
    measured["max_input"] = largest;
    usageRecount(*row);
    revise(*row);
}

// A later call to the same sub-agent moves its thread to the row that made that call. Start and
// completion of one call both pass here; the second inserts the same links again and raises the
// revision once more.
void UsageAccounting::childrenCalled(const QString &key, Json &row, const Json &item)
{
    if (const Json *receivers = jsonMember(item, "receiverThreadIds"); receivers && receivers->is_array()) {
        for (const Json &receiver : *receivers) {
            if (const std::optional<QString> thread = jsonAs<QString>(receiver))
                m_childThreads.insert(*thread, key);
        }
    }
    row["_has_children"] = true;
    const Json *counts = jsonMember(row, "counts");
    row["quality"] = counts && !counts->is_null() ? "partial" : "missing";
    revise(row);
}

void UsageAccounting::turnCompleted(const QString &key, Json &row, const QString &threadId,
                                    const std::optional<QString> &partKey, const Json &params)
{
    const Json *turn = jsonMember(params, "turn");
    const QString status = turn ? jsonMemberText(*turn, "status") : QString();
    // Only the active part of the root thread can end the row; the end of a sub-agent's turn or of
    // an earlier root turn leaves it running.
    if (jsonMemberText(row, "_thread") != threadId || !partKey
        || jsonMemberText(row, "_active_part") != *partKey || !finalTurnStatus(status))
        return;
    row["status"] = text(status);
    // If the wall clock was set back, the end is held at the start: started at 100 and now 95
    // gives 100.
    row["ended_at"] = std::max(now(), jsonMemberAs<double>(row, "started_at").value_or(0));
    revise(row);
    startAudit(key);
    // Forced, so the end of the request is uploaded without waiting for the period. What the audit
    // finds afterwards raises the revision and goes with a later upload.
    tick(true);
}

// --- Account ---------------------------------------------------------------------------------

void UsageAccounting::invalidateAccount()
{
    // A read that began at generation 3 finds 4 when it returns and stores nothing, so an old
    // account cannot fill the cache again.
    ++m_accountGeneration;
    m_account.reset();
    m_accountValidUntil = 0;
}

QCoro::Task<std::optional<Json>> UsageAccounting::readAccount(bool fresh)
{
    if (m_disposed || m_link->linkState().controlOnly || !m_link->agentConnected())
        co_return std::nullopt;
    // Results are returned as copies: a co_return of a member would move it away from the cache
    // and from the other readers of a shared read.
    if (!fresh && m_account && m_link->clock().wallMs() < m_accountValidUntil) {
        const std::optional<Json> cached = m_account;
        co_return cached;
    }
    // Callers that come during a read share it, even those that asked for a fresh one. Its state
    // is held by shared pointer, so it outlasts both the reset of m_accountRead and the instance.
    if (const std::shared_ptr<AccountRead> running = m_accountRead) {
        co_await running->done;
        const std::optional<Json> shared = running->value;
        co_return shared;
    }
    const auto read = std::make_shared<AccountRead>();
    m_accountRead = read;
    const QPointer<UsageAccounting> alive(this);
    const quint64 generation = m_accountGeneration;
    Clock &clock = m_link->clock();
    try {
        QCoro::Task<JsonObject> reading = withinTimeLimit(
            m_link->agentRequest(QStringLiteral("account/read"), JsonObject{{"refreshToken", false}}), clock,
            accountReadLimit, QStringLiteral("Codex не ответил вовремя"));
        const JsonObject reply = co_await std::move(reading);
        if (alive && !alive->m_disposed && alive->m_accountGeneration == generation) {
            const auto account = reply.find("account");
            read->value = usageAIAccount(account != reply.end() ? account->second : Json());
            alive->m_account = read->value;
            alive->m_accountValidUntil =
                clock.wallMs() + std::chrono::duration_cast<std::chrono::milliseconds>(accountCacheLife).count();
        }
    } catch (const std::exception &) {
        // A failed or late read caches nothing; the rows keep their account.
    }
    // Cleared before the waiters wake, so one that asks again starts a new read rather than
    // joining this finished one. Completion also follows a failure; without it they would wait
    // forever.
    if (alive && alive->m_accountRead == read)
        alive->m_accountRead.reset();
    read->done.complete();
    const std::optional<Json> value = read->value;
    co_return value;
}

// The key is taken by value because the coroutine outlives the caller's string. A mixed row is
// left out at once, as no later read can undo that state.
QCoro::Task<> UsageAccounting::bindAccount(QString key)
{
    const Json *present = row(key);
    if (!present || jsonMemberAs<bool>(*present, "_ai_binding_origin") != true
        || jsonMemberAs<QString>(*present, "_scope") != scope() || accountState(*present) == QLatin1String("mixed"))
        co_return;
    const QPointer<UsageAccounting> alive(this);
    QCoro::Task<std::optional<Json>> reading = readAccount(true);
    const std::optional<Json> read = co_await std::move(reading);
    if (!alive || alive->m_disposed || !read)
        co_return;
    // The row may have been pruned and the link may have moved to another network during the wait,
    // so both are checked again.
    Json *bound = alive->mutableRow(key);
    if (!bound || jsonMemberAs<QString>(*bound, "_scope") != alive->scope())
        co_return;
    alive->applyAccount(*bound, *read);
}

// A null account takes whatever was read. An observed account A stays observed when A is read
// again, and turns mixed when the read gives B or is not observed. Other states are kept, but the
// revision grows in each case.
void UsageAccounting::applyAccount(Json &row, const Json &read)
{
    const Json present = row.value("ai_account", Json());
    const bool observed = jsonMemberText(present, "state") == QLatin1String("observed");
    const bool readObserved = jsonMemberText(read, "state") == QLatin1String("observed");
    if (observed && (!readObserved || jsonMemberText(read, "id") != jsonMemberText(present, "id")))
        row["ai_account"] = usageMixedAccount();
    else if (present.is_null() || observed)
        row["ai_account"] = read;
    revise(row);
}

} // namespace brevanta
