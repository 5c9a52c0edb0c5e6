#pragma once

#include "app/common/child_program.h"
#include "app/common/clock.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace brevanta {

// Starts a power request of systemctl with its output and error discarded and no input, and
// gives its exit code (a child ended by a signal gives -1). Past 10 s on `clock` the child is sent
// SIGTERM, and SIGKILL when it has not ended 2 s later; once it has ended the call fails with a
// TimeoutFailure carrying `timeoutMessage`.
QCoro::Task<int> runPowerRequest(QStringList arguments, Clock &clock, QString timeoutMessage);

// Runs the call to its end and collects its output; past `limit` on `clock` it fails with a
// TimeoutFailure carrying `timeoutMessage` and leaves the child to end by itself.
QCoro::Task<ProgramOutcome> runCollectedCommand(ProgramCall call, Clock &clock, std::chrono::milliseconds limit,
                                                QString timeoutMessage);

} // namespace brevanta
