/*
 * Pairs a remote control and a second computer with an owner's computer, each computer being a
 * broker program with its own directory. Enrolment runs from an invitation link through a request
 * made from it to a pair response that carries a grant signed by the owner. The tests then use
 * what enrolment gave: commands until revocation, a desktop intent passed between computers, and
 * membership lists that the member accepts in one direction only. Policy revisions read by the
 * audit confirm that each enrolment or revocation was stored.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "security/admission.h"
#include "security/broker/intent.h"
#include "security/broker/power_membership.h"
#include "security/broker/unix_time.h"
#include "tests/security/broker/audit_of_copy.h"
#include "tests/security/broker/dispatch_client.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/pairing_broker.h"
#include "tests/support/broker_process.h"
#include "tests/support/serving_broker.h"
#include "tests/support/socket_client.h"

// The keystead program pairing remote controls and other computers over its socket, with
// two programs serving two broker directories.
namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::AllowedMember;
using test::Ask;
using test::CodeOf;
using test::PeerIdentity;

// The owner's computer: keystead serving "dev1", owner of "net1".
struct OwnerComputer : test::ServingBroker
{
    std::string ask(const std::string &line) const { return Ask(socket(), line); }

    // Enrols `peer` with its key through the pairing link; returns the pair response.
    PairPacket pair(const std::string &peer, const PeerIdentity &identity) const
    {
        // The link is turned back into an invitation, and the request packet is made from that
        // same invitation. Enrolment therefore depends on the peer having received this particular
        // link.
        const Invitation invitation =
            test::InvitationOfLink(AllowedMember<std::string>(ask(test::InviteLine("net1")), "link"));
        const PairPacket request = test::PacketOf(test::RequestFor(invitation, peer, identity.publicKey), invitation);
        return AllowedMember<PairPacket>(ask(test::EnrollLine(request)), "pair");
    }
};

// Another computer, "dev2", which holds "net1" in its policy and trusts "dev1" there, as a
// computer that joined the owner's network does; served by keystead of its own.
struct MemberComputer
{
    brevanta::test::TempDir temp;
    fs::path dir = temp / "security-v1";
    std::unique_ptr<test::BrokerProcess> broker;

    explicit MemberComputer(const std::string &ownerKey)
    {
        test::RunToEnd(KEYSTEAD_BINARY,
                       {"--provision", "--directory", dir.string(), "--device", "dev2", "--network", "home"});
        // The grant is written straight into policy.json and not requested over the socket, so it
        // has to be in place before the broker starts. It gives "dev1" a grant in "net1" next to
        // the member's own network, "home".
        test::JoinedComputers::addNetworkGrant(dir, "net1", ownerKey, "peer-dev1", "dev1");
        broker = std::make_unique<test::BrokerProcess>(dir);
        // A constructor cannot use the fatal assertions of GoogleTest, which return from the
        // function, so a failed start is thrown as an exception.
        if (!broker->waitUntilListening())
            throw std::runtime_error("the member broker did not start: " + broker->process().err());
    }
    ~MemberComputer()
    {
        // The broker is stopped and waited for here, before the members are destroyed, so the
        // temporary directory is not removed under a running process.
        broker->process().signal(SIGTERM);
        broker->process().wait(std::chrono::seconds(20));
    }

    std::string ask(const std::string &line) const { return Ask(broker->socket(), line); }
};

// The envelope a remote control makes for its intent: the owner-signed grant of its pair
// response and a command that it signs with its own key.
Envelope peerEnvelope(const Intent &intent, const JoinResponse &response, const PeerIdentity &identity)
{
    Grant grant;
    // The grant is opened with the owner's key to read its id and revision, which the command has
    // to repeat.
    openSigned(response.grant, response.ownerKey, grant);
    const std::string payload = Canonical(intent);
    // The command is valid from now for 45 seconds. One clock reading serves both ends, so the
    // window has exactly that length.
    const std::int64_t now = UnixSeconds();
    // The hash ties the command to this payload. It is taken over the same canonical text that the
    // envelope carries, so the two cannot differ.
    const Command command{1,         "command", intent.network, intent.id, intent.sender, intent.target,
                          grant.id,  grant.revision,            Actions().at(intent.action),
                          kWorkspaceResource, 0, now, now + 45, Hash(AsBytes(payload))};
    return {{response.grant, identity.sign(command)}, Encode(AsBytes(payload))};
}

std::uint64_t auditedRevision(const fs::path &dir, const fs::path &copy)
{
    // The audit runs on a copy while the broker keeps serving. Callers pass a different copy path
    // each time.
    const JsonValue::Object audit = test::AuditOfCopy(dir, copy);
    EXPECT_TRUE(audit.at("ready").asBool());
    return std::stoull(audit.at("policy_revision").numberText());
}

TEST(KeysteadPairing, APairedRemoteControlCommandsTheComputerUntilItIsRevoked)
{
    OwnerComputer owner;
    const PeerIdentity phone;
    const JoinResponse response = test::ResponseOf(owner.pair("phone", phone));
    // The owner key is asked of the broker and not taken from the response, so the signed grant is
    // checked against a key that the response did not supply.
    const std::string ownerKey = AllowedMember<std::string>(owner.ask(test::PeerLine("power.network.root", "net1")),
                                                            "owner_key");
    Grant grant;
    openSigned(response.grant, ownerKey, grant);
    EXPECT_EQ(grant.subjectKey, phone.publicKey);
    EXPECT_EQ(grant.target, "dev1");
    // Enrolment brings the policy to revision 2, and the revocation below brings it to 3.
    EXPECT_EQ(auditedRevision(owner.dir, owner.temp / "after-enrolment"), 2u);

    const Intent task = test::RunIntent("phone-task-1", "phone", "dev1", "net1");
    test::SocketClient client(owner.socket());
    const std::string finalLine = test::DispatchThrough(
        client, test::AdmittedLine("dispatch", task, peerEnvelope(task, response, phone)), test::FinishLine("dispatched"));
    const Receipt receipt = test::OpenedReceipt(test::ReceiptOf(finalLine), test::PolicyOf(owner.dir).deviceKey);
    EXPECT_EQ(receipt.id, "phone-task-1");
    EXPECT_EQ(receipt.outcome.state, "completed");

    ASSERT_EQ(CodeOf(owner.ask(test::PeerLine("peer.revoke", "net1", "phone"))), "allowed");
    EXPECT_EQ(auditedRevision(owner.dir, owner.temp / "after-revocation"), 3u);
    const Intent next = test::RunIntent("phone-task-2", "phone", "dev1", "net1");
    // The phone still holds its grant with the owner's signature and signs a new command with it.
    // The refusal comes from the computer's local policy, which is how revocation works without
    // getting the grant back.
    const std::string refused = owner.ask(test::AdmittedLine("dispatch", next, peerEnvelope(next, response, phone)));
    EXPECT_EQ(refused, "{\"admitted\":false,\"code\":\"local_grant_denied\"}\n");
}

// The owner's computer has enrolled the member computer with the member's device key.
struct TwoComputers
{
    OwnerComputer owner;
    // The order of these members matters, because they are initialised as declared: the member
    // needs the owner's key, and the identity below needs the credentials that the member's
    // constructor provisioned.
    MemberComputer member{test::PolicyOf(owner.dir).network("net1")->ownerKey};
    // Using the member's own device key means that the owner enrols the key with which the
    // member's broker signs.
    PeerIdentity memberDevice{test::CredentialsOf(member.dir).device};

    TwoComputers() { owner.pair("dev2", memberDevice); }

    Signed issue() const
    {
        // The owner's broker signs a membership list that reflects its network at the moment of
        // the call, so two calls around an enrolment give an older and a newer one.
        return AllowedMember<Signed>(owner.ask(test::PeerLine("power.network.members", "net1")), "signed");
    }
    std::string accept(const Signed &membership) const
    {
        return member.ask(test::SignedLine("power.network.accept", "net1", "", membership));
    }
};

TEST(KeysteadPairing, AComputerOpensTheDesktopIntentOfAnotherThatItEnrolled)
{
    TwoComputers c;
    // The member's broker signs as "dev2", and the owner's broker opens the result under that
    // name. The opened intent must match the original in canonical form.
    const DesktopIntent intent = test::IntentOf("dev2", "dev1", "file.list", UnixSeconds());
    const Signed signedIntent = AllowedMember<Signed>(c.member.ask(test::DesktopLine("desktop.prepare", intent)), "signed");
    const std::string opened = c.owner.ask(test::SignedLine("desktop.open", "net1", "dev2", signedIntent));
    EXPECT_EQ(Canonical(AllowedMember<DesktopIntent>(opened, "desktop")), Canonical(intent));

    // The same signed intent is refused when it is presented under a name that was never enrolled.
    EXPECT_EQ(CodeOf(c.owner.ask(test::SignedLine("desktop.open", "net1", "dev9", signedIntent))), "peer_not_enrolled");
}

TEST(KeysteadPairing, AMemberAcceptsTheOwnersMembershipAndRefusesAnOlderOne)
{
    TwoComputers c;
    const Signed older = c.issue();
    EXPECT_EQ(CodeOf(c.accept(older)), "allowed");
    // Once the list is accepted, the member can answer with the device key of "dev1".
    EXPECT_EQ(AllowedMember<std::string>(c.member.ask(test::PeerLine("power.peer", "net1", "dev1")), "public_key"),
              test::PolicyOf(c.owner.dir).deviceKey);

    // Enrolling a phone changes the owner's network, which makes the next list newer than the
    // first.
    c.owner.pair("phone", PeerIdentity());
    const Signed newer = c.issue();
    EXPECT_EQ(CodeOf(c.accept(newer)), "allowed");
    // This list was accepted a moment ago and its signature has not changed. It is refused because
    // a newer one has been accepted since, so a replayed list cannot bring back former members.
    EXPECT_EQ(CodeOf(c.accept(older)), "power_membership_rollback");
    // The two enrolments are "dev2" in the fixture and the phone here: revision 2, then 3.
    EXPECT_EQ(auditedRevision(c.owner.dir, c.owner.temp / "after-two-enrolments"), 3u);
}

} // namespace
} // namespace keystead
