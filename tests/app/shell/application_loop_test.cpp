#include "app/shell/application_loop.h"

#include "app/common/clock.h"
#include "app/common/process_waits.h"
#include "tests/support/time_scale.h"

#include <QObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// A program's end: its loop ends on an exit asked for before it ran; then, while a child let go
// ends a moment after its SIGTERM, an exit is asked for again. Ends with 0 when the loop gave the
// first status and the child still ended on its own.
[[noreturn]] void exitAskedAgainDuringTheGrace()
{
    ApplicationLoop loop;
    loop.requestExit(3);
    if (loop.run() != 3)
        std::exit(2);
    auto *child = new QProcess;
    child->start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("trap 'sleep 0.2; exit 5' TERM; echo ready; while :; do sleep 0.1; done")});
    if (!child->waitForReadyRead(test::scaledMsecs(std::chrono::seconds(20))))
        std::exit(3);
    std::optional<int> ownEnd;
    QObject::connect(child, &QProcess::finished, [&ownEnd](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit)
            ownEnd = code;
    });
    deleteWhenEnded(child);
    child->terminate();
    loop.requestExit(4);
    // A grace far longer than the child takes: only an exit that cuts the wait short ends it first.
    freeAfterRetiredProcesses(std::make_unique<QObject>(), Clock::system(), 60s);
    std::exit(ownEnd == 5 ? 0 : 1);
}

// An exit asked for once the application's loop has ended does not end the wait in which the
// children let go get their grace.
TEST(ApplicationLoop, AnExitAskedForOnceTheLoopEndedLeavesTheChildrenTheirGrace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitAskedAgainDuringTheGrace(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace brevanta
