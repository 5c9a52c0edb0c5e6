#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/join_records.h"
#include "security/broker/pair_mac.h"
#include "security/broker/unix_time.h"
#include "tests/security/broker/broker_fixture.h"
#include "tests/security/broker/dispatch_client.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/pairing_client.h"
#include "tests/support/code_of.h"
#include "tests/support/files.h"

namespace keystead {
namespace {

namespace fs = std::filesystem;
using test::BrokerFixture;
using test::CodeOf;
using test::Exchange;
using test::JoinedComputers;
using test::PolicyOf;
using test::PrepareLine;
using test::RefusalLine;

Command commandOf(const Envelope &envelope)
{
    Command command;
    Strict(AsText(Decode(envelope.request.command.body, -1)), command);
    return command;
}

// Changes the policy of a broker directory that no broker has opened yet.
void changePolicy(const fs::path &dir, const std::function<void(LocalPolicy &)> &change)
{
    LocalPolicy policy = PolicyOf(dir);
    change(policy);
    privateJSON(dir / "policy.json", policy);
}

LocalGrant &localOwner(LocalPolicy &policy)
{
    return (*(*policy.networks)["net1"].grants)[kLocalOwnerGrant];
}

TEST(Prepare, SignsALocalCommandThatItsOwnAdmissionAccepts)
{
    BrokerFixture f;
    const auto server = f.open();
    const Intent intent = test::RunIntent("cmd-1", "dev1", "dev1", "net1");
    const std::string reply = Exchange(server, PrepareLine(intent));
    EXPECT_EQ(ReadJson(reply).asObject().size(), 2u);
    const Envelope envelope = test::EnvelopeOf(reply);

    const Bytes payload = Decode(envelope.payload, -1);
    EXPECT_EQ(AsText(payload), Canonical(intent));
    const Command command = commandOf(envelope);
    EXPECT_EQ(command.expires, command.issued + 45);
    EXPECT_EQ(command.payloadHash, Hash(payload));
    EXPECT_EQ(command.grantId, "local-owner");
    EXPECT_EQ(command.action, "agent.turn.start");
    EXPECT_EQ(command.resource, "ai-workspace");
    EXPECT_EQ(command.subject, "dev1");

    Grant grant;
    openSigned(envelope.request.grant, server->Policy().network("net1")->ownerKey, grant);
    EXPECT_EQ(grant.subjectKey, server->Policy().deviceKey);
    EXPECT_NO_THROW(Verify(envelope.request, server->Policy(), payload, command.issued));

    Intent stop = intent;
    stop.type = stop.action = "stop";
    EXPECT_EQ(commandOf(server->Prepare(stop)).action, "agent.turn.stop");
}

TEST(Prepare, RefusesALocalIntentThatItsOwnAdmissionWouldRefuse)
{
    const Intent intent = test::RunIntent("cmd-1", "dev1", "dev1", "net1");
    const auto with = [&](const std::function<void(Intent &)> &change) {
        Intent changed = intent;
        change(changed);
        return changed;
    };
    BrokerFixture f;
    const auto server = f.open();
    const struct
    {
        Intent intent;
        const char *code;
    } cases[] = {
        {with([](Intent &i) { i.sender = "phone"; }), "local_sender_only"},
        {with([](Intent &i) { i.action = "stop"; }), "local_sender_only"},
        {with([](Intent &i) { i.text = std::string(40001, 'x'); }), "local_sender_only"},
        {with([](Intent &i) { i.network = "elsewhere"; }), "network_denied"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Exchange(server, PrepareLine(c.intent)), RefusalLine(c.code)) << c.code;
    EXPECT_EQ(Exchange(server, "{\"op\":\"prepare\"}\n"), RefusalLine("missing_intent"));

    const struct
    {
        std::function<void(LocalPolicy &)> change;
        const char *code;
    } policies[] = {
        {[](LocalPolicy &p) { (*p.networks)["net1"].grants->erase(kLocalOwnerGrant); }, "grant_denied"},
        {[](LocalPolicy &p) { localOwner(p).enabled = false; }, "local_grant_denied"},
        {[](LocalPolicy &p) {
             localOwner(p).notBefore = UnixSeconds() - 100;
             localOwner(p).expires = UnixSeconds() - 1;
         },
         "grant_denied"},
    };
    for (const auto &c : policies) {
        BrokerFixture other;
        changePolicy(other.dir, c.change);
        EXPECT_EQ(Exchange(other.open(), PrepareLine(intent)), RefusalLine(c.code)) << c.code;
    }
}

TEST(Prepare, SignsTheLocalGrantAnewOnceThePolicyChangesIt)
{
    BrokerFixture f;
    const auto server = f.open();
    server->Prepare(test::RunIntent("cmd-1", "dev1", "dev1", "net1"));
    LocalPolicy policy = server->Policy();
    policy.revision += 1;
    localOwner(policy).revision = 2;
    localOwner(policy).actions = std::vector<std::string>{"agent.turn.start"};
    server->savePolicy(policy);

    const Envelope envelope = server->Prepare(test::RunIntent("cmd-2", "dev1", "dev1", "net1"));
    Grant grant;
    openSigned(envelope.request.grant, policy.network("net1")->ownerKey, grant);
    EXPECT_EQ(grant.revision, 2u);
    EXPECT_EQ(grant.actions, localOwner(policy).actions);
}

// Laptop's server, and the intent of a task it sends to desk.
struct JoinedLaptop : JoinedComputers
{
    Intent intent = test::RunIntent("cmd-7", "laptop", "desk", "office");

    std::string prepared() const { return Exchange(Server::Open(laptop), PrepareLine(intent)); }

    JoinResponse response(const JoinState &state) const
    {
        JoinResponse opened;
        Strict(AsText(Decode(state.response->body, -1)), opened);
        return opened;
    }
};

TEST(PrepareJoined, SignsUnderTheGrantThatEnrolledThisComputer)
{
    JoinedLaptop j;
    const Envelope envelope = test::EnvelopeOf(j.prepared());
    EXPECT_EQ(envelope.request.grant, j.response(j.record).grant);

    const Command command = commandOf(envelope);
    EXPECT_EQ(command.grantId, "peer-laptop");
    EXPECT_EQ(command.expires, command.issued + 45);
    EXPECT_EQ(command.target, "desk");
    // Desk admits it; laptop's own policy has no say.
    const Bytes payload = Decode(envelope.payload, -1);
    EXPECT_NO_THROW(Verify(envelope.request, PolicyOf(j.desk), payload, command.issued));
    EXPECT_EQ(Server::Open(j.laptop)->joinedPeerPublic("office", "desk"), PolicyOf(j.desk).deviceKey);
}

TEST(PrepareJoined, ConsultsThePendingRecordFirst)
{
    JoinedLaptop j;
    const JoinState pending = j.joinRecord({"agent.turn.start"});
    j.writeRecord(kPendingJoinFile, pending);
    EXPECT_EQ(test::EnvelopeOf(j.prepared()).request.grant, j.response(pending).grant);
}

TEST(PrepareJoined, RefusesATargetThatNoJoinRecordProves)
{
    const fs::path joined = joinedFile("office", "desk");
    const auto writeChanged = [&](JoinedLaptop &j, const std::function<void(JoinState &)> &change) {
        JoinState state = j.record;
        change(state);
        fs::remove(j.laptop / kJoinDirectory / joined);
        j.writeRecord(joined, state);
    };
    const struct
    {
        std::function<void(JoinedLaptop &)> arrange;
        const char *code;
    } cases[] = {
        {[&](JoinedLaptop &j) { fs::remove(j.laptop / kJoinDirectory / joined); }, "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) { writeChanged(j, [](JoinState &s) { s.adopted = false; }); },
         "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) { writeChanged(j, [](JoinState &s) { s.response->mac = s.invitation.secret; }); },
         "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) { writeChanged(j, [](JoinState &s) { s.baseHash = std::string(262144, 'a'); }); },
         "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) { ::chmod((j.laptop / kJoinDirectory / joined).c_str(), 0644); },
         "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) {
             fs::rename(j.laptop / kJoinDirectory / joined, j.temp / "record.json");
             fs::create_symlink(j.temp / "record.json", j.laptop / kJoinDirectory / joined);
         },
         "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) {
             // The network's owner in laptop's policy is not the one who signed the grant.
             changePolicy(j.laptop, [](LocalPolicy &p) {
                 (*p.networks)["office"].ownerKey = p.networks->at("home").ownerKey;
             });
         },
         "peer_key_not_locally_proven"},
        {[&](JoinedLaptop &j) { changePolicy(j.laptop, [](LocalPolicy &p) {
             (*(*p.networks)["office"].grants)["peer-desk"].enabled = false;
         }); },
         "joined_peer_denied"},
        {[&](JoinedLaptop &j) { j.intent.sender = "phone"; }, "joined_sender_denied"},
        {[&](JoinedLaptop &j) { changePolicy(j.laptop, [](LocalPolicy &p) {
             (*p.networks)["office"].grants->erase("peer-desk");
         }); },
         "joined_peer_denied"},
        {[&](JoinedLaptop &j) { changePolicy(j.laptop, [](LocalPolicy &p) { (*p.networks)["office"].grants.reset(); }); },
         "joined_peer_denied"},
        {[&](JoinedLaptop &j) { j.intent.network = "elsewhere"; }, "joined_peer_denied"},
        {[&](JoinedLaptop &j) { j.intent.action = "stop"; }, "joined_sender_denied"},
        {[&](JoinedLaptop &j) { writeChanged(j, [&](JoinState &s) { s = j.joinRecord({"agent.turn.stop"}); }); },
         "joined_action_denied"},
        {[&](JoinedLaptop &j) { ::chmod((j.laptop / kJoinDirectory).c_str(), 0750); },
         "private_join_directory_required"},
        {[&](JoinedLaptop &j) {
             fs::remove_all(j.laptop / kJoinDirectory);
             brevanta::test::writeText(j.laptop / kJoinDirectory, "{}");
             ::chmod((j.laptop / kJoinDirectory).c_str(), 0600);
         },
         "private_join_directory_required"},
    };
    for (const auto &c : cases) {
        JoinedLaptop j;
        c.arrange(j);
        EXPECT_EQ(j.prepared(), RefusalLine(c.code)) << c.code;
    }

    // The broker directory moved away after the start, a link left in its place.
    JoinedLaptop moved;
    const auto server = Server::Open(moved.laptop);
    fs::rename(moved.laptop, moved.temp / "moved");
    fs::create_directory_symlink(moved.temp / "moved", moved.laptop);
    EXPECT_EQ(Exchange(server, PrepareLine(moved.intent)), RefusalLine("unsafe_join_directory"));
}

// The key laptop's broker gives for desk, or the code of its refusal.
std::string deskKeyOf(const JoinedLaptop &j)
{
    const JsonValue::Object reply =
        test::MembersOf(Exchange(Server::Open(j.laptop), test::PeerLine("peer.public", "office", "desk")));
    return reply.at("allowed").asBool() ? reply.at("public_key").asText() : reply.at("code").asText();
}

TEST(PrepareJoined, GivesThePeerKeyOnlyFromAResponseBoundToItsInvitation)
{
    const fs::path joined = joinedFile("office", "desk");
    const std::string otherKey = Encode(RandomBytes(32));
    const struct
    {
        const char *why;
        std::function<void(const JoinedLaptop &, JoinState &, JoinResponse &)> change;
    } unbound[] = {
        {"another invitation", [](auto &, auto &, JoinResponse &r) { r.invitation = Hex(RandomBytes(16)); }},
        {"another network", [](auto &, auto &, JoinResponse &r) { r.network = "home"; }},
        {"another target", [](auto &, auto &, JoinResponse &r) { r.target = "phone"; }},
        {"another key of this computer", [&](auto &, auto &, JoinResponse &r) { r.publicKey = otherKey; }},
        {"another key of the peer", [&](auto &, auto &, JoinResponse &r) { r.deviceKey = otherKey; }},
        {"another owner than the invitation's",
         [](const JoinedLaptop &j, JoinState &s, JoinResponse &r) {
             // The invitation names laptop's own owner, who signs the grant; the response names
             // desk's owner, whom laptop's policy trusts for the network.
             s.invitation.ownerKey = PolicyOf(j.laptop).network("home")->ownerKey;
             Grant grant;
             Strict(AsText(Decode(r.grant.body, -1)), grant);
             r.grant = Sign(grant, DecodeSecret(test::CredentialsOf(j.laptop).owner, 64).view());
         }},
    };
    const JoinedLaptop bound;
    ASSERT_EQ(deskKeyOf(bound), PolicyOf(bound.desk).deviceKey);
    for (const auto &c : unbound) {
        JoinedLaptop j;
        JoinState state = j.record;
        JoinResponse response = j.response(state);
        c.change(j, state, response);
        const std::string body = Encode(AsBytes(Canonical(response)));
        state.response = PairPacket{body, pairMAC(state.invitation.secret, body)};
        fs::remove(j.laptop / kJoinDirectory / joined);
        j.writeRecord(joined, state);
        EXPECT_EQ(deskKeyOf(j), "peer_key_not_locally_proven") << c.why;
    }
}

TEST(PrepareJoined, OpensOnlyAResponseBoundToTheInvitation)
{
    JoinedLaptop j;
    const LocalPolicy laptop = PolicyOf(j.laptop);
    const auto verify = [&](const JoinState &state, const std::string &device, std::int64_t now) {
        return CodeOf([&] { verifyJoinResponse(*state.response, device, laptop.deviceKey, state, now); });
    };
    EXPECT_EQ(verify(j.record, "laptop", j.now), "ok");

    JoinState newline = j.record;
    newline.response->mac += "\n";
    EXPECT_EQ(verify(newline, "laptop", j.now), "join_response_authentication_failed");
    JoinState notJson = j.record;
    notJson.response->body = Encode(AsBytes("[]"));
    notJson.response->mac = pairMAC(notJson.invitation.secret, notJson.response->body);
    EXPECT_EQ(verify(notJson, "laptop", j.now), "invalid_join_response");
    EXPECT_EQ(verify(j.record, "phone", j.now), "join_response_binding_denied");
    EXPECT_EQ(verify(j.record, "laptop", j.now - 60), "memory_enrollment_required") << "before the grant's start";
}

} // namespace
} // namespace keystead
