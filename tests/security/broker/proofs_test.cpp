#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "security/broker/unix_time.h"
#include "security/crypto.h"
#include "security/encoding.h"
#include "security/session_proof.h"
#include "security/signed_record.h"
#include "tests/security/broker/broker_fixture.h"
#include "tests/support/files.h"

namespace keystead {
namespace {

using test::BrokerFixture;
using test::Exchange;
using test::OpRequest;
using test::RefusalLine;
using test::ReplyOf;
using test::RequestLine;

const std::string kAudience = "https://relay.example/kelvaro/";

// A broker whose installation pinned the account service's origin.
struct PinnedBroker : BrokerFixture
{
    std::int64_t now = UnixSeconds();

    PinnedBroker() { pinOrigin("{\"audience\":\"" + kAudience + "\"}", 0600); }

    void pinOrigin(const std::string &json, mode_t mode) const
    {
        const auto path = dir / "session-origin.json";
        brevanta::test::writeText(path, json);
        ::chmod(path.c_str(), mode);
    }

    Wire sessionRequest() const
    {
        Wire request = OpRequest("session.proof");
        request.session = SessionContext{1, "session", "bind", kAudience, "net1", "dev1", "dev1",
                                         "request-00000001", EncodeURL(RandomBytes(32)), 1, Hash({}), now - 5,
                                         now + 30};
        return request;
    }

    Wire rememberedRequest(const std::string &deviceKey) const
    {
        Wire request = OpRequest("remembered.proof");
        request.remembered = RememberedContext{1, "remembered-session", "login", kAudience, "net1", "dev1",
                                               "request-00000001", deviceKey, EncodeURL(RandomBytes(32)), 0,
                                               Hash({}), now - 5, now + 30};
        return request;
    }
};

// The reply allows the request, and its proof opens with the device key to the context sent.
template <class Context>
void expectProofOf(const JsonValue::Object &reply, const std::string &deviceKey, const Context &sent)
{
    ASSERT_TRUE(reply.at("allowed").asBool());
    const JsonValue::Object &proof = reply.at("proof").asObject();
    Context signedContext;
    openSigned(Signed{proof.at("body").asText(), proof.at("signature").asText()}, deviceKey, signedContext);
    EXPECT_EQ(Canonical(signedContext), Canonical(sent));
}

TEST(Proofs, SignsASessionContextWithTheDeviceKey)
{
    PinnedBroker f;
    const auto server = f.open();
    const Wire request = f.sessionRequest();
    const JsonValue::Object reply = ReplyOf(Exchange(server, RequestLine(request)));

    expectProofOf(reply, server->Policy().deviceKey, *request.session);
    EXPECT_EQ(reply.at("public_key").asText(), server->Policy().deviceKey);
}

TEST(Proofs, RefusesASessionProofWithoutAPinnedOrigin)
{
    PinnedBroker f;
    const auto server = f.open();
    EXPECT_EQ(Exchange(server, RequestLine(OpRequest("session.proof"))), RefusalLine("missing_session_context"));

    const struct
    {
        std::string json;
        mode_t mode;
    } unpinned[] = {
        {"{\"audience\":\"" + kAudience + "\"}", 0640},
        {"{\"audience\":\"" + kAudience + "\",\"extra\":1}", 0600},
        {"{\"audience\":\"" + kAudience + "\"," + std::string(4096, ' ') + "}", 0600},
    };
    for (const auto &origin : unpinned) {
        f.pinOrigin(origin.json, origin.mode);
        EXPECT_EQ(Exchange(server, RequestLine(f.sessionRequest())), RefusalLine("session_origin_not_pinned"));
    }
    std::filesystem::remove(f.dir / "session-origin.json");
    EXPECT_EQ(Exchange(server, RequestLine(f.sessionRequest())), RefusalLine("session_origin_not_pinned"));

    f.pinOrigin("{\"audience\":\"https://other.example/\"}", 0600);
    EXPECT_EQ(Exchange(server, RequestLine(f.sessionRequest())), RefusalLine("session_context_denied"));
}

TEST(Proofs, SignsARememberedContextWithTheDeviceKey)
{
    PinnedBroker f;
    const auto server = f.open();
    const Wire request = f.rememberedRequest(server->Policy().deviceKey);
    const JsonValue::Object reply = ReplyOf(Exchange(server, RequestLine(request)));

    expectProofOf(reply, server->Policy().deviceKey, *request.remembered);
}

// Both proofs read the time the server is given, as every other operation does: contexts of an
// hour ago are signed by a server whose clock stands then, and refused by one that reads the
// system's.
TEST(Proofs, TellTheTimeByTheServersClock)
{
    PinnedBroker f;
    f.now -= 3600;
    const auto then = std::chrono::system_clock::time_point(std::chrono::seconds(f.now));
    const WallClock standing{[then] { return then; }, [](std::chrono::system_clock::duration) {}};
    auto server = f.open(kExchangeLimit, standing);
    const std::string deviceKey = server->Policy().deviceKey;

    const Wire session = f.sessionRequest();
    expectProofOf(ReplyOf(Exchange(server, RequestLine(session))), deviceKey, *session.session);
    const Wire remembered = f.rememberedRequest(deviceKey);
    expectProofOf(ReplyOf(Exchange(server, RequestLine(remembered))), deviceKey, *remembered.remembered);

    server.reset();
    const auto systemTimed = f.open();
    EXPECT_EQ(Exchange(systemTimed, RequestLine(session)), RefusalLine("session_context_denied"));
    EXPECT_EQ(Exchange(systemTimed, RequestLine(remembered)), RefusalLine("remembered_context_denied"));
}

TEST(Proofs, RefusesARememberedProofByItsCode)
{
    PinnedBroker f;
    const auto server = f.open();
    const Wire request = f.rememberedRequest(server->Policy().deviceKey);
    EXPECT_EQ(Exchange(server, RequestLine(OpRequest("remembered.proof"))),
              RefusalLine("missing_remembered_context"));
    EXPECT_EQ(Exchange(server, RequestLine(f.rememberedRequest(Encode(Bytes(32, 1))))),
              RefusalLine("remembered_context_denied"));

    f.pinOrigin("{\"audience\":\"" + kAudience + "\",\"extra\":1}", 0600);
    EXPECT_EQ(Exchange(server, RequestLine(request)), RefusalLine("invalid_schema"));
    f.pinOrigin("{\"audience\":\"" + kAudience + "\"}", 0640);
    EXPECT_EQ(Exchange(server, RequestLine(request)), RefusalLine("internal_error"));
    std::filesystem::remove(f.dir / "session-origin.json");
    EXPECT_EQ(Exchange(server, RequestLine(request)), RefusalLine("internal_error"));
}

} // namespace
} // namespace keystead
