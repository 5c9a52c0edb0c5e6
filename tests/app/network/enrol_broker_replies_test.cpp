#include "tests/app/network/pairing_fixture.h"
#include "tests/app/trust/broker_reply_driver.h"
#include "tests/support/app/failure_message.h"

namespace brevanta::test {
namespace {

// A computer whose broker's reply to the first of two pair requests of a poll is changed.
class EnrolBrokerRepliesTest : public ComputerPairingTest
{
protected:
    // Hands the first enrolment of the next poll `change` of the broker's own reply, and the
    // second its reply unchanged.
    void changeFirstEnrolment(TamperingBroker::Change change)
    {
        handed.reset();
        broker.tamper("peer.enroll", [this, change](const Json &reply) {
            if (handed)
                return reply.dump();
            handed = change(reply);
            return *handed;
        });
    }

    QString responsePath(const Json &item) const
    {
        return "/api/security/pairings/" + QString::fromStdString(item.at("id")) + "/response";
    }

    // The packet the computer answered `item` with in the last poll, or null when it answered none.
    Json answered(const Json &item) const
    {
        for (qsizetype at = since; at < relay.requests().size(); ++at) {
            const RelayRequest &request = relay.requests().at(at);
            if (request.path.endsWith(responsePath(item)))
                return request.json().value("packet", Json());
        }
        return Json();
    }

    std::optional<std::string> handed;
    // The relay's requests of the last poll start here.
    qsizetype since = 0;
    TamperingBroker broker{ComputerPairingTest::broker.security()};
};

TEST_F(EnrolBrokerRepliesTest, ARequestIsAnsweredOnlyWithThePacketItsBrokerMadeAndTheNextOneStillIs)
{
    const auto poll = [&] {
        since = relay.requests().size();
        items = Json::array({pairItem("ctl8", "net1", "dev1"), pairItem("ctl9", "net1", "dev1")});
        runTask(link.pollPairings());
        // The broker enrols a peer again only once it was revoked, and keeps a grant of each.
        const LinuxSecurityIngress ingress(qpath(ComputerPairingTest::broker.security()));
        for (const char *peer : {"ctl8", "ctl9"})
            runTask(ingress.sessionCall(Json{{"op", "peer.revoke"}, {"network", "net1"}, {"peer", peer}}));
    };
    Json live;
    changeFirstEnrolment([&live](const Json &reply) {
        live = reply;
        return reply.dump();
    });
    poll();
    ASSERT_TRUE(answered(items[0]).is_object() && answered(items[1]).is_object());
    EXPECT_TRUE(sameShape(brokerReplyRow("peer.enroll").valid, live)) << live.dump().substr(0, 600);

    handEveryChange(
        "peer.enroll", [&](const ReplyVariant &variant) { changeFirstEnrolment(broker.sameChange(variant)); },
        [&] { return handed; }, poll,
        [&](const Json &changed, const BrokerOutcome &outcome) {
            EXPECT_TRUE(outcome.done);
            const Json first = answered(items[0]);
            if (!first.is_null()) {
                EXPECT_TRUE(allows(changed) && changed.value("pair", Json()) == first) << "posted on: " << first.dump().substr(0, 300);
                EXPECT_TRUE(first.value("body", Json()).is_string() && first.value("mac", Json()).is_string())
                    << "posted on: " << first.dump().substr(0, 300);
            }
            if (changed.is_object())
                EXPECT_TRUE(answered(items[1]).is_object()) << "the request after it was left unanswered";
        });
    broker.tamper(std::nullopt);
    poll();
    EXPECT_TRUE(answered(items[0]).is_object() && answered(items[1]).is_object());
}

} // namespace
} // namespace brevanta::test
