#include "app/trust/network_power_trust.h"

#include "tests/app/trust/broker_reply_driver.h"
#include "tests/app/trust/network_power_trust_fixture.h"

namespace brevanta::test {
namespace {

// Computer dev2 without the owner key, which takes the owner's membership from the relay under the
// root its broker pinned, has its broker keep it, and switches power actions of the network on.
class PowerTrustBrokerRepliesTest : public NetworkPowerTrustTest
{
protected:
    PowerTrustBrokerRepliesTest() { memberships.publish(rootId(), packet(members(), 3)); }

    TamperingBroker broker{second.broker.security()};
};

TEST_F(PowerTrustBrokerRepliesTest, OnlyTheRootTheBrokerPinnedTakesAMembership)
{
    driveBrokerOp(broker, "power.network.root", [&] { runTask(second.trust.refresh(true)); },
                  [&](const Json &, const BrokerOutcome &outcome) {
                      if (outcome.done)
                          EXPECT_EQ(second.storedRecord().value("root", Json()), owner.ownerKey().toStdString());
                  });
}

TEST_F(PowerTrustBrokerRepliesTest, AMembershipTheBrokerDidNotAcceptEndsTheSyncFailed)
{
    driveBrokerOp(broker, "power.network.accept", [&] { runTask(second.trust.refresh(true)); },
                  [&](const Json &changed, const BrokerOutcome &outcome) {
                      if (!allows(changed))
                          EXPECT_FALSE(outcome.done) << "taken without the broker's word";
                  });
}

TEST_F(PowerTrustBrokerRepliesTest, PowerActionsTheBrokerDidNotSwitchOnStayOff)
{
    driveBrokerOp(broker, "power.network.enable", [&] { runTask(second.trust.enable(true)); },
                  [&](const Json &changed, const BrokerOutcome &outcome) {
                      if (!allows(changed))
                          EXPECT_FALSE(outcome.done) << "switched on without the broker's word";
                  });
}

} // namespace
} // namespace brevanta::test
