#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/auto_host_runtime.h"
#include "app/network/network_link.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pairing_poll.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QList>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {

// What a failed task threw: its message and, for a RelayFailure, its status.
struct Thrown
{
    bool thrown = false;
    QString message;
    bool relay = false;
    int status = 0;
};

template <typename T>
Thrown thrownBy(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const RelayFailure &failure) {
        return {true, failure.message(), true, failure.status()};
    } catch (const Failure &failure) {
        return {true, failure.message()};
    }
    return {};
}

// A computer's link (profile <data>/studio) on the relay double. Time stands still on the manual
// clock, so no time-out runs unless a test moves it.
class LinkTest : public ::testing::Test
{
protected:
    LinkTest() { relay.authority().trustInThisProcess(); }

    // A lease pulse still on its way ends before the relay and the clock go.
    void TearDown() override
    {
        if (link.autoHost().running())
            runTask(link.autoHost().tick());
        settlePairingPoll(link);
        EXPECT_TRUE(disposeAndSettle(link));
    }

    static QString madeProfile(const TempDir &data)
    {
        std::filesystem::create_directories(data / "studio");
        return qpath(data / "studio");
    }

    QString profileFile(const QString &name) const { return controller.directory + QLatin1Char('/') + name; }

    void writeProfileFile(const QString &name, const QByteArray &content) const
    {
        QFile file(profileFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray readProfileFile(const QString &name) const
    {
        QFile file(profileFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Answers `method` on `pattern` with a fixed reply.
    void answer(const QString &method, const QString &pattern, const RelayReply &reply)
    {
        relay.route(method, pattern, [reply](const RelayRequest &) { return reply; });
    }

    QList<RelayRequest> requestsTo(const QString &relayPath) const { return relay.requestsTo(relayPath); }

    ManualClock clock;
    RelayDouble relay{clock};
    TempDir data;
    test::ControllerHarness controller{madeProfile(data), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
};

} // namespace brevanta::test
