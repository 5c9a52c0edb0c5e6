#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "tests/support/app/scripted_broker.h"

namespace brevanta::test {
namespace {

// The relay's pending pair requests as a computer's poll answers them, its broker taking every
// enrolment: each request the computer can read is approved and answered, also after one it
// cannot read; an approval or answer the relay garbled ends the poll, and it ends free for the next one.
class PairingReplyTest : public RelayReplyTest
{
protected:
    void answerPendingPairings(const char *method, const char *route)
    {
        const RelayReplyRow &row = relayReplyRow(method, route);
        const bool queue = row.pattern == "/api/security/pairings/pending";
        // The changed reply answers every approval (or response), so the second request is only tried.
        const QString second = row.pattern == "/api/devices/*/approve" ? QStringLiteral("POST /api/devices/ctl8/approve")
                                                                       : QStringLiteral("POST /api/security/pairings/pair-b/response");
        eachReply(row, [&](const ReplyVariant *variant) {
            takeAsked();
            runTask(link.pollPairings());
            EXPECT_FALSE(link.pollingPairings());
            const QStringList posted = takeAsked().filter(QStringLiteral("POST "));
            if (!variant) {
                EXPECT_EQ(posted, (QStringList{"POST /api/devices/ctl7/approve", "POST /api/security/pairings/pair-a/response",
                                               "POST /api/devices/ctl8/approve", "POST /api/security/pairings/pair-b/response"}));
            } else if (!queue && !acceptedReply(variant->bytes)) {
                EXPECT_FALSE(posted.contains(second)) << "a failed answer ends the poll: " << posted.join(u',').toStdString();
            } else if (oneReadableChange(*variant) && (!queue || variant->path.starts_with("/items/0"))) {
                EXPECT_TRUE(posted.contains(second))
                    << "the request after the changed one is answered: " << posted.join(u',').toStdString();
            }
            EXPECT_LE(posted.count(QStringLiteral("POST /api/devices/ctl7/approve")), 1) << "a request listed again is answered once";
        });
    }

    const ScriptedBroker broker{qpath(data / "security-v1"), {QByteArray(R"({"allowed":true,"pair":{"body":"cGFpci1yZXNwb25zZQ==","mac":"AAAA"}})" "\n")}};
};

TEST_F(PairingReplyTest, ThePendingRequests) { answerPendingPairings("GET", "/api/security/pairings/pending"); }
TEST_F(PairingReplyTest, TheApproval) { answerPendingPairings("POST", "/api/devices/*/approve"); }
TEST_F(PairingReplyTest, TheResponse) { answerPendingPairings("POST", "/api/security/pairings/*/response"); }

} // namespace
} // namespace brevanta::test
