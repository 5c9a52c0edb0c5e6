#include "app/common/child_program.h"

#include "app/common/failures.h"
#include "app/common/process_waits.h"
#include "app/common/time_limit.h"
#include "app/common/toolkit_errors.h"

#include <QPointer>

#include <memory>

namespace brevanta {

namespace {

// A child that is no longer wanted ends on its own time, so nothing waits for it here. Its
// connections stay, so a wait still pending on it is resumed.
struct RetireProcess
{
    void operator()(QProcess *process) const
    {
        deleteWhenEnded(process);
        if (process->state() != QProcess::NotRunning)
            process->terminate();
    }
};

using OwnedProcess = std::unique_ptr<QProcess, RetireProcess>;

struct CollectedOutput
{
    QByteArray bytes;
    bool overflow = false;
};

void collect(QProcess &process, CollectedOutput &output, qint64 limit)
{
    const QByteArray chunk = process.readAllStandardOutput();
    const qint64 room = limit - output.bytes.size();
    if (chunk.size() > room)
        output.overflow = true;
    output.bytes.append(chunk.first(std::max<qint64>(0, std::min<qint64>(room, chunk.size()))));
}

OwnedProcess start(const ProgramCall &call, const std::shared_ptr<CollectedOutput> &output)
{
    OwnedProcess process(new QProcess);
    process->setProgram(call.program);
    process->setArguments(call.arguments);
    if (call.environment)
        process->setProcessEnvironment(*call.environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    QProcess *raw = process.get();
    const qint64 limit = call.outputLimit;
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, output, limit] { collect(*raw, *output, limit); });
    process->start();
    process->write(call.input);
    process->closeWriteChannel();
    return process;
}

// Kills the child if it is still running `grace` from now on `clock`.
void killAfter(QProcess &process, Clock &clock, std::chrono::milliseconds grace)
{
    Timer *timer = clock.makeTimer().release();
    timer->setParent(&process);
    timer->setSingleShot(true);
    QObject::connect(timer, &Timer::timeout, &process, [raw = &process] {
        if (raw->state() != QProcess::NotRunning)
            raw->kill();
    });
    timer->start(grace);
}

ProgramOutcome finish(QProcess &process, const ProgramCall &call, CollectedOutput &output)
{
    if (process.error() == QProcess::FailedToStart)
        throw Failure(QStringLiteral("Не удалось запустить %1: %2").arg(call.program, processErrorText(process)));
    collect(process, output, call.outputLimit);
    return ProgramOutcome{process.exitCode(), process.exitStatus() == QProcess::CrashExit, std::move(output.bytes),
                          output.overflow};
}

// Starts the child and waits for its end, within `limit` on `clock` when a clock is given.
QCoro::Task<ProgramOutcome> run(ProgramCall call, Clock *clock, std::chrono::milliseconds limit, QString message)
{
    auto output = std::make_shared<CollectedOutput>();
    OwnedProcess process = start(call, output);
    // Named before the awaits: GCC 12 destroys a temporary of a co_await expression twice.
    QPointer<QProcess> watched(process.get());
    QCoro::Task<> end = untilProcessEnded(watched);
    if (!clock) {
        co_await std::move(end);
    } else {
        try {
            co_await withinTimeLimit(std::move(end), *clock, limit, std::move(message));
        } catch (const TimeLimitFailure &) {
            // The owner's SIGTERM follows as the process is retired; the kill waits on the grace.
            if (call.killGrace)
                killAfter(*process, *clock, *call.killGrace);
            throw;
        }
    }
    co_return finish(*process, call, *output);
}

} // namespace

QCoro::Task<ProgramOutcome> runProgram(ProgramCall call)
{
    return run(std::move(call), nullptr, {}, {});
}

QCoro::Task<ProgramOutcome> runProgram(ProgramCall call, Clock &clock, std::chrono::milliseconds limit, QString message)
{
    return run(std::move(call), &clock, limit, std::move(message));
}

} // namespace brevanta
