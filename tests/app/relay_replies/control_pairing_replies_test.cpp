#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/trust/pairing_records.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/provisioned_broker.h"

#include <QDateTime>

#include <set>

namespace brevanta::test {
namespace {

// The members of a pairing's result the control checks before it adopts the computer's answer.
const std::set<std::string> checkedPairingResult{"/phase", "/packet/body", "/packet/mac"};

// A remote control ctl1 of net1 beside the computer dev1: it scanned the computer's invitation,
// sends its pair request through the relay and polls for the computer's answer, which the relay
// gives once the request came (the computer's response to that very request, put in the
// table's reply). Once paired, the relay lists the grants the owner restored for it.
class ControlPairingReplyTest : public RelayReplyTest
{
protected:
    ControlPairingReplyTest()
    {
        // The control's vault checks invitations and grants against the real time.
        clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.wallMs()));
        broker.serve();
        relay.guard([this](const QString &path, const RelayRequest &) -> std::optional<RelayReply> {
            if (path == QStringLiteral("/api/me"))
                return RelayReply::json({{"id", "ctl1"}, {"network_id", "net1"}, {"trusted", m_trusted}});
            if (path == QStringLiteral("/api/network/profile"))
                return RelayReply::json({{"directory_version", 2}});
            return std::nullopt;
        });
        rewriteReplies([this](const RelayReplyRow &row, const RelayRequest &request, QByteArray body) {
            return filledIn(row, request, std::move(body));
        });
        signInControl();
    }

    void TearDown() override
    {
        EXPECT_TRUE(disposeAndSettle(control));
        RelayReplyTest::TearDown();
    }

    void signInControl()
    {
        control.setStateForTest({.token = QStringLiteral("token-abcdefghijklmnopqrst"),
                                 .deviceId = QStringLiteral("ctl1"),
                                 .networkId = QStringLiteral("net1"),
                                 .signedIn = true,
                                 .trusted = m_trusted});
    }

    PeerSigner signer() { return PeerSigner(control.deviceVault(), clock); }
    Json state() { return runTask(control.deviceVault().state()); }
    std::int64_t now() const { return clock.wallMs() / 1000; }

    // A new invitation of a new computer scanned, with nothing of an earlier pairing left.
    void scanInvitation()
    {
        Json kept = state();
        for (const char *key : {"pair_pending", "pair_previous", "peer_grants"})
            kept.erase(key);
        runTask(control.deviceVault().save(kept));
        computer = InvitingComputer();
        m_requestPacket = Json();
        runTask(signer().acceptLink(computer.link(now() + 600)));
    }

    // The control paired with the computer under a grant of revision 2, trusted from then on.
    void pair()
    {
        PeerSigner pairing = signer();
        runTask(pairing.acceptLink(computer.link(now() + 600)));
        const Json request = runTask(pairing.request(QStringLiteral("ctl1"), computer.network));
        runTask(pairing.adopt(computer.answer(request, 2, now())));
        runTask(pairing.finishPending(computer.id));
        m_trusted = true;
        signInControl();
    }

    // The revision of the grant kept for the computer.
    std::int64_t storedRevision()
    {
        const Json entry = state().at("peer_grants").at(PeerSigner::grantKey(computer.network, computer.target).toStdString());
        return decodeRecordBody(entry.at("grant")).at("revision").get<std::int64_t>();
    }

    ProvisionedBroker broker;
    ControllerHarness controlHost{broker.profile("control"), clock};
    NetworkLink control{linkHostFor(controlHost), relay.baseUrl(), true, clock};
    InvitingComputer computer;

private:
    // The owner's re-signed response for this control, with a grant of `revision`.
    QByteArray restored(std::int64_t revision)
    {
        const QString key = runTask(control.deviceVault().publicKey());
        const Json grant = computer.grantBody(QStringLiteral("ctl1"), key, revision, now());
        return QByteArray::fromStdString(
            computer.packet(computer.responseBody(QStringLiteral("ctl1"), key, grant)).at("body").get<std::string>());
    }

    QByteArray filledIn(const RelayReplyRow &row, const RelayRequest &request, QByteArray body)
    {
        if (row.method == QStringLiteral("POST") && row.pattern == QStringLiteral("/api/security/pairings/*")) {
            const Json asked = Json::parse(request.body.toStdString(), nullptr, false);
            m_requestPacket = asked.is_object() ? asked.value("packet", Json()) : Json();
        }
        if (row.pattern.endsWith(QStringLiteral("/result"))) {
            // The relay knows of no request until the control sent one.
            if (m_requestPacket.is_null())
                return QByteArrayLiteral(R"({"phase":"missing"})");
            const Json answer = computer.answer(m_requestPacket, 1, now());
            body.replace("@response_body@", QByteArray::fromStdString(answer.at("body").get<std::string>()))
                .replace("@response_mac@", QByteArray::fromStdString(answer.at("mac").get<std::string>()));
        }
        if (body.contains("@restored_3@"))
            body.replace("@restored_3@", restored(3));
        if (body.contains("@restored_4@"))
            body.replace("@restored_4@", restored(4));
        return body;
    }

    Json m_requestPacket;
    bool m_trusted = false;
};

// The control's pairing: whatever the relay says of it, the screen shows a Russian text, and
// shows it paired only on the computer's own answer to this request.
TEST_F(ControlPairingReplyTest, ThePairingsResult)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/security/pairings/*/result");
    eachReply(row, [&](const ReplyVariant *variant) {
        scanInvitation();
        runTask(control.resumePairing());
        const PairingRuntime &pairing = control.pairing();
        EXPECT_TRUE(inRussian(pairing.message())) << "what the pairing shows in phase " << pairing.phase().toStdString();
        const bool paired = pairing.phase() == QStringLiteral("complete");
        EXPECT_TRUE(!paired || !changesAnyOf(variant, checkedPairingResult)) << "paired on a changed answer";
        EXPECT_TRUE(paired || variant) << "the valid answer pairs the control";
        // The next case starts from its own invitation.
        control.pairing().pause();
    });
}

// Whatever the relay answers to the pair request, the screen shows a Russian text, and the
// control is paired once the relay has the request.
TEST_F(ControlPairingReplyTest, ThePairRequest)
{
    eachReply(relayReplyRow("POST", "/api/security/pairings/*"), [&](const ReplyVariant *variant) {
        scanInvitation();
        runTask(control.resumePairing());
        const PairingRuntime &pairing = control.pairing();
        EXPECT_TRUE(inRussian(pairing.message())) << "what the pairing shows in phase " << pairing.phase().toStdString();
        EXPECT_TRUE(pairing.phase() == QStringLiteral("complete") || variant) << "the valid answer pairs the control";
        control.pairing().pause();
    });
}

// The grants the owner restored: one the control cannot read never stops the ones after it.
TEST_F(ControlPairingReplyTest, TheRestoredGrants)
{
    pair();
    const Json paired = state();
    eachReply(relayReplyRow("GET", "/api/security/restored-grants"), [&](const ReplyVariant *variant) {
        runTask(control.deviceVault().save(paired));
        signInControl();
        succeedsOrFailsInRussian([&] { runTask(control.refresh()); });
        const bool firstChanged = variant && variant->path.rfind("/items/0", 0) == 0 && oneReadableChange(*variant);
        if (!variant || firstChanged) {
            EXPECT_EQ(storedRevision(), 4) << "the grant after the changed one is taken";
        }
    });
}

} // namespace
} // namespace brevanta::test
