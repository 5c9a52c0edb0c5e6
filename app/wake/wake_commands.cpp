/*
 * Runs child programs under a time limit measured on the caller's clock. A power request keeps its
 * QProcess in the coroutine frame, waits through endedWithin, and goes from terminate to kill
 * before it reports a time-out. A collected command leaves the child to runProgram and on a
 * time-out only translates the failure.
 */
#include "app/wake/wake_commands.h"

#include "app/common/failures.h"
#include "app/common/process_waits.h"
#include "app/common/programs.h"
#include "app/common/time_limit.h"
#include "app/common/toolkit_errors.h"

#include <QPointer>
#include <QProcess>

#include <utility>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr auto requestLimit = 10s;
constexpr auto terminationGrace = 2s;

// Whether the child ended within `limit`; it may still be running when not.
QCoro::Task<bool> endedWithin(QProcess &process, Clock &clock, std::chrono::milliseconds limit)
{
    // The message is empty because the time-limit failure is swallowed here and becomes false; any
    // other exception passes through to the caller.
    QCoro::Task<> ended = withinTimeLimit(untilProcessEnded(QPointer<QProcess>(&process)), clock, limit, QString());
    try {
        co_await std::move(ended);
    } catch (const TimeLimitFailure &) {
        co_return false;
    }
    co_return true;
}

} // namespace

QCoro::Task<int> runPowerRequest(QStringList arguments, Clock &clock, QString timeoutMessage)
{
    QProcess process;
    process.setProgram(Programs::path(QStringLiteral("systemctl")));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    // Named before each await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<bool> ending = endedWithin(process, clock, requestLimit);
    if (!co_await std::move(ending)) {
        process.terminate();
        QCoro::Task<bool> terminating = endedWithin(process, clock, terminationGrace);
        if (!co_await std::move(terminating)) {
            process.kill();
            // Waited for without a limit, since the QProcess lives in this frame and should not be
            // destroyed while its child still runs.
            QCoro::Task<> killed = untilProcessEnded(QPointer<QProcess>(&process));
            co_await std::move(killed);
        }
        // Reached even when the child ends within the grace, for example 11 s after the start; its
        // exit code is then dropped.
        throw TimeoutFailure(timeoutMessage);
    }
    // Asked before the exit code, which means nothing for a child that never ran.
    if (process.error() == QProcess::FailedToStart)
        throw Failure(QStringLiteral("Не удалось запустить %1: %2").arg(process.program(), processErrorText(process)));
    co_return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
}

QCoro::Task<ProgramOutcome> runCollectedCommand(ProgramCall call, Clock &clock, std::chrono::milliseconds limit,
                                                QString timeoutMessage)
{
    QCoro::Task<ProgramOutcome> run = withinTimeLimit(runProgram(std::move(call)), clock, limit, timeoutMessage);
    try {
        co_return co_await std::move(run);
    } catch (const TimeLimitFailure &) {
        // Rethrown below as the time-out failure that callers tell apart.
    }
    throw TimeoutFailure(timeoutMessage);
}

} // namespace brevanta
