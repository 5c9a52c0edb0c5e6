/*
 * Keeps a list of scheduled jobs and a list of run records in memory and rewrites both to one
 * journal file after each change. A tick takes at most one due job, saves its run record, then
 * awaits the run action; bind ties the record to a turn and complete closes it. While a run is
 * unresolved, ticks start nothing. Once m_fault is set it is never cleared: ticks and editing
 * calls stop, though a turn under way can still be bound and completed.
 */
#include "app/integrations/automation_engine.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <set>

namespace brevanta {

namespace {

// In bytes, 1,048,576; bounds both the file read and the parse.
constexpr qint64 journalLimit = 1 << 20;
// Enforced by add as well as on load, so add cannot grow the list past what load accepts.
constexpr std::size_t jobLimit = 50;
// appendRun trims to this length, so the saved list still passes the check on load.
constexpr std::size_t runLimit = 200;
// Once this many results wait, one for a further turn is dropped.
constexpr std::size_t earlyResultLimit = 8;
// A job later than this is recorded "expired" and not sent.
constexpr qint64 lateLimit = 900'000'000;

const QString damagedText =
    QStringLiteral("Расписание повреждено или результат неизвестен. Автозапуск остановлен; исходный файл сохранён.");
const QString unsavedText = QStringLiteral("Не удалось сохранить журнал. Автозапуск остановлен.");
const QString tickFaultText = QStringLiteral("Автозапуск остановлен для проверки журнала.");

// The first three leave a run unresolved, the other five close it. A journal with any other status
// is refused.
const std::set<std::string> runStatuses{"accepted", "running", "unknown", "completed",
                                        "failed",   "interrupted", "expired", "acknowledged"};

// The reference points into the record, so it shows a later change of status and must not outlive
// the record. A status that is not a string throws.
const std::string &statusOf(const Json &run)
{
    return run.at("status").get_ref<const std::string &>();
}

bool runUnresolved(const Json &run)
{
    const std::string &status = statusOf(run);
    return status == "accepted" || status == "running" || status == "unknown";
}

// The journal's list at `key`, refused when it is missing or longer than `limit`.
const JsonArray &journalList(const Json &journal, std::string_view key, std::size_t limit)
{
    const Json *list = jsonMember(journal, key);
    if (!list || !list->is_array() || list->size() > limit)
        throw ValidationFailure(damagedText);
    return list->get_ref<const JsonArray &>();
}

// Later code reads these keys with at(), which throws on a missing key, so each record is checked
// before it enters m_runs.
void checkRun(const Json &run)
{
    if (!run.is_object())
        throw ValidationFailure(damagedText);
    for (const char *key : {"id", "job_id", "thread_id", "status"}) {
        if (!jsonField<std::string>(run, key).present())
            throw ValidationFailure(damagedText);
    }
    if (!runStatuses.contains(statusOf(run)))
        throw ValidationFailure(damagedText);
}

// Thread "a" and turn "b" give "a/b"; bind and complete must build the same key to find each
// other's entry.
QString earlyResultKey(const QString &threadId, const QString &turnId)
{
    return threadId + QLatin1Char('/') + turnId;
}

// 16 secure random bytes as 32 lowercase hexadecimal digits.
QString newId()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

} // namespace

// Reads nothing from disk and starts no timer; the first load does the reading and start the
// timing.
AutomationEngine::AutomationEngine(QString directory, RunAction run, AdmitCheck admit, Clock &clock)
    : run(std::move(run))
    , admit(std::move(admit))
    , m_directory(std::move(directory))
    , m_clock(clock)
{
}

AutomationEngine::~AutomationEngine() = default;

QString AutomationEngine::file() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(fileName);
}

// A second call adds no second timer, and a call after dispose only loads. The timer drops the
// task tick returns, so tick has to handle its own failures and overlaps.
void AutomationEngine::start()
{
    load();
    if (m_timer || m_stopped)
        return;
    m_timer = m_clock.startTimer(tickPeriod, false);
    connect(m_timer.get(), &Timer::timeout, this, [this] { tick(); });
}

// The flag is never reset, so a disposed engine cannot be started again. A tick suspended in its
// await sees the flag when it resumes.
void AutomationEngine::dispose()
{
    m_stopped = true;
    m_timer.reset();
}

// Microseconds, the unit of nextAt: a wall clock of 5 ms gives 5000.
qint64 AutomationEngine::now() const
{
    return m_clock.wallMs() * 1000;
}

void AutomationEngine::load()
{
    // The flag is set before reading, so a failed load is not tried again and its fault stays.
    if (std::exchange(m_loaded, true))
        return;
    try {
        if (!QDir().mkpath(m_directory))
            throw FileFailure(FileFailure::Kind::System, m_directory);
        // A missing journal is an empty schedule, not a fault.
        if (!pathExists(file()))
            return;
        readJournal(parseJson(readRegularFile(file(), journalLimit), journalLimit));
        // Runs a former process left open have no knowable outcome: recorded at once.
        if (unresolved())
            save();
    } catch (const std::exception &) {
        // What was read before the damage stays listed; a damaged file is left as it is.
        m_fault = damagedText;
    }
}

// Fills the members as it goes, so an exception midway leaves the entries already read in place.
// Jobs must be read before runs, because an open run disables its job through m_jobs.
void AutomationEngine::readJournal(const Json &journal)
{
    if (jsonField<std::int64_t>(journal, "schema").value != 1)
        throw ValidationFailure(damagedText);
    const JsonArray &jobs = journalList(journal, "jobs", jobLimit);
    const JsonArray &runs = journalList(journal, "runs", runLimit);
    std::set<QString> jobIds;
    for (const Json &object : jobs) {
        ScheduledJob job = ScheduledJob::read(object);
        // findJob returns the first match, so a second job with the same id could never be
        // reached.
        if (!jobIds.insert(job.id).second)
            throw ValidationFailure(damagedText);
        m_jobs.push_back(std::move(job));
    }
    for (const Json &object : runs) {
        checkRun(object);
        Json record = object;
        // No turn of this process can belong to such a run. Its job is switched off too, so that
        // acknowledging the run later does not restart the job by itself.
        if (statusOf(record) == "accepted" || statusOf(record) == "running") {
            record["status"] = "unknown";
            disableJobs(record.at("job_id"));
        }
        m_runs.push_back(std::move(record));
    }
}

JsonArray AutomationEngine::runs() const
{
    return JsonArray(m_runs.rbegin(), m_runs.rend());
}

bool AutomationEngine::unresolved() const
{
    return activeRun() != nullptr;
}

std::optional<Json> AutomationEngine::active() const
{
    const Json *found = activeRun();
    return found ? std::optional<Json>(*found) : std::nullopt;
}

// Searches from the newest end. The pointer leads into m_runs and may dangle once appendRun has
// changed the list.
Json *AutomationEngine::activeRun()
{
    const auto found = std::find_if(m_runs.rbegin(), m_runs.rend(), runUnresolved);
    return found == m_runs.rend() ? nullptr : &*found;
}

// The other overload only searches, so nothing is modified through the cast.
const Json *AutomationEngine::activeRun() const
{
    return const_cast<AutomationEngine *>(this)->activeRun();
}

Json *AutomationEngine::findRun(const QString &runId)
{
    const auto found = std::find_if(m_runs.begin(), m_runs.end(), [&](const Json &run) { return run.at("id") == runId.toStdString(); });
    return found == m_runs.end() ? nullptr : &*found;
}

// Looks at every record of the job, not just the newest unresolved run.
bool AutomationEngine::jobUnresolved(const QString &jobId) const
{
    return std::any_of(m_runs.begin(), m_runs.end(),
                       [&](const Json &run) { return run.at("job_id") == jobId.toStdString() && runUnresolved(run); });
}

// The reference is valid only until m_jobs grows or shrinks.
ScheduledJob &AutomationEngine::findJob(const QString &jobId)
{
    const auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const ScheduledJob &job) { return job.id == jobId; });
    if (found == m_jobs.end())
        throw StateRefusal(QStringLiteral("Задание не найдено"));
    return *found;
}

// Takes the id as the JSON value held in a run record. When that job has been removed, nothing
// happens.
void AutomationEngine::disableJobs(const Json &jobId)
{
    for (ScheduledJob &job : m_jobs) {
        if (Json(job.id) == jobId)
            job.enabled = false;
    }
}

void AutomationEngine::writable()
{
    load();
    if (m_fault)
        throw StateRefusal(*m_fault);
}

ScheduledJob AutomationEngine::add(std::optional<qint64> intervalSeconds, const QDateTime &firstRun, const QString &projectId,
                                   const QString &prompt, const QString &threadId, const QString &title)
{
    writable();
    if (m_jobs.size() >= jobLimit)
        throw StateRefusal(QStringLiteral("Не более 50 заданий"));
    // The first run must lie strictly ahead; a time equal to now is refused.
    if (!firstRun.isValid() || microsFromDateTime(firstRun) <= now())
        throw ValidationFailure(QStringLiteral("Выберите будущее время"));
    ScheduledJob made;
    made.id = newId();
    made.title = title.trimmed();
    made.prompt = prompt.trimmed();
    made.projectId = projectId;
    made.threadId = threadId;
    made.nextAt = microsFromDateTime(firstRun);
    made.intervalSeconds = intervalSeconds;
    made.enabled = true;
    // Writing the job out and reading it back applies the checks load will apply. A refusal throws
    // here, before m_jobs has changed.
    const ScheduledJob job = ScheduledJob::read(made.toJson());
    m_jobs.push_back(job);
    save();
    notifyListeners();
    return job;
}

// Switching off skips both checks below, so a job can be stopped even while its run is open.
void AutomationEngine::enable(const QString &jobId, bool on)
{
    writable();
    ScheduledJob &job = findJob(jobId);
    if (on && jobUnresolved(jobId))
        throw StateRefusal(QStringLiteral("Сначала проверьте предыдущий результат"));
    // A due time in the past would make the next tick take the job at once. A one-time job that
    // has run keeps its old time, so it ends here too.
    if (on && job.nextAt <= now())
        throw StateRefusal(QStringLiteral("Создайте новое расписание с будущим временем"));
    job.enabled = on;
    save();
    notifyListeners();
}

// admits looks up the job of the open run, so that job must stay until the run is settled. An id
// that matches no job is no error: nothing is erased, and the journal is still saved.
void AutomationEngine::remove(const QString &jobId)
{
    writable();
    if (jobUnresolved(jobId))
        throw StateRefusal(QStringLiteral("Результат ещё не проверен"));
    std::erase_if(m_jobs, [&](const ScheduledJob &job) { return job.id == jobId; });
    save();
    notifyListeners();
}

void AutomationEngine::acknowledgeUnknown(const QString &runId)
{
    writable();
    Json *record = findRun(runId);
    if (!record)
        throw StateRefusal(QStringLiteral("Запуск не найден"));
    // "accepted" and "running" runs are refused, since their turn may still report a result.
    if (statusOf(*record) != "unknown")
        throw StateRefusal(QStringLiteral("Нельзя подтверждать активное задание"));
    (*record)["status"] = "acknowledged";
    save();
    notifyListeners();
}

QCoro::Task<> AutomationEngine::tick()
{
    // The timer keeps firing while a send is awaited; this flag keeps a second tick from starting
    // another job meanwhile.
    if (m_ticking || m_stopped)
        co_return;
    load();
    if (m_fault || unresolved())
        co_return;
    m_ticking = true;
    // The engine may be destroyed during the await, after which no member may be touched.
    const QPointer<AutomationEngine> alive(this);
    try {
        const qint64 moment = now();
        const std::optional<std::size_t> taken = takenJob(moment);
        if (taken) {
            // A copy, because m_jobs may be edited during the await and a reference or index could
            // then point elsewhere.
            const ScheduledJob job = m_jobs[*taken];
            // The limit is 15 minutes in microseconds: a job due at 10:00 still runs at 10:15:00
            // exactly, but is late just after.
            const bool late = job.nextAt < moment - lateLimit;
            const QString runId = newId();
            appendRun(Json{{"id", runId},
                           {"job_id", job.id},
                           {"title", job.title},
                           {"thread_id", job.threadId},
                           {"turn_id", nullptr},
                           {"due_at", isoMicrosText(job.nextAt)},
                           {"started_at", isoMicrosText(moment)},
                           {"status", late ? "expired" : "accepted"}});
            // The new due time is saved together with the run record, before sending. If the
            // process dies during the send, the next load finds the run open and marks it
            // "unknown" instead of sending it again.
            advance(m_jobs[*taken], moment);
            save();
            notifyListeners();
            if (!late) {
                try {
                    if (!run)
                        throw StateRefusal(QStringLiteral("Запуск заданий не подключён"));
                    QCoro::Task<> sending = run(job, runId);
                    co_await std::move(sending);
                } catch (const std::exception &) {
                    // Whether the turn started shows in the run's status, read below.
                }
                // A disposed engine writes nothing more: the next start settles the open run.
                if (!alive || m_stopped)
                    co_return;
                // Looked up again by id, since m_runs may have changed during the await.
                Json *record = findRun(runId);
                // bind would have moved the status on, so "accepted" means no turn was confirmed.
                // The job is disabled and the run waits for the user.
                if (record && statusOf(*record) == "accepted") {
                    (*record)["status"] = "unknown";
                    disableJobs(Json(job.id));
                    save();
                    notifyListeners();
                }
            }
        }
    } catch (const std::exception &) {
        // A failed save has already set its own, more exact text, which is kept.
        if (!m_fault)
            m_fault = tickFaultText;
        notifyListeners();
    }
    // The early return above skips this reset: the engine is then either gone or stopped, and a
    // stopped one ticks no more.
    m_ticking = false;
}

std::optional<std::size_t> AutomationEngine::takenJob(qint64 moment) const
{
    std::vector<std::size_t> due;
    for (std::size_t index = 0; index < m_jobs.size(); ++index) {
        if (m_jobs[index].enabled && m_jobs[index].nextAt <= moment)
            due.push_back(index);
    }
    // Earliest due first; jobs due at the same moment keep their order in the list.
    std::stable_sort(due.begin(), due.end(), [&](std::size_t a, std::size_t b) { return m_jobs[a].nextAt < m_jobs[b].nextAt; });
    // A job whose chat is not ready waits while it may still run in time; a later one may go first.
    const auto found = std::find_if(due.begin(), due.end(), [&](std::size_t index) {
        // A late job needs no admission because it is only recorded as expired. Without an admit
        // function, late jobs are the only ones taken.
        return m_jobs[index].nextAt < moment - lateLimit || (admit && admit(m_jobs[index]));
    });
    return found == due.end() ? std::nullopt : std::optional<std::size_t>(*found);
}

void AutomationEngine::appendRun(Json record)
{
    // With 200 records, 200 - 200 + 1 = 1 is erased, leaving room for the new one. tick appends
    // only when no run is unresolved, so only closed records are dropped.
    if (m_runs.size() >= runLimit)
        m_runs.erase(m_runs.begin(), m_runs.begin() + static_cast<std::ptrdiff_t>(m_runs.size() - runLimit + 1));
    m_runs.push_back(std::move(record));
}

void AutomationEngine::advance(ScheduledJob &job, qint64 moment) const
{
    // nextAt keeps the past time, which enable checks before switching the job on again.
    if (!job.intervalSeconds) {
        job.enabled = false;
        return;
    }
    const qint64 lateSeconds = (moment - job.nextAt) / 1'000'000;
    const qint64 interval = *job.intervalSeconds;
    // Skips missed times instead of catching up, and lands strictly after moment. With an interval
    // of 3600 s and a delay of 7500 s, 7500 / 3600 + 1 = 3 intervals are added, so the next run is
    // 3300 s ahead. The interval must not be zero.
    job.nextAt += interval * 1'000'000 * (lateSeconds / interval + 1);
}

bool AutomationEngine::admits(const QString &runId, const QString &projectId, const QString &threadId) const
{
    const Json *active = activeRun();
    if (m_fault || !active || active->at("id") != runId.toStdString() || active->at("thread_id") != threadId.toStdString()
        || statusOf(*active) != "accepted")
        return false;
    // The run record holds no project, so the project is compared with the job's own.
    return std::any_of(m_jobs.begin(), m_jobs.end(), [&](const ScheduledJob &job) {
        return Json(job.id) == active->at("job_id") && job.projectId == projectId && job.threadId == threadId;
    });
}

void AutomationEngine::bind(const QString &runId, const QString &threadId, const QString &turnId)
{
    // The active run may already be "unknown" when a late confirmation arrives; it then becomes
    // "running" again, while its job stays disabled.
    Json *active = activeRun();
    if (!active || turnId.isEmpty() || active->at("id") != runId.toStdString() || active->at("thread_id") != threadId.toStdString())
        return;
    const Json bound = active->value("turn_id", Json());
    // Binding the same turn again is accepted; a different turn cannot replace the first.
    if (!bound.is_null() && bound != turnId.toStdString())
        return;
    (*active)["turn_id"] = turnId;
    (*active)["status"] = "running";
    try {
        save();
    } catch (const std::exception &) {
        // The fault set by save stops automatic runs; the turn goes on regardless.
    }
    // Must follow the setting of turn_id: with the id still null, complete would only store the
    // result again. extract also removes the entry, so it is applied once.
    if (const auto early = m_earlyResults.extract(earlyResultKey(threadId, turnId)))
        complete(threadId, turnId, early.mapped());
    notifyListeners();
}

void AutomationEngine::complete(const QString &threadId, const QString &turnId, const QString &status)
{
    if (status != QLatin1String("completed") && status != QLatin1String("failed") && status != QLatin1String("interrupted"))
        return;
    Json *active = activeRun();
    if (!active || active->at("thread_id") != threadId.toStdString())
        return;
    const Json bound = active->value("turn_id", Json());
    if (bound.is_null()) {
        // The turn ended before its start was confirmed: kept until bind names it.
        const QString key = earlyResultKey(threadId, turnId);
        // When the store is full, a turn already in it can still have its status replaced.
        if (m_earlyResults.size() < earlyResultLimit || m_earlyResults.contains(key))
            m_earlyResults[key] = status;
        return;
    }
    // Another turn in the same thread, such as one the run did not start, must not close the run.
    if (bound != turnId.toStdString())
        return;
    finishRun(*active, status);
    try {
        save();
    } catch (const std::exception &) {
        // The fault set by save stops automatic runs.
    }
    notifyListeners();
}

void AutomationEngine::finishRun(Json &run, const QString &status)
{
    run["status"] = status;
    run["finished_at"] = isoMicrosText(now());
    // After a failed or interrupted run, a repeating job stays off until enabled again.
    if (status != QLatin1String("completed"))
        disableJobs(run.at("job_id"));
}

void AutomationEngine::save()
{
    JsonArray jobs;
    for (const ScheduledJob &job : m_jobs)
        jobs.push_back(job.toJson());
    const Json journal{{"schema", 1}, {"jobs", std::move(jobs)}, {"runs", m_runs}};
    try {
        writeStateFile(file(), QByteArray::fromStdString(plainJson(journal)), QStringLiteral(".tmp"));
    } catch (const FileFailure &failure) {
        // Set before throwing, so automatic runs stop even where the caller swallows the
        // exception, as bind and complete do.
        m_fault = unsavedText;
        if (failure.kind() == FileFailure::Kind::SymbolicLink)
            throw FileFailure(failure.kind(), QStringLiteral("Небезопасный журнал расписания"));
        throw;
    } catch (...) {
        m_fault = unsavedText;
        throw;
    }
}

void AutomationEngine::notifyListeners()
{
    if (!m_stopped)
        emit changed();
}

} // namespace brevanta
