/*
 * Checks how a control's refresh takes re-signed grants from the relay into the vault of a real
 * broker. The fixture first pairs the control with a computer, which leaves a grant of revision 2
 * in the vault. A test then fills `restored`, runs a refresh and reads the stored revision back. A
 * higher revision replaces the stored one, an equal or lower one is ignored, and a grant for
 * another key ends the refresh.
 */
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/trust/pairing_records.h"
#include "app/trust/peer_signer.h"
#include "tests/app/network/link_fixture.h"
#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/provisioned_broker.h"

#include <QDateTime>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;
using test::thrownBy;

// A remote control "ctl1" of network "net1", paired with the computer "dev1" under a grant of
// revision 2, whose vault lives in a real broker. The relay double lists the control's
// restored grants from `restored`.
class RestoredGrantsTest : public ::testing::Test
{
protected:
    RestoredGrantsTest()
    {
        // Trust in the relay, the running broker and the routes come first, because signing in and
        // pairing below build on them.
        relay.authority().trustInThisProcess();
        broker.serve();
        serveAccount(true, 2);
        // Reads `restored` at the moment of the request, so a test can fill the list after the
        // fixture is built.
        relay.route("GET", "/api/security/restored-grants",
                    [this](const RelayRequest &) { return RelayReply::json({{"items", restored}}); });
        relay.route("GET", "/api/hosts/*/view",
                    [](const RelayRequest &) { return RelayReply::json({{"security_core_required", true}}); });
        relay.route("POST", "/api/commands", [](const RelayRequest &) { return RelayReply::json({{"accepted", true}}); });
        signIn(control);
        pair();
    }

    // Disposes the link and also requires that its pending work settles, so work left behind fails
    // the test.
    void TearDown() override { EXPECT_TRUE(test::disposeAndSettle(control)); }

    // Takes the link as a parameter so that the last test can give its extra links the same
    // identity.
    static void signIn(NetworkLink &link)
    {
        link.setStateForTest({
            .token = QStringLiteral("token-abcdefghijklmnopqrst"),
            .deviceId = QStringLiteral("ctl1"),
            .networkId = QStringLiteral("net1"),
            .signedIn = true,
            .trusted = true
        });
    }

    // The relay's view of this device and its network's profile.
    void serveAccount(bool trusted, int directoryVersion)
    {
        // The values are copied into the handlers, which are called long after this method has
        // returned. Calling it again replaces the answers, as the last test does for each case.
        relay.route("GET", "/api/me", [trusted](const RelayRequest &) {
            return RelayReply::json({{"id", "ctl1"}, {"network_id", "net1"}, {"trusted", trusted}});
        });
        relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
        relay.route("GET", "/api/network/profile", [directoryVersion](const RelayRequest &) {
            return RelayReply::json({{"directory_version", directoryVersion}});
        });
    }

    // Grants and links count in whole seconds while the clock counts in milliseconds: 1500 ms
    // becomes 1.
    std::int64_t now() const { return clock.wallMs() / 1000; }
    PeerSigner signer() { return PeerSigner(control.deviceVault(), clock); }
    QString key() { return runTask(control.deviceVault().publicKey()); }
    Json state() { return runTask(control.deviceVault().state()); }

    // The steps depend on each other: the link is accepted, valid for 600 s, then a request is
    // made from it, the computer's answer to that request is adopted with revision 2, and the
    // pending pairing is finished.
    void pair()
    {
        PeerSigner pairing = signer();
        runTask(pairing.acceptLink(computer.link(now() + 600)));
        const Json request = runTask(pairing.request(QStringLiteral("ctl1"), computer.network));
        runTask(pairing.adopt(computer.answer(request, 2, now())));
        runTask(pairing.finishPending(computer.id));
    }

    // The owner's re-signed response for this control with a grant of `revision` for `subjectKey`.
    Json restoredGrant(std::int64_t revision, const QString &subjectKey)
    {
        const QString peer = QStringLiteral("ctl1");
        // The grant takes `subjectKey` while the response around it uses the control's real key,
        // so a test can make the two disagree.
        const Json grant = computer.grantBody(peer, subjectKey, revision, now());
        // Only the body of the signed packet goes into the list.
        return Json{{"body", computer.packet(computer.responseBody(peer, key(), grant)).at("body")}};
    }
    Json restoredGrant(std::int64_t revision) { return restoredGrant(revision, key()); }

    // The revision of the grant stored for the computer.
    std::int64_t storedRevision()
    {
        // Grants are filed under a key made of network and target. A missing entry throws here
        // instead of giving a revision.
        const Json entry = state().at("peer_grants").at(PeerSigner::grantKey(computer.network, computer.target).toStdString());
        // The stored grant is an encoded record, so its body has to be decoded before the revision
        // can be read.
        return decodeRecordBody(entry.at("grant")).at("revision").get<std::int64_t>();
    }

    qsizetype asked(const QString &relayPath) const { return relay.requestsTo(relayPath).size(); }

    test::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    test::RelayDouble relay{clock};
    test::ProvisionedBroker broker;
    test::InvitingComputer computer;
    test::ControllerHarness controller{broker.profile("control"), clock};
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
    Json restored = Json::array();
};

TEST_F(RestoredGrantsTest, ARefreshAdoptsAHigherRevisionAndTheNextCommandCarriesIt)
{
    // Revision 3 is above the 2 left by the pairing, so it is adopted.
    restored = Json::array({restoredGrant(3)});

    runTask(control.refresh());

    EXPECT_EQ(asked("/api/security/restored-grants"), 1);
    EXPECT_EQ(storedRevision(), 3);
    runTask(control.call(QStringLiteral("/api/commands"), JsonObject{{"host_id", "dev1"}, {"text", "Собери отчёт"}}));
    ASSERT_EQ(asked("/api/commands"), 1);
    const Json sent = relay.requestsTo("/api/commands").last().json();
    // The envelope is JSON text inside a string member, hence the second parse.
    const Json envelope = Json::parse(sent.at("security").get<std::string>());
    EXPECT_EQ(decodeRecordBody(envelope.at("request").at("grant")).at("revision"), 3);
    // The command names the revision as well as carrying the grant, and both must be 3.
    EXPECT_EQ(decodeRecordBody(envelope.at("request").at("command")).at("grant_revision"), 3);
}

TEST_F(RestoredGrantsTest, AnEqualOrOlderRevisionChangesNothing)
{
    // The whole vault state is kept, so even a rewrite with an equal revision would be noticed.
    const Json paired = state();
    restored = Json::array({restoredGrant(2), restoredGrant(1)});

    runTask(control.refresh());

    // The list was requested, so the state is unchanged because the revisions 2 and 1 were turned
    // down and not because nobody asked.
    EXPECT_EQ(asked("/api/security/restored-grants"), 1);
    EXPECT_EQ(state(), paired);
    EXPECT_EQ(control.networkProfile(), (JsonObject{{"directory_version", 2}}));
}

TEST_F(RestoredGrantsTest, AGrantBoundToAnotherKeyEndsTheRefreshBeforeTheItemsAfterIt)
{
    // A well-formed key from a random seed, so the grant fails on its binding and not on its
    // format.
    const QString otherKey = base64Encode(ed25519PublicKey(randomBytes(32)));
    // The acceptable revision 4 comes second on purpose: going on after the bad item would leave 4
    // in the vault, and adopting the bad one would leave 3.
    restored = Json::array({restoredGrant(3, otherKey), restoredGrant(4)});

    EXPECT_EQ(thrownBy(control.refresh()).message, QStringLiteral("Неверная привязка восстановленного разрешения"));

    EXPECT_EQ(storedRevision(), 2);
}

// A response whose members cannot be read is skipped like an element without a body, and the
// grants after it are still taken.
TEST_F(RestoredGrantsTest, AResponseThatCannotBeReadIsSkippedAndTheGrantsAfterItTaken)
{
    const QString peer = QStringLiteral("ctl1");
    Json unreadable = computer.responseBody(peer, key(), computer.grantBody(peer, key(), 3, now()));
    // A number where a string belongs. The packet is made after this change, so the body decodes
    // and the failure lies in reading its members.
    unreadable["network"] = 5;
    restored = Json::array({Json{{"body", computer.packet(unreadable).at("body")}}, restoredGrant(4)});

    runTask(control.refresh());

    EXPECT_EQ(storedRevision(), 4);
}

// The two kinds of absence differ. A 404 for the list empties the profile although the profile
// route answers, while an answer without `items` counts as no grants and keeps the profile.
TEST_F(RestoredGrantsTest, AMissingListLeavesAnEmptyProfileAndNoList)
{
    relay.route("GET", "/api/security/restored-grants", [](const RelayRequest &) { return RelayReply::notFound(); });
    runTask(control.refresh());
    EXPECT_EQ(control.networkProfile(), JsonObject());

    relay.route("GET", "/api/security/restored-grants", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    runTask(control.refresh());
    EXPECT_EQ(control.networkProfile(), (JsonObject{{"directory_version", 2}}));
    EXPECT_EQ(storedRevision(), 2);
}

// Each row breaks one of the three conditions, control link, trust and directory version 2, and
// meets the other two.
TEST_F(RestoredGrantsTest, OnlyATrustedControlOfADirectoryOfVersionTwoAsks)
{
    restored = Json::array({restoredGrant(3)});
    const struct
    {
        const char *name;
        bool controlOnly;
        bool trusted;
        int directoryVersion;
    } cases[] = {
        {"directory version 1", true, true, 1},
        {"untrusted control", true, false, 2},
        {"computer", false, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serveAccount(c.trusted, c.directoryVersion);
        // Every case gets its own link, since the kind of link is fixed at construction.
        NetworkLink link(linkHostFor(controller), relay.baseUrl(), c.controlOnly, clock);
        signIn(link);

        runTask(link.refresh());

        // Trust and profile prove that the refresh ran through, so the missing request is due to
        // the broken condition.
        EXPECT_EQ(link.trusted(), c.trusted);
        EXPECT_EQ(link.networkProfile(), (JsonObject{{"directory_version", c.directoryVersion}}));
        EXPECT_TRUE(test::disposeAndSettle(link));
    }
    // Checked after the loop over all cases together; the fixture's own control does not refresh
    // in this test.
    EXPECT_EQ(asked("/api/security/restored-grants"), 0);
    EXPECT_EQ(storedRevision(), 2);
}

} // namespace
} // namespace brevanta
