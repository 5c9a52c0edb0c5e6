#include "app/wake/wake_commands.h"

#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/common/time_limit.h"

#include <QPointer>
#include <QProcess>

#include <qcoro/qcorosignal.h>

#include <utility>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr auto requestLimit = 10s;
constexpr auto terminationGrace = 2s;

QCoro::Task<> untilEnded(QPointer<QProcess> process)
{
    while (process && process->state() != QProcess::NotRunning)
        co_await qCoro(process.data(), &QProcess::stateChanged);
}

// Whether the child ended within `limit`; it may still be running when not.
QCoro::Task<bool> endedWithin(QProcess &process, Clock &clock, std::chrono::milliseconds limit)
{
    QCoro::Task<> ended = untilEnded(QPointer<QProcess>(&process));
    try {
        co_await withinTimeLimit(std::move(ended), clock, limit, QString());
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
    bool inTime = co_await endedWithin(process, clock, requestLimit);
    if (!inTime) {
        process.terminate();
        const bool terminated = co_await endedWithin(process, clock, terminationGrace);
        if (!terminated) {
            process.kill();
            co_await untilEnded(QPointer<QProcess>(&process));
        }
        throw TimeoutFailure(timeoutMessage);
    }
    if (process.error() == QProcess::FailedToStart)
        throw Failure(QStringLiteral("Не удалось запустить %1: %2").arg(process.program(), process.errorString()));
    co_return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
}

QCoro::Task<ProgramOutcome> runCollectedCommand(ProgramCall call, Clock &clock, std::chrono::milliseconds limit,
                                                QString timeoutMessage)
{
    QCoro::Task<ProgramOutcome> run = runProgram(std::move(call));
    try {
        co_return co_await withinTimeLimit(std::move(run), clock, limit, timeoutMessage);
    } catch (const TimeLimitFailure &) {
    }
    throw TimeoutFailure(timeoutMessage);
}

} // namespace brevanta
