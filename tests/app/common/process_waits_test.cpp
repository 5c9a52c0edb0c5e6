#include "app/common/process_waits.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <memory>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// A shell that waits for its standard input to close, then exits with 3.
void startWaitingShell(QProcess &process)
{
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; exit 3")});
}

void startMissingProgram(QProcess &process)
{
    process.start(QStringLiteral("/nonexistent/brevanta-no-such-program"), {});
}

TEST(ProcessWaits, AChildIsSeenRunningThenEnded)
{
    QProcess process;
    startWaitingShell(process);

    test::runTask(untilProcessStarted(QPointer<QProcess>(&process)), 20s);
    EXPECT_EQ(process.state(), QProcess::Running);

    process.closeWriteChannel();
    test::runTask(untilProcessEnded(QPointer<QProcess>(&process)), 20s);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 3);
}

TEST(ProcessWaits, AProgramThatCannotStartEndsBothWaits)
{
    QProcess starting;
    startMissingProgram(starting);
    test::runTask(untilProcessStarted(QPointer<QProcess>(&starting)), 20s);
    EXPECT_EQ(starting.state(), QProcess::NotRunning);
    EXPECT_EQ(starting.error(), QProcess::FailedToStart);

    QProcess ending;
    startMissingProgram(ending);
    test::runTask(untilProcessEnded(QPointer<QProcess>(&ending)), 20s);
    EXPECT_EQ(ending.error(), QProcess::FailedToStart);
}

TEST(ProcessWaits, AProcessNeverStartedOrGoneIsNotWaitedFor)
{
    QProcess idle;
    test::runTask(untilProcessStarted(QPointer<QProcess>(&idle)), 1s);
    test::runTask(untilProcessEnded(QPointer<QProcess>(&idle)), 1s);

    test::runTask(untilProcessEnded(QPointer<QProcess>()), 1s);
}

// Let go while its child runs, a process belongs to the application (which deletes it at the
// latest) until the child ends, and goes then.
TEST(ProcessWaits, AProcessLetGoStaysWithTheApplicationUntilItsChildEnds)
{
    auto *process = new QProcess;
    startWaitingShell(*process);
    test::runTask(untilProcessStarted(QPointer<QProcess>(process)), 20s);
    const QPointer<QProcess> released(process);

    deleteWhenEnded(process);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(released);
    EXPECT_EQ(process->parent(), QCoreApplication::instance());

    process->closeWriteChannel();
    EXPECT_TRUE(test::waitUntil([&] { return released.isNull(); }, 20s));
}

// A worker thread that ends before the child it let go: the process goes with the thread.
TEST(ProcessWaits, AProcessLetGoOnAWorkerThreadGoesWithTheThread)
{
    std::atomic<bool> started = false;
    std::atomic<bool> deleted = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        auto *process = new QProcess;
        startWaitingShell(*process);
        started = process->waitForStarted(20000);
        QObject::connect(process, &QObject::destroyed, [&deleted] { deleted = true; });
        deleteWhenEnded(process);
    }));

    thread->start();

    ASSERT_TRUE(thread->wait(20000));
    EXPECT_TRUE(started);
    EXPECT_TRUE(deleted);
}

} // namespace
} // namespace brevanta
