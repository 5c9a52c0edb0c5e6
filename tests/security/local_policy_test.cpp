#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "security/json_writer.h"
#include "security/local_policy.h"
#include "security/strict.h"
#include "security/time_window.h"
#include "tests/support/admission_fixture.h"
#include "tests/support/code_of.h"

namespace keystead {
namespace {

using test::AdmissionFixture;
using test::CodeOf;

std::vector<std::string> numbered(const std::string &prefix, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

void copyNetworks(LocalPolicy &policy, int count)
{
    const NetworkPolicy network = policy.networks->begin()->second;
    policy.networks->clear();
    for (const std::string &id : numbered("net-", count))
        (*policy.networks)[id] = network;
}

void copyGrants(NetworkPolicy &network, int count)
{
    const LocalGrant grant = network.grants->begin()->second;
    network.grants->clear();
    for (const std::string &id : numbered("grant-", count))
        (*network.grants)[id] = grant;
}

struct PolicyCase
{
    std::string name;
    std::function<void(AdmissionFixture &)> change;
    std::string expected;
};

const std::vector<PolicyCase> kPolicyCases = {
    {"the fixture's policy", [](AdmissionFixture &) {}, "ok"},
    {"version 2", [](AdmissionFixture &f) { f.policy.version = 2; }, "invalid_local_policy"},
    {"device not an id", [](AdmissionFixture &f) { f.policy.device = "computer 1"; }, "invalid_local_policy"},
    {"device key of 31 bytes", [](AdmissionFixture &f) { f.policy.deviceKey = Encode(Bytes(31, 1)); },
     "invalid_local_policy"},
    {"revision 0", [](AdmissionFixture &f) { f.policy.revision = 0; }, "invalid_local_policy"},
    {"revision at the safe maximum", [](AdmissionFixture &f) { f.policy.revision = kSafeMaximum; }, "ok"},
    {"revision above the safe maximum", [](AdmissionFixture &f) { f.policy.revision = kSafeMaximum + 1; },
     "invalid_local_policy"},
    {"32 networks", [](AdmissionFixture &f) { copyNetworks(f.policy, 32); }, "ok"},
    {"33 networks", [](AdmissionFixture &f) { copyNetworks(f.policy, 33); }, "invalid_local_policy"},
    {"no networks", [](AdmissionFixture &f) { f.policy.networks->clear(); }, "invalid_local_policy"},
    {"networks absent", [](AdmissionFixture &f) { f.policy.networks.reset(); }, "invalid_local_policy"},
    {"network key not an id", [](AdmissionFixture &f) { (*f.policy.networks)["net:2"] = f.network(); },
     "invalid_local_policy"},
    {"owner key not canonical base64",
     [](AdmissionFixture &f) { f.network().ownerKey = f.network().ownerKey.substr(0, 43); }, "invalid_local_policy"},
    {"grants absent", [](AdmissionFixture &f) { f.network().grants.reset(); }, "ok"},
    {"grants empty", [](AdmissionFixture &f) { f.network().grants->clear(); }, "ok"},
    {"128 grants", [](AdmissionFixture &f) { copyGrants(f.network(), 128); }, "ok"},
    {"129 grants", [](AdmissionFixture &f) { copyGrants(f.network(), 129); }, "invalid_local_policy"},
    {"grant key not an id", [](AdmissionFixture &f) { (*f.network().grants)["grant/2"] = f.localGrant(); },
     "invalid_local_policy"},
    {"writer actions empty", [](AdmissionFixture &f) { f.network().writerActions->clear(); }, "ok"},
    {"writer actions absent", [](AdmissionFixture &f) { f.network().writerActions.reset(); }, "ok"},
    {"writer action listed twice",
     [](AdmissionFixture &f) {
         f.network().writerActions = std::vector<std::string>{"agent.turn.start", "agent.turn.start"};
     },
     "invalid_local_policy"},
    {"writer with epoch 0 and no subject", [](AdmissionFixture &f) { f.network().writer = {}; }, "ok"},
    {"revoked grant", [](AdmissionFixture &f) { f.localGrant().enabled = false; }, "ok"},
    {"grant revision 0", [](AdmissionFixture &f) { f.localGrant().revision = 0; }, "invalid_local_policy"},
    {"grant subject not an id", [](AdmissionFixture &f) { f.localGrant().subject = ""; }, "invalid_local_policy"},
    {"action with an upper-case letter",
     [](AdmissionFixture &f) { f.localGrant().actions = std::vector<std::string>{"agent.Turn"}; },
     "invalid_local_policy"},
    {"action of one segment", [](AdmissionFixture &f) { f.localGrant().actions = std::vector<std::string>{"agent"}; },
     "invalid_local_policy"},
    {"action of six one-letter segments",
     [](AdmissionFixture &f) { f.localGrant().actions = std::vector<std::string>{"a.b.c.d.e.f"}; }, "ok"},
    {"action of seven segments",
     [](AdmissionFixture &f) { f.localGrant().actions = std::vector<std::string>{"a.b.c.d.e.f.g"}; },
     "invalid_local_policy"},
    {"no actions", [](AdmissionFixture &f) { f.localGrant().actions->clear(); }, "invalid_local_policy"},
    {"128 actions", [](AdmissionFixture &f) { f.localGrant().actions = numbered("agent.a", 128); }, "ok"},
    {"129 actions", [](AdmissionFixture &f) { f.localGrant().actions = numbered("agent.a", 129); },
     "invalid_local_policy"},
    {"resources absent", [](AdmissionFixture &f) { f.localGrant().resources.reset(); }, "invalid_local_policy"},
    {"resource with a dot", [](AdmissionFixture &f) { f.localGrant().resources = std::vector<std::string>{"a.b"}; },
     "invalid_local_policy"},
    {"resource listed twice",
     [](AdmissionFixture &f) { f.localGrant().resources = std::vector<std::string>{"p", "q", "p"}; },
     "invalid_local_policy"},
    {"not_before equal to expires", [](AdmissionFixture &f) { f.localGrant().notBefore = f.localGrant().expires; },
     "invalid_local_policy"},
    {"not_before 0", [](AdmissionFixture &f) { f.localGrant().notBefore = 0; }, "invalid_local_policy"},
    {"expires at the safe maximum", [](AdmissionFixture &f) { f.localGrant().expires = kSafeMaximum; }, "ok"},
    {"expires above the safe maximum", [](AdmissionFixture &f) { f.localGrant().expires = kSafeMaximum + 1; },
     "invalid_local_policy"},
};

TEST(LocalPolicy, EachCaseValidatesAsExpected)
{
    for (const PolicyCase &row : kPolicyCases) {
        AdmissionFixture fixture;
        row.change(fixture);
        EXPECT_EQ(CodeOf([&] { fixture.policy.Validate(); }), row.expected) << row.name;
    }
}

// Read back as policy.json is, from text: the hash must keep a missing member, null, {}
// and [] apart where the writer does, and not depend on the order of the file's keys.
std::string hashOf(const std::string &json)
{
    LocalPolicy policy;
    Strict(json, policy);
    return PolicyHash(policy);
}

TEST(LocalPolicy, HashKeepsNullApartFromEmptyAndIgnoresKeyOrder)
{
    const std::string key = Encode(Bytes(32, 0));
    const std::string head = R"({"version":1,"device":"c","device_key":")" + key + R"(","revision":1,)";
    const std::string owner = R"("owner_key":")" + key + "\"";
    const auto policyWith = [&](const std::string &members) {
        return head + R"("networks":{"n":{)" + owner + members + "}}}";
    };

    const std::string missing = hashOf(policyWith(""));
    EXPECT_EQ(hashOf(policyWith(R"(,"grants":null,"writer_actions":null)")), missing);
    EXPECT_NE(hashOf(policyWith(R"(,"grants":{})")), missing);
    EXPECT_NE(hashOf(policyWith(R"(,"writer_actions":[])")), missing);
    EXPECT_NE(hashOf(policyWith(R"(,"grants":{})")), hashOf(policyWith(R"(,"writer_actions":[])")));

    const std::string reordered = R"({"networks":{"n":{)" + owner + R"(}},"revision":1,"device":"c",)"
        + R"("device_key":")" + key + R"(","version":1})";
    EXPECT_EQ(hashOf(reordered), missing);
}

TEST(LocalPolicy, CanonicalFormReadsBackToTheSameHash)
{
    AdmissionFixture fixture;
    LocalPolicy copy;
    Strict(Canonical(fixture.policy), copy);
    EXPECT_EQ(PolicyHash(copy), PolicyHash(fixture.policy));
    EXPECT_NO_THROW(copy.Validate());
}

TEST(LocalPolicy, LargestValidPolicyIsTooLargeToReadBack)
{
    AdmissionFixture fixture;
    copyGrants(fixture.network(), 128);
    copyNetworks(fixture.policy, 32);
    ASSERT_NO_THROW(fixture.policy.Validate());
    EXPECT_EQ(CodeOf([&] {
                  LocalPolicy copy;
                  Strict(Canonical(fixture.policy), copy);
              }),
              "invalid_json");
}

TEST(LocalPolicy, APolicyWithoutNetworksFindsNoNetwork)
{
    AdmissionFixture fixture;
    ASSERT_NE(fixture.policy.network(fixture.command.network), nullptr);
    fixture.policy.networks.reset();
    EXPECT_EQ(fixture.policy.network(fixture.command.network), nullptr);
}

} // namespace
} // namespace keystead
