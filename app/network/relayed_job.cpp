/*
 * Steps the one relayed job through its states, where the id held when the command finishes
 * decides between TurnRunning and Idle.
 */
#include "app/network/relayed_job.h"

namespace brevanta {

void RelayedJob::admit()
{
    m_state = State::Executing;
    m_id.reset();
}

void RelayedJob::accept(const QString &jobId)
{
    m_id = jobId;
}

void RelayedJob::release()
{
    m_id.reset();
    if (m_state == State::TurnRunning)
        m_state = State::Idle;
}

void RelayedJob::finishCommand()
{
    m_state = m_id ? State::TurnRunning : State::Idle;
}

} // namespace brevanta
