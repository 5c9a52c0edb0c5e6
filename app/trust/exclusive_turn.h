#pragma once

#include "app/common/completion.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace brevanta {

// One profile's turn in the exclusive section: its place in this process's queue and the
// record lock on ".remembered-session.lock" that keeps other processes out. Ending the turn
// releases the lock, then lets the next one in.
class ExclusiveTurn
{
public:
    // Waits for the turns queued before it, then takes the lock without waiting; a lock that
    // another process holds fails at once with the system's reason.
    static QCoro::Task<std::unique_ptr<ExclusiveTurn>> take(QString profileDirectory);

    ~ExclusiveTurn();
    ExclusiveTurn(const ExclusiveTurn &) = delete;
    ExclusiveTurn &operator=(const ExclusiveTurn &) = delete;

private:
    explicit ExclusiveTurn(std::shared_ptr<Completion> done);

    void lock(const QString &profileDirectory);

    std::shared_ptr<Completion> m_done;
    int m_fd = -1;
};

} // namespace brevanta
