#include "app/common/write_sequence.h"

namespace brevanta {

WriteSequence::Outcome WriteSequence::run(quint64 number, const std::function<void()> &write,
                                          std::optional<std::chrono::milliseconds> limit)
{
    std::unique_lock<std::timed_mutex> running(m_running, std::defer_lock);
    if (limit) {
        if (!running.try_lock_for(*limit))
            return Outcome::TimedOut;
    } else {
        running.lock();
    }
    if (written(number))
        return Outcome::Superseded;
    write();
    m_written = number;
    return Outcome::Written;
}

} // namespace brevanta
