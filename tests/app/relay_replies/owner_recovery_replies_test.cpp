#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/trust/owner_recovery.h"
#include "app/trust/owner_recovery_card_model.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/files.h"
#include "tests/support/app/wait_until.h"

namespace brevanta::test {
namespace {

QCoro::Task<bool> declined()
{
    co_return false;
}

QCoro::Task<> recoveredNothing()
{
    co_return;
}

// A computer dev1 whose saved sign-in outlived its trust: the card of "Моя сеть" asks the relay
// whether it may re-enrol itself, and the recovery signs the context the relay gives for its own
// key and takes only a result that confirms this very request.
class OwnerRecoveryReplyTest : public RelayReplyTest
{
protected:
    OwnerRecoveryReplyTest()
    {
        // The broker signs a context only at the real time.
        clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.wallMs()));
        const std::filesystem::path origin = broker.security() / "session-origin.json";
        writeText(origin, R"({"audience":")" + relay.baseUrl().toString().toStdString() + R"("})");
        std::filesystem::permissions(origin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        broker.serve();
        const QString key = runTask(vault.publicKey());
        const Json claim{{"device", "dev1"}, {"inherits_native_grants", false}, {"kind", "local-reenrollment-v1"},
                         {"network", "net1"}, {"public_key", key.toStdString()}, {"scope", "self-directory-membership"},
                         {"version", 1}};
        const QString hash = resourceHash(QByteArray::fromStdString(plainJson(claim)));
        const QByteArray audience = vault.relayBase().toUtf8();
        const QByteArray issued = QByteArray::number(clock.wallMs() / 1000);
        const QByteArray expires = QByteArray::number(clock.wallMs() / 1000 + 30);
        rewriteReplies([key, hash, audience, issued, expires](const RelayReplyRow &, const RelayRequest &request, QByteArray body) {
            const Json asked = Json::parse(request.body.toStdString(), nullptr, false);
            const std::string requestId = asked.is_object() ? asked.value("request_id", std::string()) : std::string();
            return body.replace("@request@", QByteArray::fromStdString(requestId))
                .replace("@key@", key.toUtf8())
                .replace("@hash@", hash.toUtf8())
                .replace("@audience@", audience)
                .replace("1700000000", issued)
                .replace("1700000030", expires);
        });
    }

    // One run of the recovery, as the card's button starts it: done, or failed in Russian.
    bool recover()
    {
        const RelayCall call = [this](QString path, std::optional<JsonObject> body) {
            return link.call(std::move(path), std::move(body));
        };
        return succeedsOrFailsInRussian([&] {
            runTask(recoverLegacyMembership(call, QStringLiteral("dev1"), QStringLiteral("net1"), vault, clock));
        });
    }

    // Whether `receipt`, as the relay sent it, confirms the re-enrolment of dev1 in net1.
    static bool confirms(const Json &receipt)
    {
        return receipt.is_object() && receipt.value("device", Json()) == "dev1" && receipt.value("network", Json()) == "net1"
               && receipt.value("restored", Json()) == true && receipt.value("scope", Json()) == "self-directory-membership"
               && receipt.value("inherits_native_grants", Json()) == false && receipt.value("request_id", Json()) == "@request@";
    }

    // Drops what a last case journaled, so that a run begins a new request.
    void startAfresh()
    {
        Json state = runTask(vault.state());
        if (!state.is_object())
            return;
        state.erase("owner_recovery");
        state.erase("owner_recovery_receipt");
        runTask(vault.save(state));
    }

    bool finishSent()
    {
        const Json state = runTask(vault.state());
        return jsonMemberAs<QString>(state.value("owner_recovery", Json()), "phase") == QStringLiteral("finish_sent");
    }

    static Json replyOf(const ReplyVariant *variant, const RelayReplyRow &row)
    {
        return variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
    }

    // The recovery's own: the relay reply cases' link shares no profile with it.
    ProvisionedBroker broker;
    DeviceVault vault{broker.profile("studio"), relay.baseUrl().toString(), true, clock};
};

TEST_F(OwnerRecoveryReplyTest, TheCardsStatus)
{
    link.setStateForTest({.trusted = false});
    eachReply(relayReplyRow("GET", "/api/auth/owner-recovery/status"), [&](const ReplyVariant *variant) {
        link.setStateForTest({.trusted = false});
        OwnerRecoveryCardModel card(link, declined, recoveredNothing);
        ASSERT_TRUE(card.visible());
        // The card reads the status as it is built.
        ASSERT_TRUE(waitUntil([&card] { return !card.busy(); }));
        EXPECT_TRUE(inRussian(card.explanation()));
        if (card.message()) {
            EXPECT_TRUE(inRussian(*card.message()));
        }
        const Json reply = replyOf(variant, relayReplyRow("GET", "/api/auth/owner-recovery/status"));
        if (card.offersRecovery()) {
            EXPECT_TRUE(reply.is_object() && reply.value("eligible", Json()) == true) << "recovery offered on a status that allows none";
        }
        if (!variant) {
            EXPECT_TRUE(card.offersRecovery());
        }
    });
}

TEST_F(OwnerRecoveryReplyTest, TheContextToSign)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/auth/owner-recovery/begin");
    eachReply(row, [&](const ReplyVariant *variant) {
        startAfresh();
        const bool done = recover();
        const Json reply = replyOf(variant, row);
        const bool contextKept = reply.is_object() && reply.value("context", Json()) == row.valid.at("context");
        EXPECT_EQ(done, contextKept) << "a context changed in any way is signed, or the one of this request is not";
    });
}

TEST_F(OwnerRecoveryReplyTest, TheFinish)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/auth/owner-recovery/finish");
    eachReply(row, [&](const ReplyVariant *variant) {
        startAfresh();
        const bool done = recover();
        EXPECT_EQ(done, confirms(replyOf(variant, row)) || !variant);
    });
}

// A finish whose reply was lost is resolved by asking for its result, never by a second finish.
TEST_F(OwnerRecoveryReplyTest, TheResultOfAnEarlierFinish)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/auth/owner-recovery/result");
    answerWith(relayReplyRow("POST", "/api/auth/owner-recovery/finish"), "{}");
    eachReply(row, [&](const ReplyVariant *variant) {
        // A run whose finish the relay answers with nothing, unless the last case left one so.
        if (!finishSent()) {
            EXPECT_FALSE(recover());
        }
        ASSERT_TRUE(finishSent());
        takeAsked();
        const bool done = recover();
        EXPECT_FALSE(takeAsked().contains(QStringLiteral("POST /api/auth/owner-recovery/finish"))) << "a second finish";
        const Json reply = replyOf(variant, row);
        EXPECT_EQ(done, reply.is_object() && reply.value("phase", Json()) == "complete" && confirms(reply.value("receipt", Json())));
        if (!variant) {
            EXPECT_TRUE(done);
        }
    });
}

} // namespace
} // namespace brevanta::test
