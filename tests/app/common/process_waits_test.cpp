#include "app/common/process_waits.h"

#include "app/common/clock.h"
#include "app/common/http_exchange.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/time_scale.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

// At the exit, a child let go after its SIGTERM ends on its own; one that ignores it is killed
// once the grace has passed on the clock.
TEST(ProcessWaits, RetiredChildrenGetTheirGraceAndThoseLeftAreKilled)
{
    struct Child
    {
        const char *script;
        QPointer<QProcess> process;
        std::optional<int> endingSignal;
    };
    Child children[] = {
        {"echo ready; exec sleep 600", {}, {}},
        {"trap '' TERM; echo ready; exec sleep 600", {}, {}},
    };
    for (Child &child : children) {
        auto *process = new QProcess;
        process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(child.script)});
        ASSERT_TRUE(process->waitForReadyRead(test::scaledMsecs(std::chrono::seconds(20)))) << child.script;
        QObject::connect(process, &QProcess::finished, [&child](int code, QProcess::ExitStatus status) {
            if (status == QProcess::CrashExit)
                child.endingSignal = code;
        });
        child.process = process;
        // As an owner lets its child go.
        deleteWhenEnded(process);
        process->terminate();
    }
    test::ManualClock clock;
    QCoro::Task<> ending = endRetiredProcesses(clock, 2s);
    ASSERT_TRUE(test::waitUntil([&] { return children[0].endingSignal.has_value(); }, 20s));
    EXPECT_EQ(children[0].endingSignal, SIGTERM);
    EXPECT_FALSE(ending.isReady());
    EXPECT_EQ(children[1].process->state(), QProcess::Running);

    clock.advance(2s);
    test::runTask(std::move(ending), 20s);
    EXPECT_EQ(children[1].endingSignal, SIGKILL);
    EXPECT_TRUE(test::waitUntil([&] { return !children[0].process && !children[1].process; }, 20s));
}

// An object of the program with work of its own waiting at the exit.
class WaitingWork : public QObject
{
public:
    using QObject::QObject;

    QCoro::Task<> sleepThenTouch()
    {
        co_await Clock::system().sleep(1ms);
        ++m_touches;
    }

    // Asks a server that never answers, once the exit's wait runs.
    QCoro::Task<> sleepThenAsk()
    {
        auto *silent = new QTcpServer(this);
        silent->listen(QHostAddress::LocalHost);
        const QUrl address(QStringLiteral("http://127.0.0.1:%1/").arg(silent->serverPort()));
        QCoro::Task<> sleeping = Clock::system().sleep(1ms);
        co_await std::move(sleeping);
        HttpExchange asking(Clock::system(), HttpExchange::request(address), QByteArrayLiteral("GET"));
        QCoro::Task<> heading = asking.head(1min);
        co_await std::move(heading);
        ++m_touches;
    }

    void queueTouch()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { ++m_touches; }, Qt::QueuedConnection);
    }

private:
    int m_touches = 0;
};

// The program's end while `leave` left work of an object waiting and a child let go ignores its
// SIGTERM, so that the wait lasts its whole grace.
[[noreturn]] void exitWhileWorkWaits(const std::function<void(WaitingWork &)> &leave)
{
    auto *child = new QProcess;
    child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 600")});
    if (!child->waitForReadyRead(test::scaledMsecs(std::chrono::seconds(20))))
        std::exit(2);
    deleteWhenEnded(child);
    child->terminate();
    auto owner = std::make_unique<QObject>();
    leave(*new WaitingWork(owner.get()));
    freeAfterRetiredProcesses(std::move(owner), Clock::system(), 200ms);
    std::exit(0);
}

// While the children let go end at the exit, a sleep or a queued call of the program's objects
// never runs on a freed one, and a request begun meanwhile runs no more once the exit is past: the
// sanitizers would report either.
TEST(ProcessWaits, TheExitRunsNoWorkOfAFreedObject)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char *, std::function<void(WaitingWork &)>> left[] = {
        {"a sleep", [](WaitingWork &work) { work.sleepThenTouch(); }},
        {"a queued call", [](WaitingWork &work) { work.queueTouch(); }},
        {"a request begun meanwhile", [](WaitingWork &work) { work.sleepThenAsk(); }},
    };
    for (const auto &[name, leave] : left) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(exitWhileWorkWaits(leave), testing::ExitedWithCode(0), "");
    }
}

// A worker thread that ends before the child it let go: the process goes with the thread.
TEST(ProcessWaits, AProcessLetGoOnAWorkerThreadGoesWithTheThread)
{
    std::atomic<bool> started = false;
    std::atomic<bool> deleted = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        auto *process = new QProcess;
        startWaitingShell(*process);
        started = process->waitForStarted(test::scaledMsecs(std::chrono::seconds(20)));
        QObject::connect(process, &QObject::destroyed, [&deleted] { deleted = true; });
        deleteWhenEnded(process);
    }));

    thread->start();

    ASSERT_TRUE(thread->wait(test::scaledMsecs(std::chrono::seconds(20))));
    EXPECT_TRUE(started);
    EXPECT_TRUE(deleted);
}

} // namespace
} // namespace brevanta
