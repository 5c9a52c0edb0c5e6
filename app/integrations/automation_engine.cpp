#include "app/integrations/automation_engine.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QDir>

#include <algorithm>
#include <initializer_list>
#include <set>

namespace brevanta {

namespace {

constexpr qint64 journalLimit = 1 << 20;
constexpr std::size_t jobLimit = 50;
constexpr std::size_t runLimit = 200;
constexpr std::size_t earlyResultLimit = 8;

const QString damagedText =
    QStringLiteral("Расписание повреждено или результат неизвестен. Автозапуск остановлен; исходный файл сохранён.");
const QString unsavedText = QStringLiteral("Не удалось сохранить журнал. Автозапуск остановлен.");

const std::set<std::string> runStatuses{"accepted", "running", "unknown", "completed",
                                        "failed",   "interrupted", "expired", "acknowledged"};

bool unresolved(const Json &run)
{
    const std::string &status = run.at("status").get_ref<const std::string &>();
    return status == "accepted" || status == "running" || status == "unknown";
}

bool hasTexts(const Json &object, std::initializer_list<std::string_view> keys)
{
    return object.is_object()
           && std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return jsonField<std::string>(object, key).present(); });
}

// The journal's list at `key`, refused when it is missing or longer than `limit`.
const JsonArray &journalList(const Json &journal, std::string_view key, std::size_t limit)
{
    const Json *list = jsonMember(journal, key);
    if (!list || !list->is_array() || list->size() > limit)
        throw ValidationFailure(damagedText);
    return list->get_ref<const JsonArray &>();
}

QString earlyResultKey(const QString &threadId, const QString &turnId)
{
    return threadId + QLatin1Char('/') + turnId;
}

} // namespace

AutomationEngine::AutomationEngine(QString directory, RunAction run, AdmitCheck admit, Clock &clock)
    : run(std::move(run))
    , admit(std::move(admit))
    , m_directory(std::move(directory))
    , m_clock(clock)
{
}

QString AutomationEngine::file() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(fileName);
}

void AutomationEngine::start()
{
    load();
}

void AutomationEngine::dispose()
{
    m_stopped = true;
}

void AutomationEngine::load()
{
    if (std::exchange(m_loaded, true))
        return;
    try {
        if (!QDir().mkpath(m_directory))
            throw FileFailure(FileFailure::Kind::System, m_directory);
        if (!pathExists(file()))
            return;
        readJournal(parseJson(readRegularFile(file(), journalLimit), journalLimit));
    } catch (const std::exception &) {
        // What was read before the damage stays listed; the file itself is left as it is.
        m_fault = damagedText;
    }
}

void AutomationEngine::readJournal(const Json &journal)
{
    if (jsonField<std::int64_t>(journal, "schema").value != 1)
        throw ValidationFailure(damagedText);
    const JsonArray &jobs = journalList(journal, "jobs", jobLimit);
    const JsonArray &runs = journalList(journal, "runs", runLimit);
    std::set<std::string> jobIds;
    for (const Json &job : jobs) {
        if (!hasTexts(job, {"id", "project_id", "thread_id"}) || !jobIds.insert(job.at("id").get<std::string>()).second)
            throw ValidationFailure(damagedText);
        m_jobs.push_back(job);
    }
    for (const Json &run : runs) {
        if (!hasTexts(run, {"id", "job_id", "thread_id", "status"}) || !runStatuses.contains(run.at("status").get<std::string>()))
            throw ValidationFailure(damagedText);
        m_runs.push_back(run);
    }
}

Json *AutomationEngine::activeRun()
{
    const auto found = std::find_if(m_runs.rbegin(), m_runs.rend(), unresolved);
    return found == m_runs.rend() ? nullptr : &*found;
}

const Json *AutomationEngine::activeRun() const
{
    return const_cast<AutomationEngine *>(this)->activeRun();
}

bool AutomationEngine::admits(const QString &runId, const QString &projectId, const QString &threadId) const
{
    const Json *active = activeRun();
    if (m_fault || !active || active->at("id") != runId.toStdString() || active->at("thread_id") != threadId.toStdString()
        || active->at("status") != "accepted")
        return false;
    return std::any_of(m_jobs.begin(), m_jobs.end(), [&](const Json &job) {
        return job.at("id") == active->at("job_id") && job.at("project_id") == projectId.toStdString()
               && job.at("thread_id") == threadId.toStdString();
    });
}

void AutomationEngine::bind(const QString &runId, const QString &threadId, const QString &turnId)
{
    Json *active = activeRun();
    if (!active || turnId.isEmpty() || active->at("id") != runId.toStdString() || active->at("thread_id") != threadId.toStdString())
        return;
    const Json bound = active->value("turn_id", Json());
    if (!bound.is_null() && bound != turnId.toStdString())
        return;
    (*active)["turn_id"] = turnId;
    (*active)["status"] = "running";
    try {
        save();
    } catch (const std::exception &) {
        // The fault set by save stops automatic runs; the turn goes on regardless.
    }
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
        if (m_earlyResults.size() < earlyResultLimit || m_earlyResults.contains(key))
            m_earlyResults[key] = status;
        return;
    }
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
    run["finished_at"] = utcIsoText(m_clock.wallMs());
    if (status == QLatin1String("completed"))
        return;
    for (Json &job : m_jobs) {
        if (job.at("id") == run.at("job_id"))
            job["enabled"] = false;
    }
}

void AutomationEngine::save()
{
    const Json journal{{"schema", 1}, {"jobs", m_jobs}, {"runs", m_runs}};
    try {
        writeStateFile(file(), QByteArray::fromStdString(plainJson(journal)), QStringLiteral(".tmp"));
    } catch (const FileFailure &failure) {
        m_fault = unsavedText;
        if (failure.kind() == FileFailure::Kind::SymbolicLink)
            throw FileFailure(failure.kind(), QStringLiteral("Небезопасный журнал расписания"));
        throw;
    }
}

void AutomationEngine::notifyListeners()
{
    if (!m_stopped)
        emit changed();
}

} // namespace brevanta
