/*
 * Starts child programs and waits for them without blocking the event loop. The owner of a process
 * can let go of it at any moment, even during `waitForExit`, which therefore holds only a
 * QPointer.
 */
#include "app/control/sound_process.h"

#include "app/common/process_waits.h"
#include "app/common/time_limit.h"

namespace brevanta {

void SoundProcessRetirement::operator()(QProcess *process) const
{
    // `kill` returns before the program has ended, so the deletion is arranged first and left to
    // the end of the process.
    deleteWhenEnded(process);
    if (process->state() != QProcess::NotRunning)
        process->kill();
}

SoundProcess startSoundProcess(const QString &program, const QStringList &arguments, SoundOutput output)
{
    SoundProcess process(new QProcess);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardErrorFile(QProcess::nullDevice());
    if (output == SoundOutput::Drop)
        process->setStandardOutputFile(QProcess::nullDevice());
    process->start();
    return process;
}

QCoro::Task<bool> waitForExit(QPointer<QProcess> process, Clock &clock, std::chrono::milliseconds limit)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return true;
    try {
        // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<> ended = untilProcessEnded(process);
        // The failure text is empty because the failure is caught right here. Running out of time
        // does not end the program; that is left to the caller.
        co_await withinTimeLimit(std::move(ended), clock, limit, QString());
        co_return true;
    } catch (const TimeLimitFailure &) {
        co_return false;
    }
}

bool exitedCleanly(const QProcess &process)
{
    // A program that failed to start still has a normal exit status and code 0, so only the error
    // tells it apart.
    return process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace brevanta
