#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// The one job a remote control gave this computer, from the command's admission to the end of
// the agent turn it started.
class RelayedJob
{
public:
    enum class State {
        // No job.
        Idle,
        // A command passed the local checks and is being carried out.
        Executing,
        // The command is done and the agent turn it started runs; its end is still to be reported.
        TurnRunning,
    };

    State state() const { return m_state; }
    // The job id once the command was accepted, until the job lets go of it.
    const std::optional<QString> &id() const { return m_id; }
    // A job blocks account changes and every other command.
    bool active() const { return m_state != State::Idle; }

    // A command starts being carried out; it has no id yet.
    void admit();
    // The running command was accepted under `jobId`.
    void accept(const QString &jobId);
    // The job ended or failed: its id goes; a command still being carried out keeps running.
    void release();
    // The command is done: the job waits for its agent turn while it keeps an id, else it ends.
    void finishCommand();

private:
    State m_state = State::Idle;
    std::optional<QString> m_id;
};

} // namespace brevanta
