#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/integrations/scheduled_job.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brevanta {

// The scheduled agent jobs of one profile and the journal of their runs, automations.json
// ({"schema": 1, "jobs": [...], "runs": [...]}). Every 5 s it hands a due job to the controller
// and follows the resulting turn to its end. A run is on disk before it is sent; a run whose
// outcome cannot be known turns "unknown" and stops every automatic run until the user
// acknowledges it. Run records are kept as the journal's objects, so keys this engine does not
// read survive a rewrite.
class AutomationEngine : public QObject
{
    Q_OBJECT

public:
    // Starts the turn of a run (job, run id); its failures are the engine's to ignore.
    using RunAction = std::function<QCoro::Task<>(const ScheduledJob &job, const QString &runId)>;
    // Whether the controller can start the job's turn now.
    using AdmitCheck = std::function<bool(const ScheduledJob &job)>;

    static constexpr const char *fileName = "automations.json";
    static constexpr std::chrono::milliseconds tickPeriod{5000};

    AutomationEngine(QString directory, RunAction run, AdmitCheck admit, Clock &clock = Clock::system());
    ~AutomationEngine() override;

    QString file() const;

    // Loads the journal, then ticks every 5 s.
    void start();
    // Stops the timer and all notification.
    void dispose();
    // Reads the journal, once per engine; later calls do nothing.
    void load();
    // Starts the first due job whose chat is ready, or records a job too late to run as "expired".
    QCoro::Task<> tick();

    // The editing operations; each refuses with a StateRefusal, or a ValidationFailure for bad input.
    ScheduledJob add(std::optional<qint64> intervalSeconds, const QDateTime &firstRun, const QString &projectId,
                     const QString &prompt, const QString &threadId, const QString &title);
    void enable(const QString &jobId, bool on);
    // Deletes the job; its run records stay.
    void remove(const QString &jobId);
    // Marks an "unknown" run "acknowledged"; its job stays off.
    void acknowledgeUnknown(const QString &runId);

    // True only when the journal is sound and the active run has that id and thread, is
    // "accepted", and belongs to a job of that project and thread.
    bool admits(const QString &runId, const QString &projectId, const QString &threadId) const;
    // Records the agent turn of the active run and marks it "running"; a completion that came
    // first is applied then. Never fails.
    void bind(const QString &runId, const QString &threadId, const QString &turnId);
    // Ends the active run of the thread with the agent's final status ("completed", "failed" or
    // "interrupted"); a run not bound yet keeps it until bind. Never fails.
    void complete(const QString &threadId, const QString &turnId, const QString &status);

    const std::vector<ScheduledJob> &jobs() const { return m_jobs; }
    // The run records, newest first.
    JsonArray runs() const;
    // Whether a run is "accepted", "running" or "unknown".
    bool unresolved() const;
    // The newest unresolved run, or none.
    std::optional<Json> active() const;
    // Why automatic runs are stopped, or none while the journal is sound.
    const std::optional<QString> &fault() const { return m_fault; }

    const RunAction run;
    const AdmitCheck admit;

signals:
    void changed();

private:
    void readJournal(const Json &journal);
    Json *activeRun();
    const Json *activeRun() const;
    Json *findRun(const QString &runId);
    bool jobUnresolved(const QString &jobId) const;
    ScheduledJob &findJob(const QString &jobId);
    void disableJobs(const Json &jobId);
    // The index of the job this tick takes up, or none.
    std::optional<std::size_t> takenJob(qint64 now) const;
    void appendRun(Json record);
    void advance(ScheduledJob &job, qint64 now) const;
    void finishRun(Json &run, const QString &status);
    qint64 now() const;
    // load(), then refuses with the fault text when automatic runs are stopped.
    void writable();
    // Writes the journal; a failure stops automatic runs for good and is thrown on.
    void save();
    void notifyListeners();

    const QString m_directory;
    Clock &m_clock;
    std::vector<ScheduledJob> m_jobs;
    // Oldest first, as the journal keeps them.
    JsonArray m_runs;
    // Final statuses that arrived before their run was bound, by "<thread id>/<turn id>".
    std::map<QString, QString> m_earlyResults;
    OwnedTimer m_timer;
    bool m_loaded = false;
    bool m_ticking = false;
    bool m_stopped = false;
    std::optional<QString> m_fault;
};

} // namespace brevanta
