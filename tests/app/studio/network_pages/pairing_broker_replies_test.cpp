/*
 * Drives the pairing card's invite through a broker whose replies are varied, and checks that a
 * shown code is one a control could use. The driver takes two callbacks: one runs the invite, the
 * other compares the changed reply with what the model now holds. A success message obliges the
 * model to hold the reply's own link, which must parse and give a QR code.
 */
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/network/pairing_card_model.h"
#include "app/studio/network_pages/pairing_qr.h"
#include "app/trust/pairing_records.h"
#include "local_relay/relay_double.h"
#include "tests/app/trust/broker_reply_driver.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// Whether a control could read `link` when it scans or pastes it.
bool readable(const QString &link, std::int64_t now)
{
    // The parsed value is dropped, as only the throw matters. An exception other than Failure
    // passes through and fails the test.
    try {
        parsePairingLink(link, now);
        return true;
    } catch (const Failure &) {
        return false;
    }
}

// Computer dev1 of net1, signed in and trusted, whose pairing card asks its broker for a code.
class PairingBrokerRepliesTest : public ::testing::Test
{
protected:
    PairingBrokerRepliesTest()
    {
        relay.authority().trustInThisProcess();
        computer.setStateForTest({.token = QStringLiteral("token-computer-0123456789"),
                                  .deviceId = QStringLiteral("dev1"),
                                  .networkId = QStringLiteral("net1"),
                                  .signedIn = true,
                                  .trusted = true});
    }

    // The body of a destructor runs before members are destroyed, so the link is disposed while
    // its relay, controller and clock still exist.
    ~PairingBrokerRepliesTest() override { computer.dispose(); }

    // Called from the initializer of broker, so computerBroker must be declared before it.
    std::filesystem::path served()
    {
        computerBroker.serve();
        return computerBroker.security();
    }

    // Members are built in this order and later ones use earlier ones: the clock feeds the relay,
    // the controller feeds the link, and the link feeds the model.
    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    ProvisionedBroker computerBroker{"dev1"};
    TamperingBroker broker{served()};
    ControllerHarness controller{computerBroker.profile("studio"), clock};
    NetworkLink computer{linkHostFor(controller), relay.baseUrl(), false, clock};
    PairingCardModel model{computer};
};

TEST_F(PairingBrokerRepliesTest, TheCardShowsOnlyACodeAControlCanRead)
{
    driveBrokerOp(broker, "peer.invite", [&] { runTask(model.invite()); }, [&](const Json &changed, const BrokerOutcome &) {
        // A reply without a link gives a null Json here, which is not a string and so counts as
        // not given.
        const bool given = allows(changed) && changed.value("link", Json()).is_string();
        ASSERT_TRUE(model.message());
        EXPECT_TRUE(inRussian(*model.message())) << model.message()->toStdString();
        if (!given)
            EXPECT_NE(model.message(), PairingCardModel::invitedText);
        // The card may refuse a reply even when it carries a link string. Then the Russian message
        // is all that is required.
        if (model.message() != PairingCardModel::invitedText)
            return;
        ASSERT_TRUE(model.pairingLink());
        EXPECT_EQ(changed.value("link", Json()), model.pairingLink()->toStdString());
        // The parser takes seconds while the clock gives milliseconds, so 1700000000500 becomes
        // 1700000000.
        EXPECT_TRUE(readable(*model.pairingLink(), clock.wallMs() / 1000)) << "shown: " << model.pairingLink()->left(200).toStdString();
        EXPECT_FALSE(pairingQrModules(*model.pairingLink()).empty()) << "a blank code shown";
    });
}

} // namespace
} // namespace brevanta::test
