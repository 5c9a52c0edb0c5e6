#include "app/common/run_turns.h"

#include "app/common/signalled_or_gone.h"

#include <QPointer>

namespace brevanta {

QCoro::Task<> RunTurns::take()
{
    if (!m_held) {
        m_held = true;
        co_return;
    }
    const QPointer<RunTurns> alive(this);
    const quint64 turn = ++m_turnsGiven;
    while (alive && m_turnsServed < turn) {
        SignalledOrGone passed(this, &RunTurns::turnPassed);
        co_await passed;
    }
}

void RunTurns::release()
{
    if (m_turnsServed < m_turnsGiven) {
        ++m_turnsServed;
        emit turnPassed();
    } else {
        m_held = false;
    }
}

} // namespace brevanta
