#pragma once

#include "app/common/clock.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace brevanta {

// One run of an outside program: started directly with an argument list (no shell), its
// standard error discarded.
struct ProgramCall
{
    QString program;
    QStringList arguments;
    // The child's whole environment; the application's own when none.
    std::optional<QProcessEnvironment> environment;
    // Written to standard input, which is then closed.
    QByteArray input;
    // Standard output beyond this many bytes is read and dropped, so a flood cannot fill memory.
    qint64 outputLimit = qint64(32) << 20;
    // With a time limit: a child still running this long after its SIGTERM is killed.
    std::optional<std::chrono::milliseconds> killGrace;
};

struct ProgramOutcome
{
    int exitCode = 0;
    // Ended by a signal rather than by exiting.
    bool crashed = false;
    QByteArray output;
    // The output went past the call's limit; `output` holds only its start.
    bool outputOverflow = false;
};

// Runs the program to its end without blocking the event loop. A program that cannot be started
// fails with a Failure naming it and the reason in Russian.
QCoro::Task<ProgramOutcome> runProgram(ProgramCall call);

// The same within `limit` on `clock`: past it the child is sent SIGTERM and left to end on its own
// (or killed after the call's grace), and the call fails with a TimeLimitFailure carrying `message`.
QCoro::Task<ProgramOutcome> runProgram(ProgramCall call, Clock &clock, std::chrono::milliseconds limit, QString message);

} // namespace brevanta
