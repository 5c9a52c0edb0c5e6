/*
 * Alters the broker's replies one operation at a time and checks that the application either
 * finishes on a reply that permits it or fails. Each test gives driveBrokerOp an action and a
 * judge: the action stores its result in a local or a member, and the judge compares that with the
 * altered reply after the run. Judges look at the result only when the run is done, since a failed
 * run leaves the value of an earlier one behind. Calls to operations other than the named one get
 * the broker's own replies, so an action may use them as setup.
 */
#include "tests/app/trust/broker_reply_driver.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/json_members.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_device_store.h"
#include "app/trust/security_intent.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"

#include <QDateTime>

namespace brevanta::test {
namespace {

// Whether `record` is what a signed record needs: a text body and signature.
bool aSignedRecord(const Json &record)
{
    // The order of the checks matters: at and get_ref throw on a missing or non-text member, and
    // value with a null default rules both out first. Only the shape is judged; the signature is
    // not verified.
    return record.is_object() && record.value("body", Json()).is_string() && record.value("signature", Json()).is_string()
           && !record.at("body").get_ref<const std::string &>().empty()
           && !record.at("signature").get_ref<const std::string &>().empty();
}

// Computer dev1 with its broker serving behind a tampering one, and a profile whose device vault
// the broker keeps.
class BrokerRepliesTest : public ::testing::Test
{
protected:
    // The broker signs remembered contexts for the one relay it was pinned to.
    static constexpr const char *audience = "https://relay.example/kelvaro/";

    // Pins the audience, then starts the broker, and only then gives out the directory. The pin
    // has to be on disk before serve, since the remembered proof below is signed for that
    // audience.
    std::filesystem::path served()
    {
        writeText(computer.security() / "session-origin.json", std::string(R"({"audience":")") + audience + R"("})");
        std::filesystem::permissions(computer.security() / "session-origin.json",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        computer.serve();
        return computer.security();
    }

    // The declaration order is needed: served() uses computer while broker is being initialised,
    // and the vault and the ingress need a broker that already serves.
    ProvisionedBroker computer;
    TamperingBroker broker{served()};
    QString profile = computer.profile("computer");
    DeviceVault vault{profile, QStringLiteral("https://127.0.0.1:1/"), true};
    LinuxSecurityIngress ingress{qpath(computer.security())};

    // A task that dev1 sends itself, fresh each time: the broker admits a command once.
    Json nextIntent()
    {
        // The counter alone makes the command new: the ids run cmd-1, cmd-2 and so on within one
        // test, while project and text stay the same.
        const Json body{{"command_id", "cmd-" + std::to_string(++intents)}, {"project_id", "project-7"}, {"text", "отчёт"}};
        return securityIntent(body, QStringLiteral("net1"), QStringLiteral("dev1"), QStringLiteral("dev1"));
    }

    int intents = 0;
};

TEST_F(BrokerRepliesTest, TheDeviceKeyIsAKeyOfTheBrokersStatusOrAFailure)
{
    QString key;
    driveBrokerOp(
        broker, "status", [&] { key = runTask(vault.publicKey()); },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            if (outcome.done) {
                EXPECT_EQ(key, jsonMemberAs<QString>(changed, "device_key"));
                EXPECT_TRUE(isPublicKeyText(key)) << "a device key that is none: " << key.left(100).toStdString();
            }
        });
}

TEST_F(BrokerRepliesTest, TheVaultsStateIsAnObjectItsBrokerGaveOrAFailure)
{
    // Stored before any reply is altered, so that the first, unaltered read has a state to return.
    runTask(vault.save(Json{{"kept", 1}}));
    Json state;
    driveBrokerOp(
        broker, "vault.read", [&] { state = runTask(vault.state()); },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            // A finished read needs both the broker's permission and an object; the content is not
            // compared with what was saved, as the alteration may have changed it.
            if (outcome.done) {
                EXPECT_TRUE(allows(changed));
                EXPECT_TRUE(state.is_object());
            }
        });
}

TEST_F(BrokerRepliesTest, AVaultWriteTheBrokerDidNotAllowIsNotSaved)
{
    driveBrokerOp(
        broker, "vault.write", [&] { runTask(vault.save(Json{{"kept", 1}})); },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            if (outcome.done)
                EXPECT_TRUE(allows(changed)) << "saved without the broker's word";
        });
}

TEST_F(BrokerRepliesTest, ARememberedProofIsASignedRecordOrAFailure)
{
    // Made once for the whole series, unlike the times below.
    const QString nonce = deviceRandom(32);
    Json proof;
    driveBrokerOp(
        broker, "remembered.proof",
        [&] {
            // Taken anew in each run, so the window does not run out during a long series: at
            // second 1000 the proof is issued at 995 and expires at 1030.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            // This goes through the status operation, which is not altered here, so the key is the
            // one the broker really reports.
            const QString key = runTask(ingress.sessionCall(Json{{"op", "status"}})).at("device_key").get<QString>();
            proof = runTask(vault.sign(Json{{"version", 1}, {"kind", "remembered-session"}, {"purpose", "login"},
                                            {"audience", audience}, {"network", "net1"}, {"device", "dev1"},
                                            {"request_id", "request-00000001"}, {"public_key", key},
                                            {"nonce", nonce}, {"generation", 0}, {"result_key_hash", sha256Hex({})},
                                            {"issued", now - 5}, {"expires", now + 30}}));
        },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            if (outcome.done) {
                EXPECT_TRUE(allows(changed));
                EXPECT_TRUE(aSignedRecord(proof)) << "posted on: " << proof.dump().substr(0, 300);
                // The record must be handed on exactly as the reply gave it, not rebuilt or
                // trimmed.
                EXPECT_EQ(proof, changed.value("proof", Json()));
            }
        });
}

TEST_F(BrokerRepliesTest, APreparedEnvelopeHasItsRequestAndPayloadOrTheCommandFails)
{
    // One intent throughout: the broker signs it alike, so its changes are worked out once.
    const Json intent = nextIntent();
    Json envelope;
    driveBrokerOp(
        broker, "prepare", [&] { envelope = runTask(ingress.prepare(intent)); },
        [&](const Json &changed, const BrokerOutcome &outcome) {
            if (outcome.done) {
                EXPECT_TRUE(allows(changed));
                EXPECT_TRUE(envelope.value("request", Json()).is_object() && envelope.value("payload", Json()).is_string())
                    << "posted on: " << envelope.dump().substr(0, 300);
            }
        });
}

// A dispatch of a fresh command, its envelope prepared by the broker as it gives it; how often
// its action ran.
class DispatchRepliesTest : public BrokerRepliesTest
{
protected:
    void dispatchOnce()
    {
        const Json intent = nextIntent();
        const QString envelope = QString::fromStdString(plainJson(runTask(ingress.prepare(intent))));
        // Set to zero right before the dispatch, so the judge sees the runs of this attempt alone.
        runs = 0;
        // Waits for the dispatch to end, so intent, envelope and the captured fixture outlive the
        // action.
        runTask(ingress.dispatch(intent, envelope, [this]() -> QCoro::Task<> {
            ++runs;
            co_return;
        }));
    }

    int runs = 0;
};

TEST_F(DispatchRepliesTest, ACommandRunsOnlyOnceAdmittedAndEndsFailedWithoutItsReceipt)
{
    driveBrokerOp(broker, "dispatch", [&] { dispatchOnce(); }, [&](const Json &changed, const BrokerOutcome &outcome) {
        // Admission must be the value true. Bytes that are no JSON reach the judge as null and
        // count as not admitted, so the action must not have run and the attempt must have failed.
        if (!jsonMemberTrue(changed, "admitted")) {
            EXPECT_EQ(runs, 0) << "ran without admission";
            EXPECT_FALSE(outcome.done);
        }
        if (outcome.done)
            EXPECT_EQ(runs, 1);
    });
    // Here admission is genuine and only the closing reply is altered, so the action has run once
    // in each case. A bad reply can no longer undo it; it can only keep the command from being
    // reported as completed.
    driveBrokerOp(broker, "finish", [&] { dispatchOnce(); }, [&](const Json &changed, const BrokerOutcome &outcome) {
        EXPECT_EQ(runs, 1);
        if (outcome.done)
            EXPECT_TRUE(jsonMemberTrue(changed, "terminal") && aSignedRecord(changed.value("receipt", Json())))
                << "completed without its receipt";
    });
}

} // namespace
} // namespace brevanta::test
