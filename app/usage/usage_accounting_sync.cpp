// The usage queue's store, its upload to the relay and the session-log audit of its rows.

#include "app/usage/usage_accounting.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/off_loop.h"
#include "app/usage/usage_audit.h"
#include "app/usage/usage_store.h"
#include "app/usage/usage_values.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <set>

namespace brevanta {

namespace {

// The store keeps at least this many rows before finished, acknowledged ones are pruned.
constexpr std::size_t storedRows = 1500;
// Counted from the tick that began the last upload, whether that upload succeeded or not; a forced
// tick does not wait for it.
constexpr qint64 ingestPeriodMs = 30'000;

std::string stdText(const QString &value)
{
    return value.toStdString();
}

// A missing member counts as 0, so a row without _ack is treated as not yet acknowledged at all.
std::int64_t integer(const Json &row, const char *key)
{
    return jsonMemberAs<std::int64_t>(row, key).value_or(0);
}

// Revision 5 with _ack 3 is pending, 5 with 5 is not. Besides choosing what to upload, this keeps
// prune from dropping changes the relay has not confirmed.
bool pending(const Json &row)
{
    return integer(row, "_ack") < integer(row, "revision");
}

// Running and unknown rows have no settled end yet. The two flags ask for one more audit of a row
// that may be finished: takeRecord sets _reconcile, takeStored sets _reclassify, and audit clears
// both.
bool auditWanted(const Json &row)
{
    const QString status = jsonMemberText(row, "status");
    return status == QLatin1String("running") || status == QLatin1String("unknown")
        || jsonMemberAs<bool>(row, "_reconcile") == true || jsonMemberAs<bool>(row, "_reclassify") == true;
}

bool finalStatus(const QString &status)
{
    return status == QLatin1String("completed") || status == QLatin1String("failed")
        || status == QLatin1String("interrupted");
}

// A request id goes into a relay path only in the form this program makes it.
std::optional<QString> receiptPath(const Json &row)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    const QString id = jsonMemberText(row, "request_id");
    if (!form.match(id).hasMatch())
        return std::nullopt;
    return QStringLiteral("/api/usage/receipt/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace

// --- Store -----------------------------------------------------------------------------------

QString UsageAccounting::storePath() const
{
    return m_link->profileDirectory() + QLatin1Char('/') + QLatin1String(usageStoreName);
}

// The file is read off the loop, so requests can already be recorded before the stored rows
// arrive; takeStored merges the two. The worker gets its own copy of the path and touches no
// member, as the instance may be gone before it ends.
QCoro::Task<> UsageAccounting::load()
{
    const QPointer<UsageAccounting> alive(this);
    const QString path = storePath();
    UsageStoreRead read;
    try {
        QCoro::Task<UsageStoreRead> reading = runOffLoop([path] { return readUsageStore(path); });
        read = co_await std::move(reading);
    } catch (const std::exception &) {
        // A queue that cannot be read leaves the queue empty.
    }
    if (!alive)
        co_return;
    takeStored(std::move(read));
}

void UsageAccounting::takeStored(UsageStoreRead read)
{
    // Told to the writer before m_loaded is set, thus before any save can reach the file.
    if (read.outcome == UsageStoreRead::Outcome::Damaged)
        m_writes->keepDamaged();
    // What the link showed since start is newer than the file.
    if (read.outcome == UsageStoreRead::Outcome::Loaded && !m_storedDevice) {
        m_storedScope = read.scope;
        m_storedDevice = read.device;
    }
    std::vector<QString> loadedOrder;
    std::set<QString> threadsLoaded;
    for (auto &[key, row] : read.rows) {
        // A row recorded since start under the same key is newer than the stored one and wins.
        if (m_rows.count(key))
            continue;
        const QString status = jsonMemberText(row, "status");
        // A row stored as running was cut off when the recorder stopped, and nothing shows how it
        // ended, so it becomes unknown until an audit settles it. The higher revision makes the
        // relay learn of it.
        if (status == QLatin1String("running")) {
            row["status"] = "unknown";
            const Json *counts = jsonMember(row, "counts");
            row["quality"] = counts && !counts->is_null() ? "partial" : "missing";
            row["revision"] = integer(row, "revision") + 1;
            m_dirty = true;
        } else if (finalStatus(status) && integer(row, "_category_version") != 2) {
            // An ended row with another category version is marked so that an audit can set its
            // operation anew.
            row["_reclassify"] = true;
        }
        if (jsonMemberText(row, "status") == QLatin1String("unknown")) {
            const QString thread = jsonMemberText(row, "_thread");
            // A thread entry made since start stays, while among loaded rows the later one wins:
            // for rows A and then B of one thread, the thread ends at B. threadsLoaded tells these
            // two cases apart.
            if (!m_threadRows.contains(thread) || threadsLoaded.count(thread)) {
                m_threadRows.insert(thread, key);
                threadsLoaded.insert(thread);
            }
        }
        if (const Json *parts = jsonMember(row, "_parts"); parts && parts->is_object()) {
            // Part links are rebuilt from the thread and turn kept in each part, so a message
            // about an old turn still finds its row and not the thread's newest one.
            for (const Json &part : *parts) {
                const std::optional<QString> thread = jsonMemberAs<QString>(part, "thread");
                const std::optional<QString> turn = jsonMemberAs<QString>(part, "turn");
                if (thread && turn)
                    m_partRows.insert(*thread + QLatin1Char(':') + *turn, key);
            }
        }
        loadedOrder.push_back(key);
        // The row is moved away here, so everything read from it has to come before this line.
        m_rows.emplace(key, std::move(row));
    }
    // The stored rows are older than those recorded since start.
    m_order.insert(m_order.begin(), loadedOrder.begin(), loadedOrder.end());
    // Set only after the merge, because save holds back until then: an earlier one would write a
    // queue without the stored rows.
    m_loaded = true;
    if (m_dirty)
        scheduleSave();
    // The ticks asked for before the load ended did nothing, so the link is taken in again to
    // start the first access check and upload.
    linkChanged();
    m_loadDone.complete();
}

// Until the load has ended only the dirty flag is kept, and takeStored then schedules the save.
// Starting a timer that is already running begins its delay again.
void UsageAccounting::scheduleSave()
{
    m_dirty = true;
    if (m_loaded && !m_disposed && m_saveTimer)
        m_saveTimer->start(saveDelay);
}

void UsageAccounting::prune()
{
    if (m_order.size() <= storedRows)
        return;
    // With 1503 rows the excess is 3, and the three oldest that qualify go. Running and pending
    // rows do not qualify, so more than the limit may stay.
    std::size_t excess = m_order.size() - storedRows;
    std::vector<QString> kept;
    kept.reserve(m_order.size());
    for (const QString &key : m_order) {
        const Json &row = m_rows.at(key);
        if (excess > 0 && jsonMemberText(row, "status") != QLatin1String("running") && !pending(row)) {
            // The row reference is dead after this, hence the continue right below.
            m_rows.erase(key);
            --excess;
            continue;
        }
        kept.push_back(key);
    }
    // Between the first erase and this line m_order still names erased rows, so nothing in between
    // may walk it with m_rows.at.
    m_order = std::move(kept);
    // The tables forget the pruned rows, so that they do not grow with the years.
    const auto gone = [this](const QString &key) { return m_rows.count(key) == 0; };
    m_partRows.removeIf([&](const auto &entry) { return gone(entry.value()); });
    m_threadRows.removeIf([&](const auto &entry) { return gone(entry.value()); });
    m_childThreads.removeIf([&](const auto &entry) { return gone(entry.value()); });
}

QByteArray UsageAccounting::encodeRows()
{
    // Pruning has to come before the pointers into m_rows are collected, or some of them would
    // point to erased rows. They are used only until the encoding returns, while no row can
    // change.
    prune();
    std::vector<std::pair<QString, const Json *>> rows;
    rows.reserve(m_order.size());
    for (const QString &key : m_order)
        rows.emplace_back(key, &m_rows.at(key));
    return encodeUsageStore(m_storedScope, m_storedDevice, rows);
}

QString UsageAccounting::damagedPath() const
{
    return m_link->profileDirectory() + QLatin1Char('/') + QLatin1String(usageDamagedName);
}

QCoro::Task<> UsageAccounting::save()
{
    // One save runs at a time, and changes made meanwhile lead to another at the end. When the
    // profile directory is missing nothing is written and the rows stay marked as changed.
    if (!m_loaded || m_saving || !m_dirty || !QFileInfo(m_link->profileDirectory()).isDir())
        co_return;
    m_saving = true;
    const QString path = storePath();
    const QString damaged = damagedPath();
    // The worker uses only copies and this shared object, since the instance may be deleted while
    // it writes.
    const std::shared_ptr<UsageQueueWrites> writes = m_writes;
    // Numbers are taken in the order in which the states are encoded, so a save at disposal gets a
    // higher one than a write still under way.
    const quint64 number = writes->next();
    const QPointer<UsageAccounting> alive(this);
    // Cleared before the rows are encoded and not after the write: a change made during the write
    // sets it again and is not lost.
    m_dirty = false;
    bool failed = false;
    try {
        const QByteArray bytes = encodeRows();
        // A newer state written at disposal stands for this one.
        QCoro::Task<bool> writing = runOffLoop([writes, number, path, damaged, bytes] {
            writes->write(number, path, damaged, bytes);
            return true;
        });
        co_await std::move(writing);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!alive)
        co_return;
    m_saving = false;
    if (failed) {
        m_dirty = true;
        if (!m_disposed)
            emit changed();
    }
    // A failing save is retried, and changes made while writing go with the next one.
    if (m_dirty && !m_disposed)
        scheduleSave();
}

// A write under way does not stop this one: it takes the next number and waits for the other at
// most the given limit. If the load never ended, nothing is written and the stored queue keeps its
// rows.
void UsageAccounting::saveAtEnd()
{
    if (!m_loaded || !m_dirty || !QFileInfo(m_link->profileDirectory()).isDir())
        return;
    m_dirty = false;
    try {
        m_writes->write(m_writes->next(), storePath(), damagedPath(), encodeRows(), finalWriteLimit);
    } catch (const std::exception &) {
        // Disposed: nothing is left to retry it or to tell.
    }
}

// --- Relay sync ------------------------------------------------------------------------------

void UsageAccounting::tick(bool force)
{
    // The task is dropped; QCoro has already started it and it finishes by itself. Use sync where
    // the end has to be awaited.
    runTick(force);
}

QCoro::Task<> UsageAccounting::sync()
{
    QCoro::Task<> ticking = runTick(true);
    co_await std::move(ticking);
}

QCoro::Task<> UsageAccounting::runTick(bool force)
{
    const std::optional<QString> present = identity();
    // Nothing is sent before the stored rows are in or without a full identity. A tick that finds
    // another running is dropped, not queued.
    if (m_disposed || !m_loaded || m_ticking || !present)
        co_return;
    // Held across both waits, so access checks and uploads do not overlap. Each way out after this
    // line has to clear it, unless the instance is gone; otherwise no tick would run again.
    m_ticking = true;
    const QPointer<UsageAccounting> alive(this);
    const qint64 nowMs = m_link->clock().wallMs();
    // A new identity is checked at once, a known one when its period has passed.
    if (*present != m_accessIdentity || nowMs > m_nextAccessMs) {
        QCoro::Task<> checking = checkAccess(*present, nowMs);
        co_await std::move(checking);
        if (!alive)
            co_return;
    }
    // The link may have been signed out or moved to another network during the access check, so
    // everything is tested again before rows are sent.
    if (!m_disposed && identity() == present && !m_link->linkState().controlOnly
        && (force || nowMs >= m_nextIngestMs)) {
        QCoro::Task<> sending = ingest(*present, nowMs);
        co_await std::move(sending);
        if (!alive)
            co_return;
    }
    m_ticking = false;
}

QCoro::Task<> UsageAccounting::checkAccess(QString checked, qint64 nowMs)
{
    const QPointer<UsageAccounting> alive(this);
    // Noted before the call, with viewing refused, so that linkChanged measures later changes
    // against the identity now being asked about.
    m_accessIdentity = checked;
    m_canView = false;
    try {
        QCoro::Task<JsonObject> calling = m_link->relayCall(QStringLiteral("/api/usage/access"), std::nullopt);
        const JsonObject reply = co_await std::move(calling);
        // An answer that arrives after the identity has changed says nothing about the new one and
        // is dropped.
        if (alive && !m_disposed && identity() == checked) {
            const Json body(reply);
            m_canView = jsonMemberAs<bool>(body, "can_view") == true;
            const bool tracking = jsonMemberAs<std::int64_t>(body, "ai_account_tracking") == 1;
            // Only the change from off to on revises the rows. Without that test each check would
            // make all rows with an account pending again and send them once more every minute.
            if (tracking && !m_aiAccountTracking) {
                // Rows already sent without their account go again with it.
                const std::optional<QString> present = scope();
                for (const QString &key : m_order) {
                    Json &row = m_rows.at(key);
                    const Json *account = jsonMember(row, "ai_account");
                    if (jsonMemberAs<QString>(row, "_scope") == present && account && !account->is_null())
                        revise(row);
                }
            }
            m_aiAccountTracking = tracking;
        }
    } catch (const std::exception &) {
        // Viewing stays refused until a later check succeeds.
    }
    if (!alive)
        co_return;
    // Set after a failure as well, so the next try waits the full period unless the identity
    // changes first.
    m_nextAccessMs = nowMs + std::chrono::duration_cast<std::chrono::milliseconds>(accessPeriod).count();
    if (!m_disposed)
        emit changed();
}

QCoro::Task<> UsageAccounting::ingest(QString checked, qint64 nowMs)
{
    const QPointer<UsageAccounting> alive(this);
    // Set before the first wait, so a failing relay is not asked again by the next unforced tick
    // before the period is over.
    m_nextIngestMs = nowMs + ingestPeriodMs;
    const UsageLinkState link = m_link->linkState();
    // Built in the same form as scope, so that only rows of the present network are sent; those of
    // another wait until the link is back there.
    const std::string scope = stdText(link.base + QLatin1Char('|') + link.networkId.value_or(QString()));
    // Takes the oldest pending rows, up to the batch limit; the rest go with later uploads. Keys
    // are kept instead of pointers, because rows may be pruned during the waits.
    std::vector<QString> batch;
    for (const QString &key : m_order) {
        const Json &row = m_rows.at(key);
        if (batch.size() < ingestBatch && jsonMemberAs<std::string>(row, "_scope") == scope && pending(row))
            batch.push_back(key);
    }
    const bool tracking = m_aiAccountTracking;
    std::optional<Json> account;
    if (tracking) {
        QCoro::Task<std::optional<Json>> reading = readAccount();
        account = co_await std::move(reading);
        if (!alive)
            co_return;
    }
    // Reading the account may have taken seconds, so the batch is given up if it would now go out
    // under another identity.
    if (m_disposed || identity() != checked)
        co_return;

    Json body{{"protocol", 1}, {"app_version", appVersion}};
    if (tracking)
        body["ai_account"] = account ? *account : Json();
    // The request goes out even when the batch is empty, with an empty array. Rows are read only
    // now, so a change made during the account read is already included.
    Json &requests = body["requests"] = Json::array();
    for (const QString &key : batch) {
        if (const Json *row = this->row(key))
            requests.push_back(usageWire(*row, tracking));
    }
    Json reply;
    std::optional<int> refused;
    bool failed = false;
    try {
        QCoro::Task<JsonObject> sending =
            m_link->relayCall(QStringLiteral("/api/usage/ingest"), std::move(body.get_ref<JsonObject &>()));
        reply = Json(co_await std::move(sending));
    } catch (const RelayFailure &failure) {
        failed = true;
        // The status is kept for the test below, because a co_await is not allowed inside a catch
        // block.
        refused = failure.status();
    } catch (const std::exception &) {
        failed = true;
    }
    if (!alive)
        co_return;
    if (failed) {
        // A conflict means the relay holds its own versions of the batch: take them.
        if (refused == 409 && !m_disposed && identity() == checked) {
            for (const QString &key : batch) {
                const Json *row = this->row(key);
                const std::optional<QString> path = row ? receiptPath(*row) : std::nullopt;
                if (!path)
                    continue;
                Json receipt;
                try {
                    QCoro::Task<JsonObject> asking = m_link->relayCall(*path, std::nullopt);
                    receipt = Json(co_await std::move(asking));
                } catch (const std::exception &) {
                    // A receipt that does not come is skipped.
                }
                if (!alive)
                    co_return;
                // Leaves the loop instead of the method, so that the failure is still announced
                // below. Versions already taken stay.
                if (m_disposed || identity() != checked)
                    break;
                const Json *record = jsonMember(receipt, "record");
                if (record && record->is_object()) {
                    // The row is fetched anew, since the pointer from before the wait may no
                    // longer be good.
                    if (Json *present = mutableRow(key))
                        takeRecord(*present, *record);
                }
            }
        }
        if (!m_disposed)
            emit changed();
        co_return;
    }
    if (m_disposed || identity() != checked)
        co_return;

    if (const Json *acks = jsonMember(reply, "acks"); acks && acks->is_array()) {
        for (const Json &ack : *acks) {
            const std::optional<std::int64_t> acked = jsonMemberAs<std::int64_t>(ack, "revision");
            if (!ack.is_object() || !acked)
                continue;
            const Json *record = jsonMember(ack, "record");
            const std::string id = jsonMemberAs<std::string>(ack, "request_id").value_or(std::string());
            // Only rows of this batch are matched, so an acknowledgement for some other request
            // changes nothing.
            for (const QString &key : batch) {
                Json *row = mutableRow(key);
                if (!row || jsonMemberAs<std::string>(*row, "request_id") != id)
                    continue;
                // If the relay knows a higher revision, its version is taken. The minimum then
                // keeps _ack from passing the row's own revision: 6 acknowledged on a row at 4
                // gives 4, else its next two changes would not be pending. A row that rose to 7
                // during the call with 5 acknowledged stays pending.
                if (record && record->is_object() && integer(*row, "revision") < *acked)
                    takeRecord(*row, *record);
                (*row)["_ack"] = std::min(integer(*row, "revision"), *acked);
            }
        }
    }
    // Asked for directly and not through revise, which would raise the revision and make each row
    // just acknowledged pending again.
    scheduleSave();
    // Audits follow only a successful upload, a few at a time and oldest first, so a long queue
    // does not flood the agent with reads. The keys are gathered before the first audit starts.
    std::size_t audits = 0;
    std::vector<QString> wanted;
    for (const QString &key : m_order) {
        const Json &row = m_rows.at(key);
        if (audits < auditsPerTick && jsonMemberAs<std::string>(row, "_scope") == scope && auditWanted(row)) {
            wanted.push_back(key);
            ++audits;
        }
    }
    for (const QString &key : wanted)
        startAudit(key);
}

void UsageAccounting::takeRecord(Json &row, const Json &record)
{
    if (!usageTakeRecord(row, record))
        return;
    // The relay already holds this version, so the row is not pending. If the audit asked for here
    // measures something, mergeAudit raises the revision and the row goes up again.
    row["_ack"] = integer(row, "revision");
    row["_reconcile"] = true;
    scheduleSave();
}

QCoro::Task<JsonObject> UsageAccounting::report(qint64 startMs, qint64 endMs, QString operation, qint64 offset,
                                                std::optional<QString> aiAccountId, std::optional<qint64> userId)
{
    QCoro::Task<JsonObject> asking =
        m_link->relayCall(usageReportPath(startMs, endMs, operation, offset, aiAccountId, userId), std::nullopt);
    co_return co_await std::move(asking);
}

// --- Session-log audit -----------------------------------------------------------------------

void UsageAccounting::startAudit(const QString &key)
{
    audit(key);
}

// Works on copies of the parts, because live events may change the row during the waits;
// mergeAudit brings the results back. The key is taken by value, as the coroutine outlives the
// caller's string.
QCoro::Task<> UsageAccounting::audit(QString key)
{
    const Json *present = row(key);
    if (m_disposed || m_auditing.contains(key) || !m_link->agentConnected() || !present)
        co_return;
    // Every way out below that leaves the instance alive has to reach the removal at the end, or
    // this row would not be audited again. That is why the loop uses break and not co_return.
    m_auditing.insert(key);
    const QPointer<UsageAccounting> alive(this);

    const std::string active = jsonMemberAs<std::string>(*present, "_active_part").value_or(std::string());
    std::vector<std::pair<QString, Json>> parts;
    if (const Json *all = jsonMember(*present, "_parts"); all && all->is_object()) {
        // The active part goes first, so that the limit on parts cannot leave out the one that can
        // settle an unknown status.
        if (const Json *first = jsonMember(*all, active))
            parts.emplace_back(QString::fromStdString(active), *first);
        for (const auto &[partKey, part] : all->items()) {
            if (parts.size() >= auditParts)
                break;
            if (partKey != active)
                parts.emplace_back(QString::fromStdString(partKey), part);
        }
    }
    const QString rootThread = jsonMemberText(*present, "_thread");
    const QString rootTurn = jsonMemberText(*present, "_turn");
    const QString home = usageAgentHome();
    std::vector<std::pair<QString, Json>> audited;
    try {
        for (auto &[partKey, part] : parts) {
            const std::optional<QString> thread = jsonMemberAs<QString>(part, "thread");
            const std::optional<QString> turn = jsonMemberAs<QString>(part, "turn");
            if (!thread || !turn)
                continue;
            // Only the description of the thread is needed, for the path of its log, so its turns
            // are not asked for.
            QCoro::Task<JsonObject> reading = m_link->agentRequest(
                QStringLiteral("thread/read"), JsonObject{{"threadId", stdText(*thread)}, {"includeTurns", false}});
            const Json reply(co_await std::move(reading));
            if (!alive)
                co_return;
            if (m_disposed)
                break;
            const Json *described = jsonMember(reply, "thread");
            const std::optional<QString> path = described ? jsonMemberAs<QString>(*described, "path") : std::nullopt;
            // The log is read only if the answer is about the thread asked for and usageLogAllowed
            // accepts the path; otherwise the part is passed over and the next one tried.
            if (!described || !described->is_object() || jsonMemberAs<QString>(*described, "id") != thread || !path
                || !usageLogAllowed(home, *path))
                continue;
            const QString logPath = *path;
            const QString turnId = *turn;
            // Parsing runs off the loop with its own copies of path and turn, so a long log does
            // not hold up the agent's events.
            QCoro::Task<std::optional<Json>> parsing =
                runOffLoop([logPath, turnId] { return usageAuditLog(logPath, turnId); });
            const std::optional<Json> result = co_await std::move(parsing);
            if (!alive)
                co_return;
            if (m_disposed)
                break;
            Json *row = mutableRow(key);
            if (!row)
                break;
            if (!result)
                continue;
            // Changes the audit's own copy; the row's parts stay untouched until mergeAudit. The
            // result is const, so reading these members by name requires usageAuditLog to have set
            // them.
            part["counts"] = (*result)["counts"];
            part["quality"] = (*result)["quality"];
            part["base"] = (*result)["baseline"];
            part["base_known"] = (*result)["quality"] == "reported";
            part["max_input"] = (*result)["max_step_input_tokens"];
            if (*thread == rootThread) {
                const QString operation = jsonMemberText(*result, "operation");
                // The turn that opened the request decides its operation; later turns and
                // sub-agents do not. Provider and model, in contrast, are taken from each audited
                // part of the root thread.
                if (*turn == rootTurn
                    && (operation == QLatin1String("coding") || operation == QLatin1String("household"))) {
                    (*row)["operation"] = stdText(operation);
                    (*row)["_category_version"] = 2;
                }
                const Json *provider = jsonMember(*described, "modelProvider");
                (*row)["provider"] = stdText(usageSafeModel(provider ? *provider : Json()));
                if (const Json *model = jsonMember(*result, "model"); model && model->is_string()) {
                    const std::string safe = stdText(usageSafeModel(*model));
                    // Compared with the model an earlier log gave, not with the one noted at the
                    // start. Logs naming a and then b therefore make the row mixed, while a first
                    // log that differs from the noted model only corrects it.
                    const std::optional<std::string> actual = jsonMemberAs<std::string>(*row, "_actual_model");
                    if (actual && *actual != safe)
                        (*row)["mixed_models"] = true;
                    (*row)["model"] = safe;
                    (*row)["_actual_model"] = safe;
                }
            }
            if (jsonMemberAs<bool>(*result, "mixed_models") == true)
                (*row)["mixed_models"] = true;
            if (jsonMemberAs<bool>(*result, "children") == true)
                (*row)["_has_children"] = true;
            // The log may end only a row that live events left unknown, and only through the
            // active part of its root thread. An end time already present is kept.
            if (jsonMemberText(*row, "status") == QLatin1String("unknown") && stdText(partKey) == active
                && *thread == rootThread && jsonMemberAs<bool>(*result, "finished") == true) {
                (*row)["status"] = (*result)["status"];
                if (const Json *ended = jsonMember(*row, "ended_at"); !ended || ended->is_null())
                    (*row)["ended_at"] = now();
            }
            audited.emplace_back(partKey, part);
        }
    } catch (const std::exception &) {
        // A failed read of the thread or its log ends the audit; the live values stay.
    }
    if (!alive)
        co_return;
    // Parts measured before a failure are merged too. After disposal nothing is, because the last
    // save has already been written.
    if (!audited.empty() && !m_disposed)
        mergeAudit(key, audited);
    m_auditing.remove(key);
    if (Json *row = mutableRow(key)) {
        // Cleared even when nothing could be measured, so a missing log does not bring the row
        // back with each upload. A row still running or unknown remains wanted through its status.
        for (const char *flag : {"_reconcile", "_reclassify"}) {
            if (row->contains(flag))
                (*row)[flag] = false;
        }
    }
}

void UsageAccounting::mergeAudit(const QString &key, const std::vector<std::pair<QString, Json>> &audited)
{
    Json *row = mutableRow(key);
    if (!row)
        return;
    const Json *given = jsonMember(*row, "_parts");
    // Starts from the parts the row has now, not from the copies the audit began with, as live
    // events may have added parts or raised counts since.
    Json parts = given && given->is_object() ? *given : Json::object();
    for (const auto &[partKey, part] : audited) {
        const std::string name = stdText(partKey);
        const Json *present = jsonMember(parts, name);
        const Json *presentCounts = present ? jsonMember(*present, "counts") : nullptr;
        const Json *auditedCounts = jsonMember(part, "counts");
        const std::optional<UsageCounters> live = presentCounts ? usageCounters(*presentCounts) : std::nullopt;
        const std::optional<UsageCounters> measured = auditedCounts ? usageCounters(*auditedCounts) : std::nullopt;
        // The audit never lowers what the live events measured.
        if (live) {
            // One lower counter is enough to keep the live part: live 100 and 50 against audited
            // 120 and 40 changes nothing. Audited counts that cannot be read lose as well, while a
            // part without live counts takes the audited version.
            bool lower = !measured;
            for (std::size_t i = 0; measured && i < live->size(); ++i)
                lower = lower || (*measured)[i] < (*live)[i];
            if (lower)
                continue;
        }
        parts[name] = part;
    }
    (*row)["_parts"] = std::move(parts);
    usageRecount(*row);
    // Done even when each live part was kept, because the audit may have changed the row's model,
    // provider, operation or status directly.
    revise(*row);
}

} // namespace brevanta
