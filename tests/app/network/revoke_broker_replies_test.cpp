/*
 * Blocks a paired control while the broker's peer.revoke reply is altered, and checks that the
 * relay gets no block request unless that reply means the broker let the control go. The
 * constructor routes the relay's answers and pairs ctl9 first, so the revocation has a peer to
 * work on. The driver then calls the two lambdas of the test: one notes the request count and runs
 * the change, the other judges the outcome against the altered reply.
 */
#include "app/common/json_members.h"
#include "tests/app/network/pairing_fixture.h"
#include "tests/app/trust/broker_reply_driver.h"

namespace brevanta::test {
namespace {

// A computer that blocks the control ctl9 it paired: its broker forgets the control before the
// relay is asked to block it.
class RevokeBrokerRepliesTest : public ComputerPairingTest
{
protected:
    RevokeBrokerRepliesTest()
    {
        relay.route("POST", "/api/devices/*/lifecycle", [](const RelayRequest &) {
            return RelayReply::json(Json{{"id", "ctl9"}, {"lifecycle_generation", 1}, {"access_state", "blocked"}});
        });
        // What the link reads again after the change.
        relay.route("GET", "/api/me", [](const RelayRequest &) {
            return RelayReply::json({{"id", "dev1"}, {"network_id", "net1"}, {"trusted", true}});
        });
        relay.route("GET", "/api/devices", [](const RelayRequest &) {
            return RelayReply::json(Json::array({Json{{"id", "ctl9"}, {"name", "Пульт"}, {"trusted", false}, {"kind", "phone"}}}));
        });
        relay.route("GET", "/api/network/profile", [](const RelayRequest &) { return RelayReply::notFound(); });
        items.push_back(pairItem("ctl9", "net1", "dev1"));
        runTask(link.pollPairings());
    }

    // Counts over the relay's whole request log, so a run is judged by the difference from an
    // earlier count.
    qsizetype blocks() const
    {
        return std::count_if(relay.requests().begin(), relay.requests().end(),
                             [](const RelayRequest &request) { return request.path.endsWith("/api/devices/ctl9/lifecycle"); });
    }

    // Hides the base's member of the same name; the qualified name is needed because a plain one
    // would read this member before it is initialised.
    TamperingBroker broker{ComputerPairingTest::broker.security()};
};

TEST_F(RevokeBrokerRepliesTest, TheRelayIsAskedToBlockOnlyOnceTheBrokerForgotTheControl)
{
    qsizetype before = 0;
    driveBrokerOp(
        broker, "peer.revoke",
        [&] {
            before = blocks();
            runTask(link.deviceLifecycle(QStringLiteral("ctl9"), QStringLiteral("block")));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            // A refusal with the code peer_not_enrolled counts too: the broker then holds no such
            // control, so blocking at the relay may go on.
            const bool forgotten = allows(changed) || jsonMemberAs<QString>(changed, "code") == QStringLiteral("peer_not_enrolled");
            if (!forgotten) {
                EXPECT_FALSE(outcome.done);
                EXPECT_EQ(blocks(), before) << "blocked at the relay while the broker still admits the control";
            }
        });
}

} // namespace
} // namespace brevanta::test
