/*
 * Checks how the owner of a network issues a signed list of its member devices, and how another
 * computer accepts that list and then uses it to judge power requests. Two in-process brokers
 * exchange request lines: the owner signs the list, the member stores it, and the member's
 * separate consent decides whether power intents are opened and power results sent. Tests either
 * take an issued list as it is, or open it, change it and sign it again with the owner's key, so
 * that a refusal comes from the content and not the signature. Others rewrite the policy,
 * credentials or stored state beneath a running or reopened broker. Most outcomes are compared by
 * the refusal code in the reply.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/power_membership.h"
#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/encoding.h"
#include "security/json_value.h"
#include "security/signed_record.h"
#include "security/signer.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/pairing_broker.h"

namespace keystead {
namespace {

using test::AllowedMember;
using test::CodeOf;
using test::IntentOf;
using test::PairingBroker;
using test::PeerIdentity;
using test::SignedLine;

// The owner's computer "dev1" of "net1", and "dev2", which the owner enrolled as a peer and
// which holds "net1" in its policy as a joined computer does, trusting "dev1".
struct PowerNetwork
{
    // The brokers are declared before the identities because members are initialised in
    // declaration order, and the identities read credentials that the brokers' constructors write.
    PairingBroker owner;
    // Its own network is "home"; "net1" is added to its policy in the constructor, so it knows
    // that network without owning it.
    PairingBroker member{"dev2", "home"};
    // Built from the device key that the member's broker holds, so the key the owner enrols is the
    // one the member finds for itself in the list.
    PeerIdentity memberIdentity{test::CredentialsOf(member.dir).device};
    // Two keys of the same computer with different uses: this one signs memberships, while
    // ownerDevice signs intents.
    PeerIdentity ownerKey{test::CredentialsOf(owner.dir).owner};
    PeerIdentity ownerDevice{test::CredentialsOf(owner.dir).device};

    PowerNetwork()
    {
        // The trust is set up on both sides: the member's policy gets "net1" with a grant for
        // "dev1", and the owner enrols "dev2". Without the second step the list would not name the
        // member.
        test::JoinedComputers::addNetworkGrant(member.dir, "net1", ownerKey.publicKey, "peer-dev1", "dev1");
        owner.pair("dev2", memberIdentity);
    }

    Signed issue() const
    {
        // A refused issue throws with the reply's text, so callers need no check of their own.
        return AllowedMember<Signed>(owner.ask(test::PeerLine("power.network.members", "net1")), "signed");
    }
    std::string accept(const Signed &membership) const
    {
        // The peer is left empty because this op is addressed by network alone.
        return member.ask(SignedLine("power.network.accept", "net1", "", membership));
    }
    std::string enable(const std::string &value) const
    {
        Wire request;
        request.op = "power.network.enable";
        request.network = "net1";
        request.value = value;
        return member.ask(test::RequestLine(request));
    }
    PowerMembershipRecord opened(const Signed &membership) const
    {
        PowerMembershipRecord record;
        // Opened with the owner's public key, so the tests work on a list that this key signed.
        openSigned(membership, ownerKey.publicKey, record);
        return record;
    }
    // The membership the owner would issue now, for the test to change and sign itself.
    PowerMembershipRecord fresh() const { return opened(issue()); }
};

std::vector<std::string> devicesOf(const PowerMembershipRecord &membership)
{
    std::vector<std::string> devices;
    // The members are dereferenced unchecked, so the record must hold a list.
    for (const PowerMember &member : *membership.members)
        devices.push_back(member.device);
    return devices;
}

TEST(PowerMembership, ListsTheOwnerAndItsEnrolledPeersInByteOrder)
{
    PowerNetwork n;
    const PeerIdentity upper, lapsing;
    n.owner.pair("Zed", upper);
    n.owner.pair("lapsing", lapsing);
    n.owner.pair("revoked", PeerIdentity());
    ASSERT_EQ(CodeOf(n.owner.ask(test::PeerLine("peer.revoke", "net1", "revoked"))), "allowed");
    // Read after the last pairing and revocation, since the whole file is written back below and a
    // grant added in between would be lost.
    LocalPolicy policy = test::PolicyOf(n.owner.dir);
    (*policy.networks)["net1"].grants->at("peer-lapsing").expires = n.owner.now() + 100;
    // A copy of a working grant whose subject no longer fits the name it is filed under. Neither
    // "odd-name" nor "oddball" may show up in the list.
    LocalGrant misnamed = policy.network("net1")->grants->at("peer-Zed");
    misnamed.subject = "oddball";
    (*policy.networks)["net1"].grants->emplace("odd-name", misnamed);
    // The broker keeps running; its next reply already reflects the rewritten file, as the
    // shortened expiry of "lapsing" shows.
    privateJSON(n.owner.dir / "policy.json", policy);

    const std::string reply = n.owner.ask(test::PeerLine("power.network.members", "net1"));
    EXPECT_EQ(AllowedMember<std::string>(reply, "owner_key"), n.ownerKey.publicKey);
    const PowerMembershipRecord membership = n.opened(AllowedMember<Signed>(reply, "signed"));
    EXPECT_EQ(membership.kind, "network-power-members");
    EXPECT_EQ(membership.issuer, "dev1");
    EXPECT_EQ(membership.revision, policy.revision);
    EXPECT_EQ(membership.issued, n.owner.now());
    // 604800 s is 7 days, the longest life a member accepts.
    EXPECT_EQ(membership.expires, n.owner.now() + 604800);
    // Capitals sort before small letters in byte order, so "Zed" leads. The revoked peer and the
    // misnamed grant are absent.
    EXPECT_EQ(devicesOf(membership), (std::vector<std::string>{"Zed", "dev1", "dev2", "lapsing"}));
    const auto &members = *membership.members;
    EXPECT_EQ(members[0].key, upper.publicKey);
    EXPECT_EQ(members[1].key, n.owner.server->Policy().deviceKey);
    // A member's expiry is at most that of the list: "dev2" gets the list's own, while "lapsing"
    // keeps its nearer one, 100 s from now.
    EXPECT_EQ(members[2].expires, membership.expires);
    EXPECT_EQ(members[3].expires, n.owner.now() + 100);
}

TEST(PowerMembership, HoldsAtMostSixtyFourMembers)
{
    PowerNetwork n;
    // Adds peer1 to peer62. With "dev1" and "dev2" that makes 62 + 2 = 64, the last size allowed;
    // peer63 would be the 65th.
    for (int peer = 1; peer < 63; ++peer)
        n.owner.pair("peer" + std::to_string(peer), PeerIdentity());
    EXPECT_EQ(n.fresh().members->size(), 64u);
    n.owner.pair("peer63", PeerIdentity());
    // The owner refuses to issue at all instead of cutting the list short.
    EXPECT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.network.members", "net1"))), "power_membership_limit");
}

TEST(PowerMembership, OnlyTheOwningComputerIssues)
{
    PowerNetwork n;
    // Knowing a network and owning it are told apart: the member holds "net1" but not its owner's
    // key, so it gets a root mismatch, whereas the unknown "net9" is denied as a network.
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.network.members", "net1"))),
              "power_membership_root_mismatch");
    EXPECT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.network.members", "net9"))), "network_denied");
    // The member can still name the owner's public key for the network, although it cannot sign
    // for it.
    EXPECT_EQ(AllowedMember<std::string>(n.member.ask(test::PeerLine("power.network.root", "net1")), "owner_key"),
              n.ownerKey.publicKey);
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.network.root", "net9"))), "network_denied");
}

TEST(PowerMembership, AMemberAcceptsOnlyNewerMemberships)
{
    PowerNetwork n;
    const Signed older = n.issue();
    EXPECT_EQ(CodeOf(n.accept(older)), "allowed");
    // Sending the same list again is allowed, so a repeated delivery does no harm.
    EXPECT_EQ(CodeOf(n.accept(older)), "allowed");

    // The owner's clock stands still, so the two lists share an issue time and the pairing has to
    // show in the revision.
    n.owner.pair("tablet", PeerIdentity());
    const Signed newer = n.issue();
    EXPECT_EQ(CodeOf(n.accept(newer)), "allowed");
    EXPECT_EQ(CodeOf(n.accept(older)), "power_membership_rollback");

    // Same revision and issue time as the stored list but different content: neither is newer, so
    // the change is refused. The expiry is lowered, not raised, to keep the record valid in
    // itself.
    PowerMembershipRecord twin = n.opened(newer);
    twin.members->back().expires -= 1;
    EXPECT_EQ(CodeOf(n.accept(n.ownerKey.sign(twin))), "power_membership_rollback");
    // The exact stored list still passes, so the refused twin has not replaced it.
    EXPECT_EQ(CodeOf(n.accept(newer)), "allowed");
}

struct BadMembership
{
    const char *name;
    // Runs on the opened record before it is signed, which keeps the signature valid for the
    // changed content.
    std::function<void(PowerMembershipRecord &)> change;
    const char *code;
};

TEST(PowerMembership, AMemberRefusesAMembershipThatDoesNotHold)
{
    // The expected codes fall into three groups: wrong header fields or times give "expired", a
    // badly formed list gives "invalid", and a list that does not vouch for this computer's key or
    // the issuer gives "local_key_missing". Members sort as "dev1", "dev2", so at(1) is the
    // computer under test. Adding 1 to expires makes a life of 604801 s, one second too long.
    const std::vector<BadMembership> cases{
        {"another network", [](PowerMembershipRecord &m) { m.network = "net2"; }, "power_membership_expired"},
        {"another kind", [](PowerMembershipRecord &m) { m.kind = "members"; }, "power_membership_expired"},
        {"version 2", [](PowerMembershipRecord &m) { m.version = 2; }, "power_membership_expired"},
        {"revision 0", [](PowerMembershipRecord &m) { m.revision = 0; }, "power_membership_expired"},
        // Well past the 5 s allowance: issue times are whole seconds and a slow run moves the clock on.
        {"issued a minute ahead",
         [](PowerMembershipRecord &m) {
             // Both times move together to keep the span at exactly 7 days, so only the issue time
             // is at fault.
             m.issued += 60;
             m.expires += 60;
         },
         "power_membership_expired"},
        {"valid for longer than 7 days", [](PowerMembershipRecord &m) { m.expires += 1; }, "power_membership_expired"},
        {"expired", [](PowerMembershipRecord &m) { m.expires = m.issued - 1; }, "power_membership_expired"},
        {"members out of order", [](PowerMembershipRecord &m) { std::swap(m.members->at(0), m.members->at(1)); },
         "power_membership_invalid"},
        {"a member twice", [](PowerMembershipRecord &m) { m.members->push_back(m.members->back()); },
         "power_membership_invalid"},
        {"a member outliving the list", [](PowerMembershipRecord &m) { m.members->at(0).expires += 1; },
         "power_membership_invalid"},
        {"this computer with another key",
         [](PowerMembershipRecord &m) { m.members->at(1).key = PeerIdentity().publicKey; },
         "power_membership_local_key_missing"},
        {"no issuer among the members", [](PowerMembershipRecord &m) { m.issuer = "dev0"; },
         "power_membership_local_key_missing"},
    };
    // One network serves all the cases because no list is accepted in this test, so none of them
    // can be refused as a rollback instead.
    PowerNetwork n;
    for (const BadMembership &bad : cases) {
        SCOPED_TRACE(bad.name);
        // Taken anew for each case so that changes do not add up.
        PowerMembershipRecord membership = n.fresh();
        bad.change(membership);
        EXPECT_EQ(CodeOf(n.accept(n.ownerKey.sign(membership))), bad.code);
    }
    // The content is good here and only the signing key is wrong.
    EXPECT_EQ(CodeOf(n.accept(PeerIdentity().sign(n.fresh()))), "power_membership_invalid");
    // Signed by the owner, but over 30000 bytes once spaces pad it.
    std::string padded = Canonical(n.fresh());
    // The spaces go right behind the opening brace, where JSON permits them, so the record keeps
    // its meaning and only its size grows.
    padded.insert(1, 30000, ' ');
    // PeerIdentity::sign takes a record and could not carry the padding, so the text itself is
    // signed through a signer.
    const PrivateKeySigner owner(n.ownerKey.key.privateKey().view());
    EXPECT_EQ(CodeOf(n.accept(signing::SignJson(owner, n.ownerKey.key.publicKey(), padded))),
              "power_membership_invalid");
    // A request without a signed list and one for an unknown network share the same code.
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.network.accept", "net1"))), "power_membership_missing");
    EXPECT_EQ(CodeOf(n.member.ask(SignedLine("power.network.accept", "net9", "", n.ownerKey.sign(n.fresh())))),
              "power_membership_missing")
        << "a network this computer does not know";
}

TEST(PowerMembership, ConsentDecidesWhoMaySendPowerIntentsToAMember)
{
    PowerNetwork n;
    ASSERT_EQ(CodeOf(n.accept(n.issue())), "allowed");
    const DesktopIntent probe = IntentOf("dev1", "dev2", "power.probe", n.owner.now());
    // The owner's broker signs the intent with its own device key. The same signed probe is sent
    // three times below, so the changed answers come from consent alone.
    const Signed signedProbe = AllowedMember<Signed>(n.owner.ask(test::DesktopLine("power.prepare", probe)), "signed");

    // The stored list names "dev1", yet that is not enough: the member has not consented.
    EXPECT_EQ(CodeOf(n.member.ask(SignedLine("power.open", "net1", "dev1", signedProbe))),
              "power_member_not_authorized");
    // Preparing an intent of its own needs no consent, as the member has not enabled anything yet.
    const DesktopIntent answer = IntentOf("dev2", "dev1", "power.inspect", n.member.now());
    EXPECT_EQ(CodeOf(n.member.ask(test::DesktopLine("power.prepare", answer))), "allowed");

    // Built by hand because enable() is tied to "net1".
    Wire elsewhere;
    elsewhere.op = "power.network.enable";
    elsewhere.network = "net9";
    elsewhere.value = "true";
    EXPECT_EQ(CodeOf(n.member.ask(test::RequestLine(elsewhere))), "network_denied");
    // Consent is matched literally: another spelling or "1" is refused, not read as true.
    EXPECT_EQ(CodeOf(n.enable("True")), "invalid_power_consent");
    EXPECT_EQ(CodeOf(n.enable("1")), "invalid_power_consent");
    EXPECT_EQ(CodeOf(n.enable("true")), "allowed");
    // The earlier refusal did not use up the probe, so it opens once consent is given.
    const std::string opened = n.member.ask(SignedLine("power.open", "net1", "dev1", signedProbe));
    EXPECT_EQ(Canonical(AllowedMember<DesktopIntent>(opened, "desktop")), Canonical(probe));
    // Signed by the consenting peer, but not its power intent for this computer in this network.
    const DesktopIntent unfit[] = {
        IntentOf("dev1", "dev2", "file.read", n.owner.now()),
        IntentOf("dev1", "dev2", "power.probe", n.owner.now(), "net2"),
        IntentOf("dev3", "dev2", "power.probe", n.owner.now()),
        IntentOf("dev1", "dev9", "power.probe", n.owner.now()),
    };
    // Signed directly with the owner's device key, since power.prepare would refuse some of these.
    // Each intent departs from a good one in one field: action, network, sender or target.
    for (const DesktopIntent &intent : unfit)
        EXPECT_EQ(CodeOf(n.member.ask(SignedLine("power.open", "net1", "dev1", n.ownerDevice.sign(intent)))),
                  "power_context_denied")
            << intent.action << " " << intent.network << " " << intent.sender << " " << intent.target;
    // The same foreign action is also stopped on the sending side, before a signature exists.
    const DesktopIntent file = unfit[0];
    EXPECT_EQ(CodeOf(n.owner.ask(test::DesktopLine("power.prepare", file))), "power_action_denied");
    // Only this computer's own intents: one in another's name is refused before it is signed.
    EXPECT_EQ(CodeOf(n.owner.ask(test::DesktopLine("power.prepare", answer))), "power_action_denied");
    EXPECT_EQ(CodeOf(n.owner.ask(test::RequestLine(test::OpRequest("power.prepare")))), "missing_power_intent");
    // Consent is still on here, so it is the absent signed intent that is refused, under the same
    // code as an unauthorised member.
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.open", "net1", "dev1"))), "power_member_not_authorized");

    // Withdrawing consent takes effect on the next request, even for an intent that was opened
    // before.
    EXPECT_EQ(CodeOf(n.enable("false")), "allowed");
    EXPECT_EQ(CodeOf(n.member.ask(SignedLine("power.open", "net1", "dev1", signedProbe))),
              "power_member_not_authorized");
}

TEST(PowerMembership, ARevokedGrantIsNotOverriddenByTheMembership)
{
    PowerNetwork n;
    ASSERT_EQ(CodeOf(n.accept(n.issue())), "allowed");
    // Looking up a peer's key works without consent, which this test never gives.
    EXPECT_EQ(AllowedMember<std::string>(n.member.ask(test::PeerLine("power.peer", "net1", "dev1")), "public_key"),
              n.owner.server->Policy().deviceKey);
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.peer", "net1", "dev9"))), "power_member_not_authorized");
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.peer", "net9", "dev1"))), "network_denied");

    // Only the member's local grant is switched off; the accepted list still names "dev1". The
    // local refusal must win.
    LocalPolicy policy = test::PolicyOf(n.member.dir);
    (*policy.networks)["net1"].grants->at("peer-dev1").enabled = false;
    privateJSON(n.member.dir / "policy.json", policy);
    EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.peer", "net1", "dev1"))), "power_member_revoked");
    // Nor is a grant outside its time.
    const std::int64_t now = n.member.now();
    // One window opens a second from now and the other closed a second ago, both just missing the
    // present.
    const std::pair<std::int64_t, std::int64_t> outside[] = {{now + 1, now + 100}, {now - 100, now - 1}};
    for (const auto &[notBefore, expires] : outside) {
        LocalGrant &grant = (*policy.networks)["net1"].grants->at("peer-dev1");
        // Enabled again, so that the time window is the only thing left to refuse.
        grant.enabled = true;
        grant.notBefore = notBefore;
        grant.expires = expires;
        privateJSON(n.member.dir / "policy.json", policy);
        EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.peer", "net1", "dev1"))), "power_member_revoked")
            << notBefore << ".." << expires;
    }

    // The owner trusts only the peers it enrolled itself.
    EXPECT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.peer", "net1", "dev7"))), "power_member_not_enrolled");
}

// The membership moved `seconds` in time, members with it, as if issued then.
PowerMembershipRecord issuedLater(PowerMembershipRecord membership, std::int64_t seconds)
{
    // The record is a copy, so the caller's stays unchanged. Members' expiries have to move along,
    // because moving the list back alone would leave a member outliving it and draw "invalid"
    // instead of a rollback. Negative seconds move it into the past.
    membership.issued += seconds;
    membership.expires += seconds;
    for (PowerMember &member : *membership.members)
        member.expires += seconds;
    return membership;
}

TEST(PowerMembership, ARollbackIsJudgedByRevisionFirstThenByIssueTime)
{
    PowerNetwork n;
    const PowerMembershipRecord first = n.fresh();
    ASSERT_EQ(CodeOf(n.accept(n.ownerKey.sign(first))), "allowed");

    // With the first list at revision r and time t, this one is (r+1, t-20) and passes on its
    // revision. Then (r+1, t-21) is a rollback and (r+1, t-19) passes, though still issued before
    // the first.
    PowerMembershipRecord higher = issuedLater(first, -20);
    ++higher.revision;
    EXPECT_EQ(CodeOf(n.accept(n.ownerKey.sign(higher))), "allowed") << "a higher revision issued earlier";
    EXPECT_EQ(CodeOf(n.accept(n.ownerKey.sign(issuedLater(higher, -1)))), "power_membership_rollback")
        << "the same revision issued earlier";
    EXPECT_EQ(CodeOf(n.accept(n.ownerKey.sign(issuedLater(higher, 1)))), "allowed")
        << "the same revision issued later";
}

// The owner's broker reopened on a clock that, once armed, rewrites policy.json the first
// time it is read: after the issue's first policy read, before its second.
TEST(PowerMembership, AnIssueRefusesAPolicyThatChangedWhileTheListWasMade)
{
    PowerNetwork n;
    // Shared because the clock's lambda is copied into the broker, and the test must arm and
    // inspect the same flag.
    const auto armed = std::make_shared<std::atomic<bool>>(false);
    const std::filesystem::path dir = n.owner.dir;
    const WallClock base = n.owner.shiftedClock();
    const WallClock changing{[armed, dir, base] {
                                 // exchange reads and clears the flag in one step, so arming it
                                 // once causes a single rewrite however often the clock is read.
                                 if (armed->exchange(false)) {
                                     LocalPolicy policy = test::PolicyOf(dir);
                                     // A raised revision is the only difference, so the check may
                                     // not depend on the grants having changed.
                                     ++policy.revision;
                                     privateJSON(dir / "policy.json", policy);
                                 }
                                 return base.now();
                             },
                             base.sleep};
    // Dropped first because a plain assignment would open the second broker on this directory
    // while the first still held it.
    n.owner.server.reset();
    n.owner.server = Server::Open(dir, kExchangeLimit, changing, test::IsolatedWake());
    // An unarmed issue passes, which shows that the replaced clock alone does not cause the
    // refusal below.
    ASSERT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.network.members", "net1"))), "allowed");

    armed->store(true);
    EXPECT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.network.members", "net1"))), "power_membership_changed");
    EXPECT_FALSE(armed->load()) << "the policy changed during the issue";
    // The refusal is not lasting: the next issue reads the new policy both times and succeeds.
    EXPECT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.network.members", "net1"))), "allowed");
}

TEST(PowerMembership, AnOwnerKeyThatDoesNotDecodeCannotIssue)
{
    PowerNetwork n;
    Credentials credentials = test::CredentialsOf(n.owner.dir);
    // One byte short of the 64 that a private key takes; the text decodes as such but yields no
    // key.
    credentials.owner = Encode(RandomBytes(63));
    privateJSON(n.owner.dir / "credentials.json", credentials);
    n.owner.server.reset();
    // Reopened so that the broker starts from the rewritten credentials.
    n.owner.server = Server::Open(n.owner.dir, kExchangeLimit, n.owner.shiftedClock(), test::IsolatedWake());
    EXPECT_EQ(CodeOf(n.owner.ask(test::PeerLine("power.network.members", "net1"))),
              "power_membership_issuer_unavailable");
}

TEST(PowerMembership, AStoredPowerStateThatDoesNotDecodeStopsTheStateOps)
{
    // Has to equal the name under which the broker keeps its power state; under another name the
    // planted text would go unnoticed and the ops would succeed.
    const std::string slot = "orvendal-device-v1-" + Hash(AsBytes("native-power-networks-v1")) + ".state";
    // Covers a null, the wrong container, a member of the wrong type and an unknown extra member,
    // so reading must be strict in both shape and names.
    for (const std::string stored : {"null", "[]", R"({"net1":{"enabled":"yes","issued":0,"revision":0}})",
                                     R"({"net1":{"enabled":true,"extra":1,"issued":0,"revision":0}})"}) {
        SCOPED_TRACE(stored);
        // A new pair of brokers for each text keeps one case's state out of the next.
        PowerNetwork n;
        // Issued by the owner, whose own state is untouched, so the refusals below come from the
        // member.
        const Signed membership = n.issue();
        n.member.server->WriteState(slot, stored);
        EXPECT_EQ(CodeOf(n.accept(membership)), "power_network_state_invalid");
        EXPECT_EQ(CodeOf(n.enable("true")), "power_network_state_invalid");
        // An op that only looks up a key stops as well, instead of treating unreadable state as
        // empty.
        EXPECT_EQ(CodeOf(n.member.ask(test::PeerLine("power.peer", "net1", "dev1"))), "power_network_state_invalid");
        EXPECT_EQ(n.member.server->ReadState(slot), stored) << "a refused op leaves the state as it was";
    }
}

JsonValue::Object resultFor(const std::string &sender, const std::string &target, std::int64_t now)
{
    // A well-formed result for an invented request: the hash is 64 letters, the length of a
    // SHA-256 in hex, and no matching request is ever sent in this test.
    return {{"version", JsonValue::number(1)},
            {"kind", "resource-result"},
            {"network", "net1"},
            {"sender", sender},
            {"target", target},
            {"id", "request-00000001"},
            {"request_sha256", std::string(64, 'a')},
            {"state", "completed"},
            {"result", JsonValue::Object{{"awake", true}}},
            {"error", ""},
            {"issued", JsonValue::number(static_cast<double>(now))}};
}

// The op is a parameter so that the same result can be sent as a power and as a desktop result.
std::string resultLine(const std::string &op, const JsonValue::Object &result)
{
    Wire request;
    request.op = op;
    request.resourceResult = result;
    return Canonical(request) + "\n";
}

// A power result may go to a device known only through the membership, and only with consent;
// a desktop result never.
TEST(PowerMembership, APowerResultGoesToAMembershipDeviceOnlyWithConsent)
{
    PowerNetwork n;
    ASSERT_EQ(CodeOf(n.accept(n.issue())), "allowed");
    const JsonValue::Object toOwner = resultFor("dev2", "dev1", n.member.now());
    // Accepting the list is not enough for sending results, unlike preparing an intent, which the
    // member may do without consent.
    EXPECT_EQ(CodeOf(n.member.ask(resultLine("power.result", toOwner))), "network_power_not_enabled");
    ASSERT_EQ(CodeOf(n.enable("true")), "allowed");
    EXPECT_EQ(CodeOf(n.member.ask(resultLine("power.result", toOwner))), "allowed");
    // Consent is on and the result is unchanged, so the op alone makes the difference: it needs a
    // key proven locally and does not fall back on the list.
    EXPECT_EQ(CodeOf(n.member.ask(resultLine("desktop.result", toOwner))), "peer_key_not_locally_proven");
}

} // namespace
} // namespace keystead
