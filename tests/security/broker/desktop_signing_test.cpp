/*
 * Drives a provisioned broker through request lines and checks when it signs, opens or refuses
 * desktop intents and results, and which public key it reports for a peer. PhoneBroker pairs one
 * peer, "phone", and the tests then edit policy.json or the invitations folder on disk and ask
 * again. They count on the broker taking those changes into account without being reopened. Peer
 * key tests plant a forged or altered invitation beside the genuine one: the reported key shows
 * which of the two was believed. The result tests change one valid resource result at a time and
 * compare refusal codes.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "security/admission.h"
#include "security/broker/peer_grants.h"
#include "security/broker/private_files.h"
#include "security/json_reader.h"
#include "security/strict.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/pairing_broker.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::AllowedMember;
using test::CodeOf;
using test::IntentOf;
using test::PairingBroker;
using test::PeerIdentity;

// A broker that has enrolled the remote control "phone".
struct PhoneBroker : PairingBroker
{
    PeerIdentity phone;
    // The key pair is a member and so exists before the body runs; tests sign with it as the
    // phone.
    PhoneBroker() { pair("phone", phone); }

    std::string prepare(const DesktopIntent &intent) const { return ask(test::DesktopLine("desktop.prepare", intent)); }
    std::string peerPublic(const std::string &peer) const { return ask(test::PeerLine("peer.public", "net1", peer)); }
    std::string deviceKey() const { return server->Policy().deviceKey; }

    // Rewrites the stored policy with a new validity window for the phone's grant. It needs the
    // phone to be enrolled in net1, as at() throws when the grant is missing.
    void setPhoneGrantWindow(std::int64_t notBefore, std::int64_t expires) const
    {
        LocalPolicy policy = test::PolicyOf(dir);
        // A reference into policy, so the two assignments below change what is written back.
        LocalGrant &grant = (*policy.networks)["net1"].grants->at("peer-phone");
        grant.notBefore = notBefore;
        grant.expires = expires;
        privateJSON(dir / "policy.json", policy);
    }
};

TEST(DesktopSigning, ANetworkWithoutGrantsEnrolsNoPeer)
{
    NetworkPolicy network;
    network.grants.emplace();
    (*network.grants)["peer-phone"] = LocalGrant{};
    // Shows first that the grant is found under the key "peer-phone", so the null result below
    // comes from the absent grants alone.
    ASSERT_NE(FindPeerGrant(network, "phone"), nullptr);
    // The optional is now empty, which must read as no peer enrolled and not be dereferenced.
    network.grants.reset();
    EXPECT_EQ(FindPeerGrant(network, "phone"), nullptr);
}

TEST(DesktopSigning, SignsTowardItselfOnlyTheWakeActionsThatConfigureIt)
{
    PhoneBroker b;
    // The device names itself as both sender and target, which is refused for an ordinary action
    // such as file.read.
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev1", "dev1", "file.read", b.now()))), "desktop_peer_denied");
    const DesktopIntent wake = IntentOf("dev1", "dev1", "power.signal", b.now());
    DesktopIntent opened;
    // Verifies the signature with the device's own key before parsing; the comparison then shows
    // that the broker signed the intent unchanged.
    openSigned(AllowedMember<Signed>(b.prepare(wake), "signed"), b.deviceKey(), opened);
    EXPECT_EQ(Canonical(opened), Canonical(wake));
}

TEST(DesktopSigning, SignsTowardAPeerOnlyWhileItsGrantIsInForce)
{
    PhoneBroker b;
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev1", "phone", "file.read", b.now()))), "allowed");
    // The sender must be this device: dev1 may not sign in the name of dev2.
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev2", "phone", "file.read", b.now()))), "desktop_peer_denied");
    // An intent stamped 60 seconds ago is refused under another code than a wrong peer.
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev1", "phone", "file.read", b.now() - 60))), "desktop_request_denied");
    EXPECT_EQ(CodeOf(b.ask(test::RequestLine(test::OpRequest("desktop.prepare")))), "missing_desktop_intent");

    // In its expiry second the grant still signs, while the peer's key is no longer given.
    b.setPhoneGrantWindow(b.now() - 5, b.now());
    // The two checks treat the end of the window differently. With expires equal to now, signing
    // still passes while peer.public refuses; one second later signing is refused too.
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev1", "phone", "file.read", b.now()))), "allowed");
    EXPECT_EQ(CodeOf(b.peerPublic("phone")), "peer_not_enrolled");
    b.setPhoneGrantWindow(b.now() - 5, b.now() - 1);
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev1", "phone", "file.read", b.now()))), "desktop_peer_denied");
}

TEST(DesktopSigning, ARevokedPeerGetsNeitherIntentsNorItsKey)
{
    PhoneBroker b;
    // Before the revocation the key is given, so the refusals below are due to the revocation.
    EXPECT_EQ(AllowedMember<std::string>(b.peerPublic("phone"), "public_key"), b.phone.publicKey);
    ASSERT_EQ(CodeOf(b.ask(test::PeerLine("peer.revoke", "net1", "phone"))), "allowed");
    EXPECT_EQ(CodeOf(b.prepare(IntentOf("dev1", "phone", "file.read", b.now()))), "desktop_peer_denied");
    EXPECT_EQ(CodeOf(b.peerPublic("phone")), "peer_not_enrolled");

    // Enrolled again with a new key: only the response of the grant's current revision counts.
    const PeerIdentity newPhone;
    b.pair("phone", newPhone);
    EXPECT_EQ(AllowedMember<std::string>(b.peerPublic("phone"), "public_key"), newPhone.publicKey);
}

TEST(DesktopSigning, WithoutStoredInvitationsThePeerKeyComesFromTheJoinRecords)
{
    PhoneBroker b;
    fs::remove_all(b.dir / "invitations");
    // The phone's grant is still in the policy, hence this code and not peer_not_enrolled: the
    // peer is known, but nothing stored proves its key.
    EXPECT_EQ(CodeOf(b.peerPublic("phone")), "peer_key_not_locally_proven");

    // An invitations folder reached through a link is not listed either.
    PhoneBroker linked;
    // The folder keeps its valid content behind the link. A broker that followed the link would
    // return the phone's key.
    fs::rename(linked.dir / "invitations", linked.temp / "moved");
    fs::create_directory_symlink(linked.temp / "moved", linked.dir / "invitations");
    EXPECT_EQ(CodeOf(linked.peerPublic("phone")), "peer_key_not_locally_proven");
}

TEST(DesktopSigning, AnInvitationsFolderOfMoreThan4096EntriesIsRefused)
{
    PhoneBroker b;
    const fs::path folder = b.dir / "invitations";
    // Counts what pairing already left there and fills up to exactly 4096. With one entry present,
    // this adds filler-1 to filler-4095; numbering from the count keeps the names distinct.
    for (auto entries = std::distance(fs::directory_iterator(folder), {}); entries < 4096; ++entries)
        std::ofstream(folder / ("filler-" + std::to_string(entries)));
    // At the limit the key is still found, and the empty filler files do not get in the way.
    EXPECT_EQ(AllowedMember<std::string>(b.peerPublic("phone"), "public_key"), b.phone.publicKey);

    // Entry 4097 crosses the limit, which then also stops the listing of network members.
    std::ofstream(folder / "filler-last");
    EXPECT_EQ(CodeOf(b.peerPublic("phone")), "enrollment_archive_too_large");
    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("power.network.members", "net1"))), "enrollment_archive_too_large");
}

// The stored invitation that answered the phone's pair request.
Invitation answeredInvitation(const fs::path &dir)
{
    // The iteration order is unspecified, so with two answered invitations either may be returned.
    // Callers must not depend on getting the genuine one while a planted file is present.
    for (const fs::directory_entry &entry : fs::directory_iterator(dir / "invitations")) {
        // Declared inside the loop so that a response read from one file cannot linger into the
        // next.
        Invitation invitation;
        readPrivate(entry.path(), invitation);
        if (invitation.response)
            return invitation;
    }
    throw std::runtime_error("no answered invitation");
}

// A copy of the phone's answered invitation, of `network`, whose response names `responseKey`
// under the phone's grant naming `grantKey`, signed with `signer`; written first in name order.
void plantInvitation(const PhoneBroker &b, const std::string &network, const std::string &responseKey,
                     const std::string &grantKey, const Ed25519Key &signer)
{
    Invitation invitation = answeredInvitation(b.dir);
    // The response is encoded JSON that itself holds the encoded, signed grant. Each layer has to
    // be decoded, changed and encoded again from the inside out.
    JsonValue response = ReadJson(AsText(Decode(invitation.response->body, -1)));
    JsonValue::Object &members = response.asObject();
    Grant grant;
    Strict(AsText(Decode(members.at("grant").asObject().at("body").asText(), -1)), grant);
    grant.subjectKey = grantKey;
    // The changed grant no longer fits its old signature, so it is signed anew. The choice of
    // signer decides whether it counts as the owner's.
    const Signed signed_ = Sign(grant, signer.privateKey().view());
    members["grant"] = JsonValue::Object{{"body", signed_.body}, {"signature", signed_.signature}};
    // Set apart from the grant's subjectKey, so that a case can make the two disagree.
    members["public_key"] = responseKey;
    invitation.network = network;
    invitation.response->body = Encode(AsBytes(Canonical(response)));
    // "!" sorts before letters and digits, so a search in name order meets this file ahead of the
    // genuine invitation. A planted file that proves a key therefore wins, and one that is skipped
    // leaves the phone's real key.
    privateJSON(b.dir / "invitations" / "!planted.json", invitation);
}

TEST(DesktopSigning, APeerKeyComesOnlyFromAnInvitationOfItsNetworkWhoseGrantTheOwnerSignedForThatKey)
{
    PhoneBroker b;
    // The owner's key is taken from the broker's stored credentials, so grants signed with it
    // verify; the thief has a fresh key of its own.
    const PeerIdentity owner(test::CredentialsOf(b.dir).owner), thief;
    const struct
    {
        const char *why;
        std::string network, responseKey, grantKey;
        // A reference, so owner and thief must outlive the table.
        const Ed25519Key &signer;
        // The key that peer.public must report: the thief's if the planted file is believed, the
        // phone's if it is skipped.
        std::string proven;
    } cases[] = {
        {"the owner's grant for the key", "net1", thief.publicKey, thief.publicKey, owner.key, thief.publicKey},
        {"a grant the owner did not sign", "net1", thief.publicKey, thief.publicKey, thief.key, b.phone.publicKey},
        {"the owner's grant for another key", "net1", thief.publicKey, b.phone.publicKey, owner.key,
         b.phone.publicKey},
        {"an invitation of another network", "net2", thief.publicKey, thief.publicKey, owner.key, b.phone.publicKey},
    };
    for (const auto &c : cases) {
        // The file planted for the previous case may serve as the template here. That does no
        // harm, since the network, both keys and the grant's signature are set anew each time.
        plantInvitation(b, c.network, c.responseKey, c.grantKey, c.signer);
        EXPECT_EQ(AllowedMember<std::string>(b.peerPublic("phone"), "public_key"), c.proven) << c.why;
    }
}

// The planted invitation after `change`, which may edit the invitation and its decoded response.
void changePlanted(const PhoneBroker &b, const std::function<void(Invitation &, JsonValue &)> &change)
{
    // Works on the file that plantInvitation wrote, so that must run first; the response is
    // dereferenced before the change is applied.
    const fs::path file = b.dir / "invitations" / "!planted.json";
    Invitation invitation;
    readPrivate(file, invitation);
    JsonValue response = ReadJson(AsText(Decode(invitation.response->body, -1)));
    change(invitation, response);
    // The change may have removed the response, and then there is nothing to encode.
    if (invitation.response)
        invitation.response->body = Encode(AsBytes(Canonical(response)));
    privateJSON(file, invitation);
}

TEST(DesktopSigning, AnInvitationThatDoesNotBindTheKeyToThePeerIsSkipped)
{
    PhoneBroker b;
    const PeerIdentity owner(test::CredentialsOf(b.dir).owner), thief;
    // Edits the grant inside the response and signs it again as the owner. The signature stays
    // valid, so a refusal can come only from the edited field.
    const auto grantOf = [&](JsonValue &response, const std::function<void(Grant &)> &change) {
        JsonValue::Object &members = response.asObject();
        Grant grant;
        Strict(AsText(Decode(members.at("grant").asObject().at("body").asText(), -1)), grant);
        change(grant);
        const Signed signed_ = Sign(grant, owner.key.privateKey().view());
        members["grant"] = JsonValue::Object{{"body", signed_.body}, {"signature", signed_.signature}};
    };
    // The first three cases keep the invitation well formed but bind it to another peer or
    // revision; the others drop a part or give it the wrong type. Even those must be passed over
    // without failing the request, because the phone's own invitation still proves its key.
    const struct
    {
        const char *why;
        std::function<void(Invitation &, JsonValue &)> change;
    } cases[] = {
        {"a response for another peer", [](Invitation &, JsonValue &r) { r.asObject()["peer"] = "tablet"; }},
        {"a grant for another peer",
         [&](Invitation &, JsonValue &r) { grantOf(r, [](Grant &grant) { grant.subject = "tablet"; }); }},
        {"a grant of another revision than the local one",
         [&](Invitation &, JsonValue &r) { grantOf(r, [](Grant &grant) { ++grant.revision; }); }},
        {"an invitation never answered", [](Invitation &i, JsonValue &) { i.response.reset(); }},
        {"a response that is no object", [](Invitation &, JsonValue &r) { r = JsonValue::Array{}; }},
        {"a response without its peer", [](Invitation &, JsonValue &r) { r.asObject().erase("peer"); }},
        {"a key that is no text",
         [](Invitation &, JsonValue &r) { r.asObject()["public_key"] = JsonValue::number(1); }},
        {"a response without a grant", [](Invitation &, JsonValue &r) { r.asObject().erase("grant"); }},
        {"a grant that is no object", [](Invitation &, JsonValue &r) { r.asObject()["grant"] = "grant"; }},
        {"a grant without its body", [](Invitation &, JsonValue &r) { r.asObject()["grant"].asObject().erase("body"); }},
        {"a grant without its signature",
         [](Invitation &, JsonValue &r) { r.asObject()["grant"].asObject().erase("signature"); }},
    };
    for (const auto &c : cases) {
        // Planted as it is, the invitation proves the thief's key: each change alone must undo that.
        plantInvitation(b, "net1", thief.publicKey, thief.publicKey, owner.key);
        changePlanted(b, c.change);
        // AllowedMember reads the key from an allowed reply, so this checks both that the request
        // succeeded and that the search went on to the genuine invitation.
        EXPECT_EQ(AllowedMember<std::string>(b.peerPublic("phone"), "public_key"), b.phone.publicKey) << c.why;
        // Gone before the next case, which would otherwise read it as the phone's answered invitation.
        fs::remove(b.dir / "invitations" / "!planted.json");
    }
}

TEST(DesktopSigning, OpensAnIntentThatAnEnrolledPeerAddressedToThisDevice)
{
    PhoneBroker b;
    // The direction is reversed from desktop.prepare: the phone is the sender and this device the
    // target.
    const DesktopIntent intent = IntentOf("phone", "dev1", "file.list", b.now());
    const std::string opened = b.ask(test::SignedLine("desktop.open", "net1", "phone", b.phone.sign(intent)));
    EXPECT_EQ(Canonical(AllowedMember<DesktopIntent>(opened, "desktop")), Canonical(intent));

    // Signed by the phone, but not its intent for this device in this network.
    const DesktopIntent unfit[] = {
        IntentOf("phone", "dev9", "file.list", b.now()),
        IntentOf("phone", "dev1", "file.list", b.now(), "net2"),
        IntentOf("tablet", "dev1", "file.list", b.now()),
    };
    // Each intent differs from the accepted one in a single field: target, network or sender.
    for (const DesktopIntent &other : unfit)
        EXPECT_EQ(CodeOf(b.ask(test::SignedLine("desktop.open", "net1", "phone", b.phone.sign(other)))),
                  "desktop_context_denied")
            << other.network << " " << other.sender << " " << other.target;
    // A valid intent under a stranger's signature gets the same code as one with the wrong
    // context.
    const PeerIdentity stranger;
    EXPECT_EQ(CodeOf(b.ask(test::SignedLine("desktop.open", "net1", "phone", stranger.sign(intent)))),
              "desktop_context_denied");
    // The peer named in the request is looked up by itself; tablet has no grant, although the
    // signature is the phone's.
    EXPECT_EQ(CodeOf(b.ask(test::SignedLine("desktop.open", "net1", "tablet", b.phone.sign(intent)))),
              "peer_not_enrolled");
    EXPECT_EQ(CodeOf(b.ask(test::PeerLine("desktop.open", "net1", "phone"))), "desktop_signature_required");
}

// A result of exactly the eleven members, from dev1 for the enrolled phone.
JsonValue::Object resultFor(const std::string &target, std::int64_t now)
{
    // The base that the cases vary. Its id is 16 characters long, one more than the refused id of
    // 15, and the hash stands at 64 characters, where 63 is refused.
    return {{"version", JsonValue::number(1)},
            {"kind", "resource-result"},
            {"network", "net1"},
            {"sender", "dev1"},
            {"target", target},
            {"id", "request-00000001"},
            {"request_sha256", std::string(64, 'a')},
            {"state", "completed"},
            {"result", JsonValue::Object{{"entries", JsonValue::Array{"a.txt", "b.txt"}}}},
            {"error", ""},
            {"issued", JsonValue::number(static_cast<double>(now))}};
}

// The operation is a parameter because the same result is sent under both desktop.result and
// power.result.
std::string resultLine(const std::string &op, const JsonValue::Object &result)
{
    Wire request;
    request.op = op;
    request.resourceResult = result;
    return Canonical(request) + "\n";
}

struct ResultCase
{
    const char *name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(JsonValue::Object &result);
    const char *code;
};

TEST(ResourceResult, ChecksTheResultBeforeSigningIt)
{
    // A result for the device itself is accepted only as a wake permission. The net9 case changes
    // the network both outside and inside, so the two agree and the refusal comes from the unknown
    // network and not from a mismatch.
    const std::vector<ResultCase> cases{
        {"a twelfth member", [](JsonValue::Object &r) { r["extra"] = "x"; }, "resource_result_context"},
        {"version as text", [](JsonValue::Object &r) { r["version"] = "1"; }, "resource_result_context"},
        {"another sender", [](JsonValue::Object &r) { r["sender"] = "dev9"; }, "resource_result_context"},
        {"another kind", [](JsonValue::Object &r) { r["kind"] = "result"; }, "resource_result_context"},
        {"state interrupted", [](JsonValue::Object &r) { r["state"] = "interrupted"; }, "resource_result_fields"},
        {"id of 15", [](JsonValue::Object &r) { r["id"] = std::string(15, 'i'); }, "resource_result_fields"},
        {"id of 101", [](JsonValue::Object &r) { r["id"] = std::string(101, 'i'); }, "resource_result_fields"},
        {"short hash", [](JsonValue::Object &r) { r["request_sha256"] = std::string(63, 'a'); },
         "resource_result_fields"},
        {"unknown peer", [](JsonValue::Object &r) { r["target"] = "tablet"; }, "peer_not_enrolled"},
        {"own result that is no wake permission", [](JsonValue::Object &r) { r["target"] = "dev1"; },
         "resource_result_context"},
        {"own wake permission of another network",
         [](JsonValue::Object &r) {
             r["target"] = "dev1";
             r["network"] = "net9";
             r["result"] = JsonValue::Object{{"kind", "wake-permission"}, {"target", "dev1"}, {"network", "net9"}};
         },
         "network_denied"},
        {"own wake permission",
         [](JsonValue::Object &r) {
             r["target"] = "dev1";
             r["result"] = JsonValue::Object{{"kind", "wake-permission"}, {"target", "dev1"}, {"network", "net1"}};
         },
         "allowed"},
    };
    PhoneBroker b;
    for (const ResultCase &each : cases) {
        SCOPED_TRACE(each.name);
        // Built afresh for each case, so that no change carries over into the next one.
        JsonValue::Object result = resultFor("phone", b.now());
        each.change(result);
        EXPECT_EQ(CodeOf(b.ask(resultLine("desktop.result", result))), each.code);
    }
}

TEST(ResourceResult, SignsTheSortedBodyTheSameEachTimeWithinTheSizeLimit)
{
    PhoneBroker b;
    JsonValue::Object result = resultFor("phone", b.now());
    const std::string first = b.ask(resultLine("desktop.result", result));
    // Identical replies mean that signing adds nothing that varies, such as a time. Ed25519 itself
    // gives the same signature for the same key and message.
    EXPECT_EQ(b.ask(resultLine("desktop.result", result)), first);
    EXPECT_EQ(b.ask(resultLine("power.result", result)), first);
    const Bytes body = signing::VerifiedBody(AllowedMember<Signed>(first, "signed"), b.deviceKey());
    EXPECT_EQ(AsText(body), Canonical(JsonValue(result)));
    // The ten characters are the opening brace, the quoted name, the colon and the quote of the
    // value. "error" sorts first among the members, although resultFor lists it near the end.
    EXPECT_EQ(AsText(body).substr(0, 10), "{\"error\":\"");

    // Measured while error is empty. Each added "e" takes one byte, so 12000 - size of them brings
    // the body to exactly 12000 bytes, which is still allowed.
    const std::size_t size = Canonical(JsonValue(result)).size();
    result["error"] = std::string(12000 - size, 'e');
    EXPECT_EQ(CodeOf(b.ask(resultLine("desktop.result", result))), "allowed");
    result["error"] = std::string(12001 - size, 'e');
    // As text the version would be refused with resource_result_context, so getting the size code
    // shows that the size is checked first. Its two quotes bring the body to 12003 bytes.
    result["version"] = "1";
    EXPECT_EQ(CodeOf(b.ask(resultLine("desktop.result", result))), "resource_result_size");

    const std::string nullMember = resultLine("desktop.result", resultFor("phone", b.now()));
    std::string withNull = nullMember;
    // Replaces the ten characters of the empty error member. The line is edited as text because
    // the null has to reach the broker's reader, which refuses it as invalid_schema instead of a
    // result code.
    withNull.replace(withNull.find("\"error\":\"\""), 10, "\"error\":null");
    EXPECT_EQ(CodeOf(b.ask(withNull)), "invalid_schema");
}

} // namespace
} // namespace keystead
