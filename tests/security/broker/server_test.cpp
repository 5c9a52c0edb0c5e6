/*
 * Drives a broker server through whole exchanges. A BrokerFixture supplies the state directory,
 * open() starts a server on it, and Exchange sends raw bytes and returns the raw reply, so most
 * expectations pin the exact line a client sees. Tests that plant or inspect files use f.dir, the
 * directory the server works in, which makes the order of planting, opening and closing part of
 * each case. The last test needs no server: it checks how an exception becomes a refusal line.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/connection.h"
#include "security/broker/op_table.h"
#include "security/broker/private_files.h"
#include "tests/security/broker/broker_fixture.h"
#include "tests/support/files.h"

namespace keystead {
namespace {

using namespace std::chrono_literals;
using test::BrokerFixture;
using test::Exchange;
using test::OpRequest;
using test::RefusalLine;
using test::ReplyOf;
using test::RequestLine;
using test::ServedConnection;

// A slot name the vault accepts: the prefix, 64 lowercase hex digits and the suffix. The same name
// with 'A' for 'a' is refused in HidesWhyAVaultOpFailed.
const std::string kServerSlot = "orvendal-device-v1-" + std::string(64, 'a') + ".state";

// Sets the value even when the caller gives none. A test that needs the member to be absent writes
// its JSON by hand.
Wire vaultRequest(const std::string &op, const std::string &key, const std::string &value = "")
{
    Wire request = OpRequest(op);
    request.key = key;
    request.value = value;
    return request;
}

TEST(Server, AnswersStatusWithTheIdentityAndNoAllowedKey)
{
    BrokerFixture f;
    const auto server = f.open();
    const JsonValue::Object reply = ReplyOf(Exchange(server, RequestLine(OpRequest("status"))));

    const LocalPolicy &policy = server->Policy();
    EXPECT_EQ(reply.at("version").asText(), "linux-ingress-2");
    EXPECT_EQ(reply.at("device").asText(), "dev1");
    EXPECT_EQ(reply.at("device_key").asText(), policy.deviceKey);
    EXPECT_EQ(reply.at("policy_revision").numberText(), "1");
    EXPECT_EQ(reply.at("authority").asText(), "local-user-pilot");
    EXPECT_EQ(reply.at("admission").asText(), "signature-required");
    EXPECT_EQ(reply.at("wake_protocol").numberText(), "2");
    EXPECT_TRUE(reply.at("desktop_signing").asBool());
    EXPECT_EQ(reply.at("networks"), JsonValue(JsonValue::Array{"net1"}));
    EXPECT_FALSE(reply.contains("allowed"));
    // Nine members are checked by name above. The total covers the other six, so a member added to
    // the reply or dropped from it fails here.
    EXPECT_EQ(reply.size(), 15u);
}

TEST(Server, RefusesBadRequestLines)
{
    BrokerFixture f;
    const auto server = f.open();
    // {"op":"status"} is 15 bytes and its newline one more, so this padding plus that line comes
    // to exactly kRequestBufferSize bytes. The last case puts one more space in front and goes one
    // byte over.
    const std::string padding(kRequestBufferSize - 16, ' ');
    const struct
    {
        // Sent as it stands, so each case brings its own newline or leaves it out on purpose.
        std::string bytes;
        std::string code;
    } cases[] = {
        {R"({"op":"status"})", "internal_error"},                     // no newline before the end
        {R"({"op":"status","x":1})" "\n", "invalid_schema"},          // an undeclared key
        {R"({"op":"vault.read","session":{"kind":"session","x":1}})" "\n", "invalid_schema"}, // at any depth
        {R"({"op":"status","task_run":[]})" "\n", "invalid_schema"},  // not an object
        {R"({"op":"status","memory_payload":"x"})" "\n", "invalid_schema"},
        {R"({"op":"status","op":"status"})" "\n", "duplicate_or_invalid_key"},
        {"{\"op\":\"st\xff\"}\n", "invalid_json"},                    // not UTF-8
        {R"({"op":"status"}{"op":"status"})" "\n", "trailing_json"},
        {R"({"op":"Status"})" "\n", "operation_denied"},              // ops match exactly
        {R"({"op":"finish","state":"dispatched"})" "\n", "operation_denied"},
        {R"({"op":"peer.list","network":"net1"})" "\n", "operation_denied"}, // no such op
        {"\n", "invalid_json"},
        {R"({})" "\n", "operation_denied"},
        // A line that fills the buffer exactly is read, but is too long for the strict reader;
        // one more byte and it is not read at all.
        {padding + R"({"op":"status"})" "\n", "invalid_json"},
        {padding + R"( {"op":"status"})" "\n", "internal_error"},
    };
    // All cases run against one server, so a refused line must also leave it able to answer the
    // next. The failure message is cut to 60 bytes because two of the cases are almost entirely
    // padding.
    for (const auto &c : cases)
        EXPECT_EQ(Exchange(server, c.bytes), RefusalLine(c.code)) << c.bytes.substr(0, 60);
}

TEST(Server, AnswersOnlyTheFirstLineOfAConnection)
{
    BrokerFixture f;
    const auto server = f.open();
    // The first line is refused and the second is valid. A server that read on would add a status
    // reply, and the comparison with the whole output would fail.
    const std::string twice = RequestLine(OpRequest("Status")) + RequestLine(OpRequest("status"));
    EXPECT_EQ(Exchange(server, twice), RefusalLine("operation_denied"));
}

TEST(Server, ClosesASilentConnectionAtTheExchangeLimitWithoutAReply)
{
    BrokerFixture f;
    const auto server = f.open(50ms);
    ServedConnection silent(server);
    // The 20s only bounds how long the client waits if the server never closes; the limit under
    // test is the 50ms given to open(). The empty result shows that not even a refusal line was
    // sent.
    EXPECT_EQ(silent.client().readUntilClosed(20s), "");

    // Bytes that never complete a line end the same way as no bytes at all.
    ServedConnection halfALine(server);
    halfALine.client().send(R"({"op":"sta)");
    EXPECT_EQ(halfALine.client().readUntilClosed(20s), "");
}

TEST(Server, ASilentClientHoldsUpNoOtherClient)
{
    BrokerFixture f;
    const auto server = f.open();
    // This connection lives until the end of the test, so its unfinished line is still pending
    // when the status request arrives. A server that handled one connection at a time would have
    // to finish with this one first.
    ServedConnection silent(server);
    silent.client().send(R"({"op":"sta)");
    EXPECT_EQ(ReplyOf(Exchange(server, RequestLine(OpRequest("status")))).at("device").asText(), "dev1");
}

TEST(Server, RefusesTheMemoryRuntimeOps)
{
    BrokerFixture f;
    const auto server = f.open();
    Wire configure = OpRequest("memory.runtime.configure");
    configure.runtime = MemoryRuntimeConfig{60, "scope", "net1", "dev1", "https://memory.example/", "token"};
    Wire status = OpRequest("memory.runtime.status");
    status.key = "scope";
    // Configure appears both with and without its runtime member, so the refusal cannot depend on
    // what the request carries.
    const Wire requests[] = {configure, OpRequest("memory.runtime.configure"), status,
                             OpRequest("memory.runtime.stop")};
    for (const Wire &request : requests)
        EXPECT_EQ(Exchange(server, RequestLine(request)), RefusalLine("memory_runtime_unavailable")) << request.op;
    // The schema is checked before the op is answered: an undeclared member inside runtime is
    // reported as such, not as an unavailable runtime.
    EXPECT_EQ(Exchange(server, R"({"op":"memory.runtime.configure","runtime":{"scope":"s","x":1}})" "\n"),
              RefusalLine("invalid_schema"));
}

TEST(Server, AfterCloseAnswersOnlyTheMemoryRuntimeOps)
{
    BrokerFixture f;
    const auto server = f.open();
    // Connections can still be handed to a closed server. The status and vault requests then end
    // with no bytes at all, not with a refusal line.
    server->Close();
    EXPECT_EQ(Exchange(server, RequestLine(OpRequest("status"))), "");
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.read", kServerSlot))), "");
    EXPECT_EQ(Exchange(server, RequestLine(OpRequest("memory.runtime.status"))),
              RefusalLine("memory_runtime_unavailable"));
    server->Close(); // a second close does nothing
}

TEST(Server, WritesAndReadsVaultSlots)
{
    BrokerFixture f;
    const auto server = f.open();
    // A slot that was never written is an allowed read with a null value, which lets a caller tell
    // it from a slot that holds the empty string.
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.read", kServerSlot))),
              "{\"allowed\":true,\"value\":null}\n");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "device-vault.enc")) << "a read creates nothing";

    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.write", kServerSlot, "<state & more>"))),
              "{\"allowed\":true}\n");
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.read", kServerSlot))),
              "{\"allowed\":true,\"value\":\"\\u003cstate \\u0026 more\\u003e\"}\n");

    // An absent value stores the empty string, which reads back as a string, not null.
    EXPECT_EQ(Exchange(server, R"({"op":"vault.write","key":")" + kServerSlot + "\"}\n"), "{\"allowed\":true}\n");
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.read", kServerSlot))),
              "{\"allowed\":true,\"value\":\"\"}\n");
}

TEST(Server, HidesWhyAVaultOpFailed)
{
    BrokerFixture f;
    const auto server = f.open();
    // Differs from kServerSlot only in the case of its hex digits, so the slot name is the one
    // thing wrong with these two requests.
    const std::string upper = "orvendal-device-v1-" + std::string(64, 'A') + ".state";
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.write", upper, "v"))),
              RefusalLine("protected_state_write_failed"));
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.read", upper))),
              RefusalLine("protected_state_unavailable"));

    // The file gets mode 0600 so that its contents, not its permissions, are what the read fails
    // on. The reply must equal the one for the bad slot name above, since a client may not learn
    // which of the two happened.
    brevanta::test::writeText(f.dir / "device-vault.enc", "not sealed by this broker");
    ::chmod((f.dir / "device-vault.enc").c_str(), 0600);
    EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.read", kServerSlot))),
              RefusalLine("protected_state_unavailable"));
}

TEST(Server, ALeftoverSiblingBlocksVaultWritesUntilTheNextStart)
{
    BrokerFixture f;
    {
        const auto server = f.open();
        ASSERT_EQ(Exchange(server, RequestLine(vaultRequest("vault.write", kServerSlot, "one"))), "{\"allowed\":true}\n");
        // An existing sibling makes the next write fail; it is not overwritten. The read that
        // follows still gives "one", so the failed write left the vault file as it was.
        brevanta::test::writeText(f.dir / "device-vault.enc.new", "");
        EXPECT_EQ(Exchange(server, RequestLine(vaultRequest("vault.write", kServerSlot, "two"))),
                  RefusalLine("protected_state_write_failed"));
        EXPECT_EQ(ReplyOf(Exchange(server, RequestLine(vaultRequest("vault.read", kServerSlot)))).at("value").asText(),
                  "one");
        // Closing gives up the journal lock. While it is held, another open() on the same
        // directory is rejected.
        server->Close();
    }
    const auto restarted = f.open();
    // Opening has removed the sibling, which is why the write of "two" that failed before now
    // succeeds.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "device-vault.enc.new"));
    EXPECT_EQ(Exchange(restarted, RequestLine(vaultRequest("vault.write", kServerSlot, "two"))), "{\"allowed\":true}\n");
}

TEST(Server, RemovesLeftoverSiblingsOfItsStateFilesWhenItStarts)
{
    BrokerFixture f;
    namespace fs = std::filesystem;
    fs::create_directories(f.dir / "invitations");
    fs::create_directories(f.dir / "wake-attempts" / "ab");
    // One sibling at the top level and others one and two directories down, so the cleanup has to
    // descend into both subdirectories.
    const fs::path leftovers[] = {f.dir / "policy.json.new", f.dir / "wake-amt.enc.new",
                                  f.dir / "invitations" / "0123.json.new",
                                  f.dir / "wake-attempts" / "ab" / "abcd.enc.new"};
    // notes.new shows that the suffix alone is not enough: only siblings of the broker's own files
    // go. The other two are state files under their final names.
    const fs::path kept[] = {f.dir / "notes.new", f.dir / "invitations" / "0123.json",
                             f.dir / "wake-attempts" / "ab" / "abcd.enc"};
    // Everything must be in place before open(), because the removal happens while the server
    // starts.
    for (const fs::path &path : leftovers)
        brevanta::test::writeText(path, "");
    for (const fs::path &path : kept)
        brevanta::test::writeText(path, "");

    const auto server = f.open();
    for (const fs::path &path : leftovers)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path &path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(Server, ReadsThePolicyAndTheVaultAfreshFromItsDirectory)
{
    BrokerFixture f;
    const auto server = f.open();
    LocalPolicy changed = server->livePolicy();
    changed.revision = 2;
    // Written behind the server's back. livePolicy() must see the change on its next call, while
    // Policy() goes on returning what was loaded at open().
    privateJSON(f.dir / "policy.json", changed);
    EXPECT_EQ(server->livePolicy().revision, 2u);
    EXPECT_EQ(server->Policy().revision, 1u) << "the loaded policy stays until an op replaces it";
    // The file is still well-formed JSON of the right shape, but its device fails validation.
    // livePolicy() then throws and does not fall back to the loaded policy.
    changed.device = "not an id";
    privateJSON(f.dir / "policy.json", changed);
    EXPECT_THROW(server->livePolicy(), Rejected);

    // Without a vault file the state is an empty map, not an error.
    EXPECT_TRUE(server->stateData().empty());
    server->WriteState(kServerSlot, "kept");
    EXPECT_EQ(server->stateData(), (std::map<std::string, std::string>{{kServerSlot, "kept"}}));
    // The state cipher opens what the vault sealed, under the vault's associated data.
    const std::string sealed = brevanta::test::readText(f.dir / "device-vault.enc");
    // The vault file is the nonce followed by the sealed bytes, so the first kGcmNonceSize bytes
    // are split off before opening.
    const ByteView bytes = AsBytes(sealed);
    // The associated data names the device, so a vault sealed under another device's name would
    // not open even with the same key.
    const auto plain = server->stateCipher().open(bytes.first(kGcmNonceSize), bytes.subspan(kGcmNonceSize),
                                                  AsBytes("device-vault-v1|dev1"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(AsText(plain->view()), "{\"" + kServerSlot + "\":\"kept\"}");
}

TEST(Server, OpensOnlyAValidDirectoryThatNoOtherBrokerServes)
{
    BrokerFixture f;
    const auto server = f.open();
    EXPECT_THROW(f.open(), Rejected) << "the journal is locked";
    server->Close();
    // The lock goes with Close(), not with the server object, which still exists here.
    EXPECT_NO_THROW(f.open());

    // A second fixture with no server on it, so the rejection can come only from the policy file
    // and not from a held lock.
    BrokerFixture broken;
    brevanta::test::writeText(broken.dir / "policy.json", "{}");
    EXPECT_THROW(broken.open(), Rejected);
    // Only some std::exception is required here; a missing directory need not be reported as
    // Rejected.
    EXPECT_THROW(Server::Open(broken.temp / "missing"), std::exception);
}

TEST(Server, FormsRefusalCodesByTheOpsRule)
{
    const auto rejected = std::make_exception_ptr(Rejected("network_denied"));
    const auto plain = std::make_exception_ptr(std::runtime_error("private_regular_file_required"));
    EXPECT_EQ(ErrorText(rejected), "network_denied");
    EXPECT_EQ(ErrorText(plain), "private_regular_file_required");
    // A thrown value that is not a std::exception has no text to give, so it gets the general
    // code.
    EXPECT_EQ(ErrorText(std::make_exception_ptr(42)), "internal_error");

    // The handlers are null because only the forming of the refusal is tested. The default form
    // passes on the code of a Rejected and turns other exceptions into internal_error, Text passes
    // on the exception's own text, and Fixed answers with its one code even when a Rejected
    // carries a more precise one.
    const Op code{nullptr};
    const Op text{nullptr, FailureForm::Text};
    const Op fixed{nullptr, FailureForm::Fixed, "protected_state_unavailable"};
    EXPECT_EQ(FailedOp(code, plain).line(), RefusalLine("internal_error"));
    EXPECT_EQ(FailedOp(code, rejected).line(), RefusalLine("network_denied"));
    EXPECT_EQ(FailedOp(text, plain).line(), RefusalLine("private_regular_file_required"));
    EXPECT_EQ(FailedOp(fixed, rejected).line(), RefusalLine("protected_state_unavailable"));
}

} // namespace
} // namespace keystead
