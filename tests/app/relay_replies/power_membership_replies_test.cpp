#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/base64.h"
#include "app/common/ed25519.h"
#include "app/trust/network_power_trust.h"
#include "tests/support/app/paired_devices.h"

namespace brevanta::test {
namespace {

// The remote control ctl1 paired with the owner computer dev1 of net1, reading the network's power
// membership from the relay. The relay's copy names the owner's key, the control's key and dev1's
// by placeholders, and its times are now and a day from now; a body given as an object is signed
// with the owner's key while the signature is the placeholder, so that a change in the body is
// still one the owner signed.
class PowerMembershipReplyTest : public RelayReplyTest
{
protected:
    PowerMembershipReplyTest()
    {
        // The owner's broker times its invitation by the real clock.
        clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.wallMs()));
        control.pairWith(owner);
        rewriteReplies([this](const RelayReplyRow &row, const RelayRequest &, QByteArray body) {
            if (row.pattern != "/api/power-membership/*")
                return body;
            const std::int64_t now = clock.wallMs() / 1000;
            body.replace("@owner@", owner.ownerKey().toUtf8())
                .replace("@control@", controlKey.toUtf8())
                .replace("@dev1@", owner.deviceKey().toUtf8())
                .replace("1700086400", QByteArray::number(now + 86400))
                .replace("1700000000", QByteArray::number(now));
            Json packet = Json::parse(body.toStdString(), nullptr, false);
            Json *record = packet.is_object() && packet.contains("signed") ? &packet["signed"] : nullptr;
            if (!record || !record->is_object() || !record->contains("body") || !record->at("body").is_object())
                return body;
            const QByteArray bytes = QByteArray::fromStdString(goJson(record->at("body")));
            (*record)["body"] = base64Encode(bytes).toStdString();
            if (record->value("signature", Json()) == "@signed@")
                (*record)["signature"] = base64Encode(ed25519Sign(owner.ownerSeed(), bytes)).toStdString();
            return QByteArray::fromStdString(packet.dump());
        });
    }

    // The control as it was before it took any membership.
    void forgetMembership()
    {
        Json state = runTask(control.link.deviceVault().state());
        state.erase("power_membership_net1");
        runTask(control.link.deviceVault().save(state));
    }

    Computer owner{relay, clock, "dev1"};
    Control control{relay, clock, QStringLiteral("ctl1")};
    const QString controlKey = control.key();
};

// The membership the control takes from the relay: taken whole, so that it names dev1's key, or
// refused in Russian with nothing kept; the owner's valid copy is taken after every refused one.
TEST_F(PowerMembershipReplyTest, TheMembershipTheControlReads)
{
    eachReply(relayReplyRow("GET", "/api/power-membership/*"), [&](const ReplyVariant *variant) {
        forgetMembership();
        const bool taken = succeedsOrFailsInRussian([&] { runTask(control.trust.refresh(true)); });
        EXPECT_EQ(control.storedRecord().is_object(), taken) << "a refused membership was kept";
        if (taken) {
            EXPECT_TRUE(control.trust.ready());
            EXPECT_EQ(runTask(control.trust.peerKey(QStringLiteral("dev1"))), owner.deviceKey());
        }
        if (!variant) {
            EXPECT_TRUE(taken);
        }
    });
}

} // namespace
} // namespace brevanta::test
