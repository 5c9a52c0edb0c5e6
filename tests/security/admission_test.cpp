#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "security/admission.h"
#include "security/json_writer.h"
#include "security/time_window.h"
#include "tests/support/admission_fixture.h"
#include "tests/support/code_of.h"

namespace keystead {
namespace {

using test::AdmissionFixture;
using test::CodeOf;
using test::TestKey;

std::string verifyCode(const AdmissionFixture &f, const Request &request)
{
    return CodeOf([&] { Verify(request, f.policy, f.payload, f.now); });
}

std::string verifyCode(const AdmissionFixture &f)
{
    return verifyCode(f, f.request());
}

// The command travels as these exact body bytes, signed by the subject.
Signed signedBody(const std::string &json, const TestKey &key)
{
    return {Encode(AsBytes(json)), Encode(key.pair.sign(AsBytes(json)))};
}

struct VerifyCase
{
    std::string name;
    std::function<std::string(AdmissionFixture &)> run;
    std::string expected;
};

// A row that changes the fixture and then verifies its freshly signed request.
VerifyCase row(std::string name, std::function<void(AdmissionFixture &)> change, std::string expected)
{
    return {std::move(name),
            [change](AdmissionFixture &f) {
                change(f);
                return verifyCode(f);
            },
            std::move(expected)};
}

const std::vector<VerifyCase> kVerifyCases = {
    row("the fixture's request", [](AdmissionFixture &) {}, "ok"),

    // Policy and context come first.
    row("invalid policy before anything else",
        [](AdmissionFixture &f) {
            f.policy.version = 2;
            f.payload.resize(70000);
        },
        "invalid_local_policy"),
    row("payload of 65536 bytes",
        [](AdmissionFixture &f) {
            f.payload.assign(65536, 'x');
            f.command.payloadHash = Hash(f.payload);
        },
        "ok"),
    {"payload of 65537 bytes before any signature",
     [](AdmissionFixture &f) {
         f.payload.assign(65537, 'x');
         Request request = f.request();
         request.grant.signature = Encode(Bytes(64, 0));
         return verifyCode(f, request);
     },
     "invalid_context"},
    row("now 0", [](AdmissionFixture &f) { f.now = 0; }, "invalid_context"),
    row("now above the safe maximum", [](AdmissionFixture &f) { f.now = kSafeMaximum + 1; }, "invalid_context"),

    // The unverified command finds the network.
    {"command body that is not JSON",
     [](AdmissionFixture &f) {
         Request request = f.request();
         request.command = signedBody("{\"version\":1", f.subjectKey);
         return verifyCode(f, request);
     },
     "invalid_json"},
    {"unknown key in the command",
     [](AdmissionFixture &f) {
         Request request = f.request();
         request.command = signedBody(R"({"version":1,"network":"net-1","extra":1})", f.subjectKey);
         return verifyCode(f, request);
     },
     "invalid_schema"},
    {"unknown network even with wrong signatures",
     [](AdmissionFixture &f) {
         f.command.network = "net-2";
         Request request = f.request();
         request.grant.signature = request.command.signature = Encode(Bytes(64, 0));
         return verifyCode(f, request);
     },
     "network_denied"},

    // The grant.
    {"grant signed by the subject instead of the owner",
     [](AdmissionFixture &f) {
         Request request = f.request();
         request.grant = Sign(f.grant, f.subjectKey.privateKey().view());
         return verifyCode(f, request);
     },
     "bad_signature"},
    {"grant signature of 63 bytes",
     [](AdmissionFixture &f) {
         Request request = f.request();
         request.grant.signature = Encode(Bytes(63, 0));
         return verifyCode(f, request);
     },
     "invalid_encoding"},
    row("grant of another kind", [](AdmissionFixture &f) { f.grant.kind = "command"; }, "grant_denied"),
    row("grant for another device", [](AdmissionFixture &f) { f.grant.target = "computer-2"; }, "grant_denied"),
    row("grant of another network",
        [](AdmissionFixture &f) { f.grant.network = "net-2"; }, "grant_denied"),
    row("grant revision 0", [](AdmissionFixture &f) { f.grant.revision = 0; }, "grant_denied"),
    row("grant action listed twice",
        [](AdmissionFixture &f) { f.grant.actions = std::vector<std::string>{"agent.turn.start", "agent.turn.start"}; },
        "grant_denied"),
    row("grant not yet valid", [](AdmissionFixture &f) { f.grant.notBefore = f.now + 1; }, "grant_denied"),
    row("grant expiring now", [](AdmissionFixture &f) { f.grant.expires = f.now; }, "grant_denied"),
    row("grant whose subject key is not canonical base64",
        [](AdmissionFixture &f) { f.grant.subjectKey.pop_back(); }, "invalid_encoding"),

    // The command.
    {"command signed by another key",
     [](AdmissionFixture &f) {
         Request request = f.request();
         request.command = Sign(f.command, f.owner.privateKey().view());
         return verifyCode(f, request);
     },
     "bad_signature"},
    row("command living exactly 60 seconds",
        [](AdmissionFixture &f) {
            f.command.issued = f.now;
            f.command.expires = f.now + 60;
        },
        "ok"),
    row("command living 61 seconds",
        [](AdmissionFixture &f) {
            f.command.issued = f.now;
            f.command.expires = f.now + 61;
        },
        "command_denied"),
    row("now at the command's expiry", [](AdmissionFixture &f) { f.now = f.command.expires; }, "command_denied"),
    row("now at the command's issue", [](AdmissionFixture &f) { f.now = f.command.issued; }, "ok"),
    row("command issued in the future", [](AdmissionFixture &f) { f.command.issued = f.now + 1; }, "command_denied"),
    row("command issued a second before the grant",
        [](AdmissionFixture &f) {
            f.grant.notBefore = f.now - 5;
            f.command.issued = f.now - 6;
        },
        "command_denied"),
    row("command outliving the grant", [](AdmissionFixture &f) { f.grant.expires = f.command.expires - 1; },
        "command_denied"),
    row("payload hash of other bytes", [](AdmissionFixture &f) { f.payload = Bytes{'[', ']'}; }, "command_denied"),
    row("payload hash in upper case",
        [](AdmissionFixture &f) {
            for (char &c : f.command.payloadHash)
                c = static_cast<char>(std::toupper(c));
        },
        "command_denied"),
    row("command of another subject", [](AdmissionFixture &f) { f.command.subject = "phone-2"; }, "command_denied"),
    row("command for another device", [](AdmissionFixture &f) { f.command.target = "computer-2"; }, "command_denied"),
    row("command naming another grant", [](AdmissionFixture &f) { f.command.grantId = "grant-2"; }, "command_denied"),
    row("command of another grant revision", [](AdmissionFixture &f) { f.command.grantRevision = 4; },
        "command_denied"),
    row("command epoch above the safe maximum", [](AdmissionFixture &f) { f.command.epoch = kSafeMaximum + 1; },
        "command_denied"),

    // The local grant.
    row("grant listing an action the local grant does not",
        [](AdmissionFixture &f) {
            f.grant.actions->push_back("agent.review");
            f.command.action = "agent.review";
        },
        "local_grant_denied"),
    row("local grant listing an action the grant does not",
        [](AdmissionFixture &f) {
            f.localGrant().actions->push_back("agent.review");
            f.command.action = "agent.review";
        },
        "local_grant_denied"),
    row("revoked peer", [](AdmissionFixture &f) { f.localGrant().enabled = false; }, "local_grant_denied"),
    row("local grant of another revision", [](AdmissionFixture &f) { f.localGrant().revision = 2; },
        "local_grant_denied"),
    row("local grant of another subject", [](AdmissionFixture &f) { f.localGrant().subject = "phone-2"; },
        "local_grant_denied"),
    row("no local grant", [](AdmissionFixture &f) { f.network().grants.reset(); }, "local_grant_denied"),
    row("no local grant of the grant's id", [](AdmissionFixture &f) { f.network().grants->clear(); },
        "local_grant_denied"),
    row("local grant expiring before the command",
        [](AdmissionFixture &f) { f.localGrant().expires = f.command.expires - 1; }, "local_grant_denied"),
    row("local grant starting after the command's issue",
        [](AdmissionFixture &f) { f.localGrant().notBefore = f.command.issued + 1; }, "local_grant_denied"),

    // The writer.
    row("writer action by the writer in its epoch", [](AdmissionFixture &f) { f.command.action = "agent.turn.stop"; },
        "ok"),
    row("writer action with epoch 0 while the writer's is 0 too",
        [](AdmissionFixture &f) {
            f.command.action = "agent.turn.stop";
            f.command.epoch = 0;
            f.network().writer.epoch = 0;
        },
        "writer_denied"),
    row("writer action in another epoch",
        [](AdmissionFixture &f) {
            f.command.action = "agent.turn.stop";
            f.command.epoch = 8;
        },
        "writer_denied"),
    row("writer action by another subject",
        [](AdmissionFixture &f) {
            f.command.action = "agent.turn.stop";
            f.network().writer.subject = "phone-2";
        },
        "writer_denied"),
    row("writer action outliving the writer",
        [](AdmissionFixture &f) {
            f.command.action = "agent.turn.stop";
            f.network().writer.expires = f.command.expires - 1;
        },
        "writer_denied"),
    row("ordinary action with no writer at all",
        [](AdmissionFixture &f) {
            f.network().writer = {};
            f.command.epoch = 0;
        },
        "ok"),
};

TEST(Verify, EachCaseGivesItsCode)
{
    for (const VerifyCase &row : kVerifyCases) {
        AdmissionFixture fixture;
        EXPECT_EQ(row.run(fixture), row.expected) << row.name;
    }
}

TEST(Verify, AdmittedRequestCarriesTheVerifiedCommandAndBothHashes)
{
    AdmissionFixture f;
    const Request request = f.request();
    const Verified verified = Verify(request, f.policy, f.payload, f.now);
    EXPECT_EQ(Canonical(verified.command), Canonical(f.command));
    EXPECT_EQ(verified.requestHash, Hash(AsBytes(Canonical(request))));
    EXPECT_EQ(verified.policyHash, PolicyHash(f.policy));
}

TEST(Verify, SameRequestAlwaysGivesTheSameRequestHash)
{
    AdmissionFixture f;
    const std::string first = Verify(f.request(), f.policy, f.payload, f.now).requestHash;

    // Signed afresh, and read from a spaced-out, reordered line: still the same request.
    const Request request = f.request();
    const std::string line = R"({ "command": {"signature": ")" + request.command.signature + R"(", "body": ")"
        + request.command.body + R"("}, "grant": {"body": ")" + request.grant.body + R"(", "signature": ")"
        + request.grant.signature + "\"} }";
    Request received;
    Strict(line, received);
    EXPECT_EQ(Verify(received, f.policy, f.payload, f.now + 1).requestHash, first);

    // Any change to either signed record is another request.
    f.grant.expires += 1;
    EXPECT_NE(Verify(f.request(), f.policy, f.payload, f.now).requestHash, first);
}

} // namespace
} // namespace keystead
