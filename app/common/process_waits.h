#pragma once

#include "app/common/clock.h"

#include <QPointer>
#include <QProcess>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace brevanta {

// Resumes once `process` is no longer starting (it runs, or it failed to start), or is gone.
QCoro::Task<> untilProcessStarted(QPointer<QProcess> process);

// Resumes once `process` has ended or never started, or is gone.
QCoro::Task<> untilProcessEnded(QPointer<QProcess> process);

// Lets `process` go on its own time: deleted at once when no child runs, else once it ends, and
// with the application object (or its worker thread) at the latest, so that none is left when
// the program or the thread ends first.
void deleteWhenEnded(QProcess *process);

// Gives the children let go with deleteWhenEnded that still run `grace` on `clock` to end after
// the SIGTERM their owners sent, then kills those left; completes once none runs. Run before the
// application object goes, which would otherwise kill them at once, mid-write.
QCoro::Task<> endRetiredProcesses(Clock &clock, std::chrono::milliseconds grace);

// The end of the program: the children let go get `grace` on `clock` to end (as endRetiredProcesses)
// while every object under `owner` still lives; then every request still running is abandoned (as
// HttpExchange::abandonAll) and `owner` goes. No event loop runs after, so no timer, queued call or
// result resumes work of an object it freed.
void freeAfterRetiredProcesses(std::unique_ptr<QObject> owner, Clock &clock, std::chrono::milliseconds grace);

} // namespace brevanta
