#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "security/admission.h"
#include "security/broker/private_files.h"
#include "security/time_window.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/pairing_broker.h"
#include "tests/support/files.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using brevanta::test::modeOf;
using brevanta::test::readText;
using brevanta::test::writeText;
using test::AllowedMember;
using test::CodeOf;
using test::PacketOf;
using test::PairingBroker;
using test::PeerIdentity;
using test::RequestFor;

const LocalGrant &peerGrant(const LocalPolicy &policy, const std::string &peer)
{
    return policy.network("net1")->grants->at("peer-" + peer);
}

TEST(Enrolment, InvitesAndEnrolsAPeerUnderAnOwnerSignedGrant)
{
    PairingBroker b;
    const PeerIdentity phone;
    const Invitation invitation = b.invite();
    EXPECT_EQ(invitation.id.size(), 32u);
    EXPECT_EQ(Decode(invitation.secret, 32).size(), 32u);
    EXPECT_EQ(invitation.target, "dev1");
    EXPECT_EQ(invitation.deviceKey, b.server->Policy().deviceKey);
    EXPECT_EQ(invitation.ownerKey, b.server->Policy().network("net1")->ownerKey);
    EXPECT_EQ(invitation.expires, b.now() + 600);
    EXPECT_TRUE(invitation.requestHash.empty() && !invitation.response && !invitation.newPolicy);
    EXPECT_EQ(modeOf(b.dir / "invitations" / (invitation.id + ".json")), 0600u);
    EXPECT_EQ(modeOf(b.dir / "invitations"), 0700u);

    const PairPacket packet = PacketOf(RequestFor(invitation, "phone", phone.publicKey), invitation);
    const PairPacket answer = AllowedMember<PairPacket>(b.enroll(packet), "pair");
    EXPECT_EQ(answer.mac, pairMAC(invitation.secret, answer.body));
    const JoinResponse response = test::ResponseOf(answer);
    EXPECT_EQ(response.kind, "pair-response");
    EXPECT_EQ(response.invitation, invitation.id);
    EXPECT_EQ(response.peer, "phone");
    EXPECT_EQ(response.publicKey, phone.publicKey);
    EXPECT_EQ(response.deviceKey, invitation.deviceKey);

    Grant grant;
    openSigned(response.grant, invitation.ownerKey, grant);
    EXPECT_EQ(grant.id, "peer-phone");
    EXPECT_EQ(grant.revision, 1u);
    EXPECT_EQ(grant.subjectKey, phone.publicKey);
    EXPECT_EQ(grant.target, "dev1");
    EXPECT_EQ(grant.resources, std::vector<std::string>{"ai-workspace"});
    EXPECT_EQ(grant.actions->size(), 9u);
    EXPECT_EQ(grant.notBefore, b.now() - 5);
    EXPECT_EQ(grant.expires, kSafeMaximum);

    const LocalPolicy policy = test::PolicyOf(b.dir);
    const LocalGrant &local = peerGrant(policy, "phone");
    EXPECT_TRUE(local.enabled);
    EXPECT_EQ(local.subject, "phone");
    EXPECT_EQ(local.actions, grant.actions);
    EXPECT_EQ(policy.revision, 2u);
    EXPECT_EQ(b.server->Policy().revision, 2u);
}

TEST(Enrolment, TheSameRequestAgainGetsTheSameResponseAlsoAfterExpiry)
{
    PairingBroker b;
    const PeerIdentity phone;
    const Invitation invitation = b.invite();
    const PairPacket packet = PacketOf(RequestFor(invitation, "phone", phone.publicKey), invitation);
    const std::string first = b.enroll(packet);
    EXPECT_EQ(b.enroll(packet), first);
    b.later(601);
    EXPECT_EQ(b.enroll(packet), first);
    EXPECT_EQ(test::PolicyOf(b.dir).revision, 2u);

    const PeerIdentity other;
    EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(invitation, "tablet", other.publicKey), invitation))),
              "invitation_already_used");
}

TEST(Enrolment, TheRepeatedRequestCompletesAnEnrolmentWhosePolicyWriteFailed)
{
    PairingBroker b;
    const PeerIdentity phone;
    const Invitation invitation = b.invite();
    const std::string before = readText(b.dir / "policy.json");
    writeText(b.dir / "policy.json.new", "left by a crash");
    const PairPacket packet = PacketOf(RequestFor(invitation, "phone", phone.publicKey), invitation);

    EXPECT_NE(CodeOf(b.enroll(packet)), "allowed");
    EXPECT_EQ(readText(b.dir / "policy.json"), before);
    fs::remove(b.dir / "policy.json.new");

    const PairPacket answer = AllowedMember<PairPacket>(b.enroll(packet), "pair");
    Invitation stored;
    readPrivate(b.dir / "invitations" / (invitation.id + ".json"), stored);
    EXPECT_EQ(Canonical(stored.response), Canonical(answer));
    EXPECT_EQ(readText(b.dir / "policy.json"), Canonical(*stored.newPolicy));
    EXPECT_EQ(b.server->Policy().revision, 2u);
}

TEST(Enrolment, ARepeatAfterALaterPolicyChangeNeedsReview)
{
    PairingBroker b;
    const PeerIdentity phone, tablet;
    const Invitation invitation = b.invite();
    const PairPacket packet = PacketOf(RequestFor(invitation, "phone", phone.publicKey), invitation);
    ASSERT_EQ(CodeOf(b.enroll(packet)), "allowed");
    b.pair("tablet", tablet);
    EXPECT_EQ(CodeOf(b.enroll(packet)), "pairing_policy_changed_requires_review");
}

struct BadRequest
{
    const char *name;
    std::function<PairPacket(const Invitation &, PairRequest)> packet;
    const char *code;
};

TEST(Enrolment, RefusesABadRequestAndWritesNothing)
{
    const PeerIdentity phone;
    const std::vector<BadRequest> cases{
        {"peer is the inviting computer",
         [](const Invitation &i, PairRequest r) {
             r.peer = "dev1";
             return PacketOf(r, i);
         },
         "pair_binding_denied"},
        {"another network",
         [](const Invitation &i, PairRequest r) {
             r.network = "net2";
             return PacketOf(r, i);
         },
         "pair_binding_denied"},
        {"mac with a trailing newline",
         [](const Invitation &i, PairRequest r) {
             PairPacket p = PacketOf(r, i);
             p.mac += "\n";
             return p;
         },
         "pair_mac_denied"},
        {"mac without its padding",
         [](const Invitation &i, PairRequest r) {
             PairPacket p = PacketOf(r, i);
             p.mac.pop_back();
             return p;
         },
         "pair_mac_denied"},
        {"mac of another secret",
         [](const Invitation &i, PairRequest r) {
             PairPacket p = PacketOf(r, i);
             p.mac = pairMAC(Encode(RandomBytes(32)), p.body);
             return p;
         },
         "pair_mac_denied"},
        {"invitation id of 31 characters",
         [](const Invitation &i, PairRequest r) {
             r.invitation.pop_back();
             return PacketOf(r, i);
         },
         "pair_request_invalid"},
        {"invitation id of 33 characters",
         [](const Invitation &i, PairRequest r) {
             r.invitation += "a";
             return PacketOf(r, i);
         },
         "pair_request_invalid"},
        {"another kind",
         [](const Invitation &i, PairRequest r) {
             r.kind = "pair-response";
             return PacketOf(r, i);
         },
         "pair_request_invalid"},
        {"body over 4096 bytes",
         [](const Invitation &i, PairRequest r) { return PacketOf(Canonical(r) + std::string(4096, ' '), i); },
         "pair_request_invalid"},
        {"invitation never issued",
         [](const Invitation &i, PairRequest r) {
             r.invitation = Hex(RandomBytes(16));
             return PacketOf(r, i);
         },
         "invitation_unavailable"},
        {"public key of 31 bytes",
         [](const Invitation &i, PairRequest r) {
             r.publicKey = Encode(RandomBytes(31));
             return PacketOf(r, i);
         },
         "invalid_encoding"},
        {"peer too long for a grant id",
         [](const Invitation &i, PairRequest r) {
             r.peer = std::string(96, 'p');
             return PacketOf(r, i);
         },
         "invalid_local_policy"},
    };
    for (const BadRequest &bad : cases) {
        SCOPED_TRACE(bad.name);
        PairingBroker b;
        const Invitation invitation = b.invite();
        const std::string policyBefore = readText(b.dir / "policy.json");
        const fs::path file = b.dir / "invitations" / (invitation.id + ".json");
        const std::string invitationBefore = readText(file);
        EXPECT_EQ(CodeOf(b.enroll(bad.packet(invitation, RequestFor(invitation, "phone", phone.publicKey)))),
                  bad.code);
        EXPECT_EQ(readText(b.dir / "policy.json"), policyBefore);
        EXPECT_EQ(readText(file), invitationBefore);
    }
}

TEST(Enrolment, AnExpiredOrLinkedInvitationIsRefused)
{
    PairingBroker b;
    const PeerIdentity phone;
    const Invitation expiring = b.invite();
    b.later(600);
    EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(expiring, "phone", phone.publicKey), expiring))),
              "invitation_expired");

    const Invitation linked = b.invite();
    const fs::path file = b.dir / "invitations" / (linked.id + ".json");
    fs::rename(file, b.dir / "elsewhere.json");
    fs::create_symlink(b.dir / "elsewhere.json", file);
    EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(linked, "phone", phone.publicKey), linked))),
              "invitation_unavailable");

    // An invitation file of its own in an invitations folder reached through a link.
    const Invitation inLinkedFolder = b.invite();
    fs::rename(b.dir / "invitations", b.temp / "moved");
    fs::create_directory_symlink(b.temp / "moved", b.dir / "invitations");
    EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(inLinkedFolder, "phone", phone.publicKey), inLinkedFolder))),
              "invitation_unavailable");
    // Nor is a new invitation's secret written there.
    const std::size_t before = std::distance(fs::directory_iterator(b.temp / "moved"), {});
    EXPECT_EQ(CodeOf(b.ask(test::InviteLine("net1"))), "invitations is not a private directory");
    EXPECT_EQ(std::distance(fs::directory_iterator(b.temp / "moved"), {}), before);
}

TEST(Enrolment, AnInvitationMadeUnderAnotherOwnerPolicyIsRefused)
{
    const std::vector<std::pair<const char *, std::function<void(LocalPolicy &)>>> cases{
        {"network owner key replaced",
         [](LocalPolicy &p) { (*p.networks)["net1"].ownerKey = PeerIdentity().publicKey; }},
        {"network removed",
         [](LocalPolicy &p) {
             (*p.networks)["net2"] = p.networks->at("net1");
             p.networks->erase("net1");
         }},
        {"device key replaced", [](LocalPolicy &p) { p.deviceKey = PeerIdentity().publicKey; }},
        {"device renamed", [](LocalPolicy &p) { p.device = "dev9"; }},
    };
    const PeerIdentity phone;
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        PairingBroker b;
        const Invitation invitation = b.invite();
        LocalPolicy policy = test::PolicyOf(b.dir);
        change(policy);
        privateJSON(b.dir / "policy.json", policy);
        const fs::path file = b.dir / "invitations" / (invitation.id + ".json");
        const std::string invitationBefore = readText(file);
        EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(invitation, "phone", phone.publicKey), invitation))),
                  "owner_policy_changed");
        EXPECT_EQ(readText(b.dir / "policy.json"), Canonical(policy));
        EXPECT_EQ(readText(file), invitationBefore);
    }
}

TEST(Enrolment, ANetworkHoldsAtMost128Grants)
{
    PairingBroker b;
    const Invitation invitation = b.invite();
    LocalPolicy policy = test::PolicyOf(b.dir);
    auto &grants = *(*policy.networks)["net1"].grants;
    for (int grant = 1; grants.size() < 128; ++grant)
        grants.emplace("grant-" + std::to_string(grant), grants.at("local-owner"));
    privateJSON(b.dir / "policy.json", policy);

    const PeerIdentity phone;
    EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(invitation, "phone", phone.publicKey), invitation))),
              "invalid_local_policy");
    EXPECT_EQ(readText(b.dir / "policy.json"), Canonical(policy));
}

TEST(Enrolment, ARevokedPeerReturnsOnlyThroughANewInvitationWithAHigherRevision)
{
    PairingBroker b;
    const PeerIdentity phone, newPhone;
    b.pair("phone", phone);
    const Invitation again = b.invite();
    EXPECT_EQ(CodeOf(b.enroll(PacketOf(RequestFor(again, "phone", newPhone.publicKey), again))),
              "peer_already_enrolled_requires_review");

    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("peer.revoke", "net1", "phone"))), "allowed");
    LocalPolicy policy = test::PolicyOf(b.dir);
    EXPECT_FALSE(peerGrant(policy, "phone").enabled);
    EXPECT_EQ(peerGrant(policy, "phone").revision, 2u);
    EXPECT_EQ(policy.revision, 3u);
    EXPECT_EQ(b.server->Policy().revision, 3u);

    const std::string revoked = readText(b.dir / "policy.json");
    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("peer.revoke", "net1", "phone"))), "allowed");
    EXPECT_EQ(readText(b.dir / "policy.json"), revoked);

    Grant grant;
    openSigned(test::ResponseOf(b.pair("phone", newPhone)).grant, policy.network("net1")->ownerKey, grant);
    EXPECT_EQ(grant.revision, 3u);
    EXPECT_EQ(grant.subjectKey, newPhone.publicKey);
    policy = test::PolicyOf(b.dir);
    EXPECT_TRUE(peerGrant(policy, "phone").enabled);
    EXPECT_EQ(peerGrant(policy, "phone").revision, 3u);
}

TEST(Enrolment, RefusesRevocationsAndInvitationsOutsideItsOwnNetworks)
{
    PairingBroker b;
    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("peer.revoke", "net1", "ghost"))), "peer_not_enrolled");
    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("peer.revoke", "net1", "bad peer"))), "invalid_peer");
    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("peer.revoke", "net9", "ghost"))), "network_denied");
    EXPECT_EQ(CodeOf(b.ask(test::InviteLine("net9"))), "network_denied");

    const std::string foreignOwner = Encode(Ed25519Key::FromSeed(RandomBytes(32)).publicKey());
    test::JoinedComputers::addNetworkGrant(b.dir, "net2", foreignOwner, "peer-desk", "desk");
    EXPECT_EQ(CodeOf(b.ask(test::InviteLine("net2"))), "native_owner_invite_required");
    EXPECT_EQ(CodeOf(b.ask(test::RequestLine(test::OpRequest("peer.enroll")))), "missing_pair_packet");
}

} // namespace
} // namespace keystead
