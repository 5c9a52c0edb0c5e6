#include "tests/app/network/link_fixture.h"

#include "tests/support/app/relay_world.h"
#include "tests/support/app/wait_until.h"

#include "app/resources/file_exchange.h"

#include <QFile>

namespace brevanta::test {
namespace {

// A computer's link signed in on the tests' stateful relay, as the demo and the local stand-in
// run them.
class RelayWorldLinkTest : public LinkTest
{
protected:
    RelayWorldLinkTest()
    {
        link.setStateForTest({.token = world.signIn(QStringLiteral("host-1"), QStringLiteral("Компьютер"), true),
                              .deviceId = QStringLiteral("host-1"),
                              .networkId = RelayWorld::network,
                              .signedIn = true,
                              .trusted = true});
    }

    RelayWorld world{relay, clock};
};

TEST_F(RelayWorldLinkTest, AnUpBridgeStaysOneConnectionForMinutesAndItsLeaseIsKept)
{
    runTask(link.enable());
    ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();

    // Three minutes of watchdog ticks, each ping's answer let in before the clock moves on.
    const int pingEvery = int(NetworkLink::pingPeriod / NetworkLink::watchdogPeriod);
    for (int step = 1; step <= 36; ++step) {
        clock.advance(NetworkLink::watchdogPeriod);
        const bool pinged = step % pingEvery == 0;
        ASSERT_TRUE(waitUntil([&] { return !link.recovering() && (!pinged || link.lastFrameAt() == clock.monotonicMs()); }))
            << "no answer to the ping at " << step * 5 << " s";
    }

    EXPECT_TRUE(link.connected());
    EXPECT_EQ(link.connectionStatus(), "Пульт подключён");
    EXPECT_EQ(relay.bridges().size(), 1) << "the bridge was opened again";

    runTask(link.autoHost().tick());
    ASSERT_TRUE(link.autoHost().lastLease().has_value()) << "the relay's lease passes the link's checks";
    const Json lease(*link.autoHost().lastLease());
    EXPECT_EQ(lease.at("owner"), "host-1");
    EXPECT_EQ(lease.at("owner_instance"), link.autoHost().instanceId().toStdString());
}

TEST_F(RelayWorldLinkTest, AFileSharedThroughTheRelayIsSavedWholeAndConfirmed)
{
    TempDir outside;
    const QByteArray content = "план на неделю\n";
    const QString sent = qpath(outside / "plan.txt");
    QFile file(sent);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    FileExchange exchange(link, controller.directory);
    FileExchange::Sending sharing;
    sharing.shared = true;
    const JsonObject record = runTask(exchange.send(sent, QStringLiteral("план.txt"), QStringLiteral("host-1"), sharing));
    const auto listed = [&] { return Json(runTask(link.call(QStringLiteral("/api/files/shared")))).at("items"); };
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0].at("state"), "ready") << "the upload matched what was declared";

    const Json ready = listed()[0];
    EXPECT_TRUE(runTask(exchange.saveOnPhone(ready.get_ref<const JsonObject &>(), {})));
    const QString id = QString::fromStdString(record.at("id").get<std::string>());
    QFile saved(profileFile(QStringLiteral("received_files/") + id + QStringLiteral("/план.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), content);
    EXPECT_EQ(listed()[0].at("state"), "delivered");
    EXPECT_EQ(listed()[0].at("saved_on_this_device"), true);

    runTask(link.callDelete(QStringLiteral("/api/transfers/") + id));
    EXPECT_EQ(listed(), Json::array());
}

} // namespace
} // namespace brevanta::test
