#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

namespace brevanta {

// The scheduled agent jobs of one profile and the journal of their runs, automations.json
// ({"schema": 1, "jobs": [...], "runs": [...]}). This form holds what the controller's turns
// need of it: the journal, the admission of a run's turn, and following that turn to its end.
// Jobs and runs are kept as the journal's objects, so keys this form does not read survive.
class AutomationEngine : public QObject
{
    Q_OBJECT

public:
    // Starts the turn of a run (job, run id); its failures are the engine's to ignore.
    using RunAction = std::function<QCoro::Task<>(const Json &job, const QString &runId)>;
    // Whether the controller can start the job's turn now.
    using AdmitCheck = std::function<bool(const Json &job)>;

    static constexpr const char *fileName = "automations.json";

    AutomationEngine(QString directory, RunAction run, AdmitCheck admit, Clock &clock = Clock::system());

    QString file() const;

    // Loads the journal, once.
    void start();
    // Stops the engine: nothing is saved or notified any more.
    void dispose();

    // True only when the journal is sound and the active run has that id and thread, is
    // "accepted", and belongs to a job of that project and thread.
    bool admits(const QString &runId, const QString &projectId, const QString &threadId) const;
    // Records the agent turn of the active run and marks it "running"; a completion that came
    // first is applied then. Never fails.
    void bind(const QString &runId, const QString &threadId, const QString &turnId);
    // Ends the active run of the thread with the agent's final status ("completed", "failed" or
    // "interrupted"); a run not bound yet keeps it until bind. Never fails.
    void complete(const QString &threadId, const QString &turnId, const QString &status);

    const JsonArray &jobs() const { return m_jobs; }
    const JsonArray &runs() const { return m_runs; }
    // Why automatic runs are stopped, or none while the journal is sound.
    const std::optional<QString> &fault() const { return m_fault; }

    // The controller's actions through which scheduled runs start their turns.
    const RunAction run;
    const AdmitCheck admit;

signals:
    void changed();

private:
    void load();
    void readJournal(const Json &journal);
    // The newest run that is "accepted", "running" or "unknown", or null.
    Json *activeRun();
    const Json *activeRun() const;
    void finishRun(Json &run, const QString &status);
    // Writes the journal; a failure stops automatic runs for good and is thrown on.
    void save();
    void notifyListeners();

    const QString m_directory;
    Clock &m_clock;
    JsonArray m_jobs;
    JsonArray m_runs;
    // Final statuses that arrived before their run was bound, by "<thread id>/<turn id>".
    std::map<QString, QString> m_earlyResults;
    bool m_loaded = false;
    bool m_stopped = false;
    std::optional<QString> m_fault;
};

} // namespace brevanta
