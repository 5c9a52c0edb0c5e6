/*
 * Checks what the device, wake host and wake client views do once the link they were taken from is
 * destroyed. Each test takes its view while the link lives, calls linkGoes() and then uses the
 * view. Calls that need the account must fail with a fixed message, while plain queries answer
 * with an empty value.
 */
#include "app/host/link_host_adapter.h"
#include "app/network/link_resources.h"
#include "app/network/link_wake_client.h"
#include "app/network/network_link.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace brevanta::test {
namespace {

// The views device actions and the wake sides hold of a computer's link, kept on after the link
// itself went (the account signed out or switched while a page still held them).
class LinkPortsTest : public ::testing::Test
{
protected:
    LinkPortsTest() { relay.authority().trustInThisProcess(); }

    ~LinkPortsTest() override
    {
        // The link is already null after linkGoes(), so this disposes it just for a test that
        // ended early.
        if (link)
            EXPECT_TRUE(disposeAndSettle(*link));
    }

    void linkGoes()
    {
        // A failed assertion returns from this helper before the reset, which leaves the link for
        // the destructor.
        ASSERT_TRUE(disposeAndSettle(*link));
        link.reset();
    }

    static QString madeProfile(const TempDir &data)
    {
        std::filesystem::create_directories(data / "studio");
        return qpath(data / "studio");
    }

    ManualClock clock;
    RelayDouble relay{clock};
    TempDir data;
    ControllerHarness controller{madeProfile(data), clock};
    // Declared last because it uses the controller, the relay and the clock, and so must go before
    // them.
    std::unique_ptr<NetworkLink> link =
        std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
};

// Whether `task` failed with `message`.
template <typename T>
bool failsWith(QCoro::Task<T> task, const QString &message)
{
    // A task that succeeds gives an empty text here, which never equals a non-empty message.
    return failureMessage([&] { runTask(std::move(task)); }) == message;
}

TEST_F(LinkPortsTest, DeviceActionsKeptPastTheirLinkRefuseAsAChangedScope)
{
    const DeviceResources resources = deviceResources(*link);
    linkGoes();

    EXPECT_EQ(failureMessage([&] { resources.local(); }), DeviceResources::scopeChanged);
    EXPECT_TRUE(failsWith(resources.request(QStringLiteral("dev2"), QStringLiteral("folder.list"), Json::object()),
                          DeviceResources::scopeChanged));
    EXPECT_TRUE(failsWith(resources.configureNetworkPower(true), DeviceResources::scopeChanged));
    // The refusals come before anything is sent, so the relay has no request on record.
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(LinkPortsTest, AWakeHostsViewKeptPastItsLinkRefusesAsAChangedAccount)
{
    const std::shared_ptr<WakeHostLink> view = wakeHostLink(*link);
    linkGoes();

    EXPECT_EQ(failureMessage([&] { view->relay(); }), RemoteWakeHost::accountChanged);
    EXPECT_EQ(failureMessage([&] { view->deviceVault(); }), RemoteWakeHost::accountChanged);
    // Queries do not throw on a lost link: they answer false, an empty list or null.
    EXPECT_FALSE(view->connected());
    EXPECT_TRUE(view->devices().empty());
    EXPECT_EQ(view->controller(), nullptr);
}

TEST_F(LinkPortsTest, AWakeClientsViewKeptPastItsLinkRefusesAsAChangedAccount)
{
    const std::shared_ptr<WakeClientLink> view = wakeClientLink(*link);
    linkGoes();

    EXPECT_EQ(failureMessage([&] { view->relay(); }), RemoteWakeClient::accountChanged);
    // The journal refuses with the device resources' message, not with the wake client's own as
    // relay() does.
    EXPECT_EQ(failureMessage([&] { view->journal(QStringLiteral("scope")); }), DeviceResources::scopeChanged);
    EXPECT_TRUE(view->devices().empty());
}

} // namespace
} // namespace brevanta::test
