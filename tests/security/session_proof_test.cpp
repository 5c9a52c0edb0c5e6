#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "security/joining_scope.h"
#include "security/memory_enrollment.h"
#include "security/memory_runtime_config.h"
#include "security/patterns.h"
#include "security/session_proof.h"
#include "security/time_window.h"
#include "tests/support/admission_fixture.h"
#include "tests/support/code_of.h"

namespace keystead {
namespace {

using test::AdmissionFixture;
using test::CodeOf;
using test::TestKey;

constexpr std::int64_t kProofTime = 1'700'000'000;
const std::string kAudience = "https://relay.example/kelvaro/";

// 32 zero bytes whose last character also sets the two unused bits.
std::string nonceWithUnusedBits()
{
    std::string nonce = EncodeURL(Bytes(32, 0));
    nonce.back() = 'B';
    return nonce;
}

// The fixture's device signs; every row changes one thing of the inputs.
struct ProofInputs
{
    AdmissionFixture f;
    std::string audience = kAudience;
    std::int64_t now = kProofTime;
    std::optional<PrivateKeySigner> signer{PrivateKeySigner(f.deviceKey.privateKey().view())};

    SessionContext session{1, "session", "bind", kAudience, "net-1", "computer-1", "computer-1", "request-00000001",
                           EncodeURL(Bytes(32, 7)), 1, Hash({}), kProofTime, kProofTime + 60};
    RememberedContext remembered{1,        "remembered-session", "login", kAudience, "net-1", "computer-1",
                                 "request-00000001", f.deviceKey.publicText(), EncodeURL(Bytes(32, 7)), 0,
                                 Hash({}), kProofTime, kProofTime + 60};

    const Signer *signerOrNull() const { return signer ? &*signer : nullptr; }
    std::string signSession() const
    {
        return CodeOf([&] { SignSession(session, f.policy, audience, signerOrNull(), now); });
    }
    std::string signRemembered() const
    {
        return CodeOf([&] { SignRemembered(remembered, f.policy, audience, signerOrNull(), now); });
    }
};

struct ProofCase
{
    std::string name;
    std::function<void(ProofInputs &)> change;
    std::string expected;
};

const std::vector<ProofCase> kSessionCases = {
    {"60 s context at its issue", [](ProofInputs &) {}, "ok"},
    {"at its expiry", [](ProofInputs &p) { p.now = kProofTime + 60; }, "session_context_denied"},
    {"a second before its issue", [](ProofInputs &p) { p.now = kProofTime - 1; }, "session_context_denied"},
    {"living 61 s", [](ProofInputs &p) { p.session.expires = kProofTime + 61; }, "session_context_denied"},
    {"invalid policy first", [](ProofInputs &p) {
         p.f.policy.revision = 0;
         p.signer.reset();
     }, "invalid_local_policy"},
    {"no signer", [](ProofInputs &p) { p.signer.reset(); }, "invalid_signer"},
    {"another device's key", [](ProofInputs &p) { p.signer.emplace(p.f.owner.privateKey().view()); },
     "device_signer_mismatch"},
    {"audience without the trailing slash before the context",
     [](ProofInputs &p) {
         p.audience = "https://relay.example/kelvaro";
         p.session.version = 0;
     },
     "invalid_session_audience"},
    {"plain http audience", [](ProofInputs &p) { p.audience = "http://relay.example/"; }, "invalid_session_audience"},
    {"audience with a query", [](ProofInputs &p) { p.audience = "https://relay.example/?a=/"; },
     "invalid_session_audience"},
    {"audience with user information", [](ProofInputs &p) { p.audience = "https://u@relay.example/"; },
     "invalid_session_audience"},
    {"audience of 2048 bytes",
     [](ProofInputs &p) { p.audience = p.session.audience = "https://relay.example/" + std::string(2025, 'a') + "/"; },
     "ok"},
    {"audience of 2049 bytes",
     [](ProofInputs &p) { p.audience = p.session.audience = "https://relay.example/" + std::string(2026, 'a') + "/"; },
     "invalid_session_audience"},
    {"context naming another audience", [](ProofInputs &p) { p.session.audience = "https://other.example/"; },
     "session_context_denied"},
    {"unknown network", [](ProofInputs &p) { p.session.network = "net-2"; }, "session_context_denied"},
    {"another device", [](ProofInputs &p) { p.session.device = "computer-2"; }, "session_context_denied"},
    {"purpose login", [](ProofInputs &p) { p.session.purpose = "login"; }, "session_context_denied"},
    {"bind of another login device", [](ProofInputs &p) { p.session.loginDevice = "computer-2"; },
     "session_binding_identity_mismatch"},
    {"restore of another login device",
     [](ProofInputs &p) {
         p.session.purpose = "restore";
         p.session.loginDevice = "computer-2";
     },
     "ok"},
    {"restore of a login device that is not an id",
     [](ProofInputs &p) {
         p.session.purpose = "restore";
         p.session.loginDevice = "computer 2";
     },
     "session_context_denied"},
    {"request id of 15 characters", [](ProofInputs &p) { p.session.requestId = std::string(15, 'r'); },
     "session_context_denied"},
    {"request id of 80 characters", [](ProofInputs &p) { p.session.requestId = std::string(80, 'r'); }, "ok"},
    {"request id of 81 characters", [](ProofInputs &p) { p.session.requestId = std::string(81, 'r'); },
     "session_context_denied"},
    {"nonce of 31 bytes", [](ProofInputs &p) { p.session.nonce = EncodeURL(Bytes(31, 7)); }, "session_context_denied"},
    {"nonce with unused bits set", [](ProofInputs &p) { p.session.nonce = nonceWithUnusedBits(); },
     "session_context_denied"},
    {"generation 0", [](ProofInputs &p) { p.session.generation = 0; }, "session_context_denied"},
    {"result key hash in upper case", [](ProofInputs &p) { p.session.resultKeyHash = std::string(64, 'A'); },
     "session_context_denied"},
};

const std::vector<ProofCase> kRememberedCases = {
    {"60 s context at its issue", [](ProofInputs &) {}, "ok"},
    {"119 s after its expiry", [](ProofInputs &p) { p.now = kProofTime + 60 + 119; }, "ok"},
    {"120 s after its expiry", [](ProofInputs &p) { p.now = kProofTime + 60 + 120; }, "remembered_context_denied"},
    {"issued 120 s ahead", [](ProofInputs &p) { p.now = kProofTime - 120; }, "ok"},
    {"issued 121 s ahead", [](ProofInputs &p) { p.now = kProofTime - 121; }, "remembered_context_denied"},
    {"living 61 s", [](ProofInputs &p) { p.remembered.expires = kProofTime + 61; }, "remembered_context_denied"},
    {"no signer", [](ProofInputs &p) { p.signer.reset(); }, "invalid_signer"},
    {"another device's key", [](ProofInputs &p) { p.signer.emplace(p.f.owner.privateKey().view()); },
     "device_signer_mismatch"},
    {"audience without the trailing slash", [](ProofInputs &p) { p.audience = "https://relay.example"; },
     "invalid_audience"},
    {"audience with a fragment", [](ProofInputs &p) { p.audience = "https://relay.example/#/"; }, "invalid_audience"},
    {"audience of 4000 bytes",
     [](ProofInputs &p) {
         p.audience = p.remembered.audience = "https://relay.example/" + std::string(3977, 'a') + "/";
     },
     "ok"},
    {"purpose bridge", [](ProofInputs &p) { p.remembered.purpose = "bridge"; }, "ok"},
    {"purpose restore", [](ProofInputs &p) { p.remembered.purpose = "restore"; }, "remembered_context_denied"},
    {"another public key", [](ProofInputs &p) { p.remembered.publicKey = p.f.owner.publicText(); },
     "remembered_context_denied"},
    {"nonce with unused bits set", [](ProofInputs &p) { p.remembered.nonce = nonceWithUnusedBits(); }, "ok"},
    {"nonce of 33 bytes", [](ProofInputs &p) { p.remembered.nonce = EncodeURL(Bytes(33, 7)); },
     "remembered_context_denied"},
    {"padded nonce", [](ProofInputs &p) { p.remembered.nonce = Encode(Bytes(32, 0)); }, "remembered_context_denied"},
    {"generation at the safe maximum", [](ProofInputs &p) { p.remembered.generation = kSafeMaximum; }, "ok"},
    {"generation above the safe maximum", [](ProofInputs &p) { p.remembered.generation = kSafeMaximum + 1; },
     "remembered_context_denied"},
    {"request id of 15 characters", [](ProofInputs &p) { p.remembered.requestId = std::string(15, 'r'); },
     "remembered_context_denied"},
    {"request id of 80 characters", [](ProofInputs &p) { p.remembered.requestId = std::string(80, 'r'); }, "ok"},
    {"request id of 81 characters", [](ProofInputs &p) { p.remembered.requestId = std::string(81, 'r'); },
     "remembered_context_denied"},
};

TEST(SignSession, EachCaseGivesItsCode)
{
    for (const ProofCase &row : kSessionCases) {
        ProofInputs inputs;
        row.change(inputs);
        EXPECT_EQ(inputs.signSession(), row.expected) << row.name;
    }
}

TEST(SignRemembered, EachCaseGivesItsCode)
{
    for (const ProofCase &row : kRememberedCases) {
        ProofInputs inputs;
        row.change(inputs);
        EXPECT_EQ(inputs.signRemembered(), row.expected) << row.name;
    }
}

TEST(SignSession, ProofOpensWithThePolicysDeviceKey)
{
    ProofInputs p;
    const Signed proof = SignSession(p.session, p.f.policy, p.audience, &*p.signer, p.now);
    SessionContext opened;
    openSigned(proof, p.f.policy.deviceKey, opened);
    EXPECT_EQ(Canonical(opened), Canonical(p.session));
}

TEST(AuthChallengeTimeOK, WindowEdges)
{
    const struct
    {
        std::int64_t issued, expires, now;
        bool expected;
    } cases[] = {
        {kProofTime, kProofTime + 60, kProofTime, true},         {kProofTime, kProofTime + 61, kProofTime, false},          {kProofTime, kProofTime, kProofTime, false},
        {0, 60, 30, false},           {kProofTime, kProofTime + 60, 0, false},          {kProofTime, kProofTime + 60, kSafeMaximum + 1, false},
        {kProofTime, kProofTime + 60, kProofTime - 120, true},   {kProofTime, kProofTime + 60, kProofTime - 121, false},    {kProofTime, kProofTime + 60, kProofTime + 179, true},
        {kProofTime, kProofTime + 60, kProofTime + 180, false},  {kSafeMaximum - 60, kSafeMaximum, kSafeMaximum, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AuthChallengeTimeOK(c.issued, c.expires, c.now), c.expected)
            << c.issued << " " << c.expires << " " << c.now;
}

TEST(NewJoiningScope, GivenOrRandomDevice)
{
    const JoiningScope fresh = NewJoiningScope("");
    EXPECT_EQ(fresh.device.size(), 40u);
    EXPECT_EQ(fresh.network.size(), 45u);
    EXPECT_TRUE(fresh.device.starts_with("install-") && pattern::id(fresh.device));
    EXPECT_TRUE(fresh.network.starts_with("installation-") && pattern::id(fresh.network));
    EXPECT_TRUE(pattern::hashID(fresh.device.substr(8) + fresh.network.substr(13)));
    EXPECT_NE(NewJoiningScope("").network, fresh.network);

    EXPECT_EQ(NewJoiningScope("computer-1").device, "computer-1");
    EXPECT_EQ(CodeOf([] { NewJoiningScope("computer/1"); }), "invalid_installation_device");
    EXPECT_EQ(Canonical(JoiningScope{"d", "n"}), R"({"device":"d","network":"n"})");
}

TEST(VerifyMemoryEnrollment, OnlyThePeersCurrentGrantForThisComputer)
{
    const TestKey owner(0x11), peer(0x22), other(0x55);
    const Grant enrolment{1, "grant", "net-1", "peer-phone-1", 2, "phone-1", peer.publicText(), "computer-1",
                          std::vector<std::string>{"agent.turn.start"}, std::vector<std::string>{"project-1"},
                          kProofTime - 10, kProofTime + 10};
    const auto codeFor = [&](const std::function<void(Grant &)> &change, const TestKey &signer, std::int64_t now) {
        Grant grant = enrolment;
        change(grant);
        const Signed signed_ = Sign(grant, signer.privateKey().view());
        return CodeOf([&] {
            VerifyMemoryEnrollment(signed_, owner.publicText(), "net-1", "computer-1", "phone-1", peer.publicText(),
                                   now);
        });
    };
    const auto same = [](Grant &) {};
    EXPECT_EQ(codeFor(same, owner, kProofTime), "ok");
    EXPECT_EQ(codeFor(same, other, kProofTime), "bad_signature");
    EXPECT_EQ(codeFor(same, owner, kProofTime + 10), "memory_enrollment_required");
    EXPECT_EQ(codeFor([](Grant &g) { g.target = "computer-2"; }, owner, kProofTime), "memory_enrollment_required");
    EXPECT_EQ(codeFor([](Grant &g) { g.id = "grant-phone-1"; }, owner, kProofTime), "memory_enrollment_required");
    EXPECT_EQ(codeFor([](Grant &g) { g.revision = 0; }, owner, kProofTime), "memory_enrollment_required");
    EXPECT_EQ(codeFor([&](Grant &g) { g.subjectKey = other.publicText(); }, owner, kProofTime), "memory_enrollment_required");
    EXPECT_EQ(codeFor([](Grant &g) { g.network = "net-2"; }, owner, kProofTime), "memory_enrollment_required");
}

TEST(MemoryRuntimeConfig, TextFormHidesEveryField)
{
    const MemoryRuntimeConfig config{30, "scope-1", "net-1", "computer-1", "https://memory.example/", "secret-token"};
    std::ostringstream out;
    out << config;
    EXPECT_EQ(out.str(), "<native-memory-runtime-config>");
    EXPECT_EQ(testing::PrintToString(config), "<native-memory-runtime-config>");
    EXPECT_EQ(Canonical(MemoryRuntimeConfig{}), R"({"scope":"","network":"","device":"","origin":"","token":""})");
}

} // namespace
} // namespace keystead
