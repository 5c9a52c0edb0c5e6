#pragma once

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/usage/usage_accounting.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_usage_routes.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/usage_report_sample.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/scoped_utc.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {

// Usage accounting of a trusted computer's link over the relay double, on a manual clock that
// reads 15 December 2026 16:30 in a zone three hours east of UTC.
class UsagePageFixture : public ::testing::Test
{
protected:
    UsagePageFixture()
    {
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data / "studio");
        runTask(agent.start(QString(), QString()));
        view = new FakeUsageLink(clock, agent);
        view->state = UsageLinkState{false, base, QStringLiteral("net1"), QStringLiteral("dev1"), true, true};
        view->relay = &link;
    }

    ~UsagePageFixture() override
    {
        if (usage)
            usage->release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    }

    // Acquires the accounting and waits for its first access check and upload.
    void openAccounting()
    {
        usage = &UsageAccounting::acquire(linkObject, [this] { return std::unique_ptr<UsageLink>(view); });
        runTask(usage->initialized());
        ASSERT_TRUE(waitUntil([&] { return !ledger.ingests().empty() && !usage->ticking(); }));
        ASSERT_EQ(usage->canView(), ledger.canView);
    }

    // Runs the event loop until `condition`, moving the clock on whenever a delayed relay reply or
    // another timer falls due within a second.
    template <typename Condition>
    [[nodiscard]] bool driveUntil(Condition condition)
    {
        return waitUntil([&] {
            if (condition())
                return true;
            if (clock.timerDueWithin(std::chrono::seconds(1)))
                clock.advance(std::chrono::seconds(1));
            return false;
        });
    }

    ScopedTimeZone zone{"UTC-3"};
    ManualClock clock{1'797'341'400'000};
    RelayDouble relay{clock};
    RelayUsageLedger ledger{relay};
    TempDir data;
    ControllerHarness controller{qpath(data / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    ScriptedAgent agent;
    QObject linkObject;
    const QString base = relay.baseUrl().toString();
    FakeUsageLink *view = nullptr;
    UsageAccounting *usage = nullptr;
};

} // namespace brevanta::test
