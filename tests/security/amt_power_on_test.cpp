#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "security/wake/amt_config.h"
#include "security/wake/pinned_https_client.h"
#include "security/wake/wake_failure.h"
#include "tests/security/broker/isolated_wake.h"
#include "tests/security/wake_failure_of.h"
#include "tests/support/loopback_https_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_certificate.h"

namespace keystead {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::ServerConnection;

const IPAddress kFirmwareAddress = IPv4{192, 168, 1, 50};
const IPv4 kLoopback{127, 0, 0, 1};
constexpr const char *kUser = "admin";
constexpr const char *kPassword = "P@ss w0rd!";
constexpr const char *kRealm = "Digest:4F2C0000000000000000000000000000";
constexpr const char *kNonce = "Zm9yIHRlc3RzIG9ubHk=";
const std::string kPmsNamespace = "http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_PowerManagementService";

// The test-only dial seam: whatever address the client asks for, it connects to the
// loopback server, and it refuses to connect anywhere that is not loopback.
class LoopbackDialer final : public Dialer
{
public:
    explicit LoopbackDialer(std::uint16_t port) : m_port(port) {}

    SocketHandle dial(const IPAddress &address, std::uint16_t port, const Deadline &deadline) const override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_asked.emplace_back(address, port);
        }
        const IPAddress target = kLoopback;
        if (std::get<IPv4>(target)[0] != 127) {
            ADD_FAILURE() << "a test tried to leave loopback";
            FailAMT();
        }
        return TcpDialer().dial(target, m_port, deadline);
    }

    std::vector<std::pair<IPAddress, std::uint16_t>> asked() const
    {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::uint16_t m_port;
    mutable std::mutex m_mutex;
    mutable std::vector<std::pair<IPAddress, std::uint16_t>> m_asked;
};

std::string digestHex(const std::string &algorithm, const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, algorithm == "SHA-256" ? EVP_sha256() : EVP_md5(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
        hex += std::string{kDigits[digest[i] >> 4], kDigits[digest[i] & 15]};
    return hex;
}

// name -> value of an Authorization header, quotes removed.
std::map<std::string, std::string> digestFields(const std::string &header)
{
    std::map<std::string, std::string> fields;
    if (header.rfind("Digest ", 0) != 0)
        return fields;
    std::string rest = header.substr(7);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(", "), rest.size());
        const std::string item = rest.substr(0, end);
        const std::size_t equals = item.find('=');
        std::string value = item.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        fields[item.substr(0, equals)] = value;
        rest.erase(0, std::min(end + 2, rest.size()));
    }
    return fields;
}

std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    const std::size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

std::string confirmation(const std::string &messageId, int returnValue)
{
    return "<a:Envelope xmlns:a=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:b=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:g=\"" +
           kPmsNamespace + "\"><a:Header><b:RelatesTo>uuid:" + messageId +
           "</b:RelatesTo></a:Header><a:Body><g:RequestPowerStateChange_OUTPUT><g:ReturnValue>" +
           std::to_string(returnValue) + "</g:ReturnValue></g:RequestPowerStateChange_OUTPUT></a:Body></a:Envelope>";
}

// What the loopback firmware does; the defaults answer like a provisioned AMT.
struct FirmwareScript
{
    std::string algorithm; // as announced in the challenge; empty: not announced
    std::string qop = "auth";
    std::string opaque;
    std::optional<std::string> challenge;  // the whole WWW-Authenticate value
    std::optional<std::string> probeReply; // a whole reply in place of the challenge
    std::optional<std::string> powerReply; // a whole reply in place of the confirmation
    int returnValue = 0;
    int powerStatus = 200; // the HTTP status the confirmation comes with
    bool chunked = false;
    std::size_t padTo = 0;  // trailing white space up to this many body bytes
    int trickleSeconds = 0; // the probe's reply goes out a byte per second for this long
    bool silent = false;    // the probe gets no reply at all
};

// A fake AMT firmware behind the loopback server: it challenges, checks the Digest answer
// with its own arithmetic, and powers on only for a well-formed, authenticated request.
class FakeFirmware
{
public:
    FakeFirmware(FirmwareScript script, test::ManualClock &clock) : m_script(std::move(script)), m_clock(clock) {}

    void handle(const HttpRequest &request, ServerConnection &connection)
    {
        if (request.header("authorization").empty())
            return answerProbe(request, connection);
        std::string problem = checkPowerRequest(request);
        const std::string messageId = between(request.body, "<a:MessageID>uuid:", "</a:MessageID>");
        {
            const std::lock_guard lock(m_mutex);
            m_problems.push_back(problem);
            m_poweredOn = m_poweredOn || problem.empty();
        }
        if (!problem.empty())
            return (void)connection.send(HttpResponse(401, "Unauthorized", {{"WWW-Authenticate", challenge()}}, ""));
        if (m_script.powerReply)
            return (void)connection.send(*m_script.powerReply);
        connection.send(reply(confirmation(messageId, m_script.returnValue)));
    }

    bool poweredOn() const
    {
        const std::lock_guard lock(m_mutex);
        return m_poweredOn;
    }

    std::vector<std::string> problems() const
    {
        const std::lock_guard lock(m_mutex);
        return m_problems;
    }

private:
    std::string challenge() const
    {
        if (m_script.challenge)
            return *m_script.challenge;
        std::string value = "Digest realm=\"" + std::string(kRealm) + "\", nonce=\"" + kNonce + "\"";
        if (!m_script.algorithm.empty())
            value += ", algorithm=" + m_script.algorithm;
        if (!m_script.qop.empty())
            value += ", qop=\"" + m_script.qop + "\"";
        if (!m_script.opaque.empty())
            value += ", opaque=\"" + m_script.opaque + "\"";
        return value;
    }

    std::string reply(std::string body) const
    {
        if (body.size() < m_script.padTo)
            body.append(m_script.padTo - body.size(), ' ');
        const int status = m_script.powerStatus;
        const std::string reason = status == 200 ? "OK" : "Internal Server Error";
        if (!m_script.chunked)
            return HttpResponse(status, reason, {{"Content-Type", "application/soap+xml;charset=UTF-8"}}, body);
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 1000) {
            const std::string piece = body.substr(at, 1000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            out += std::string(size) + "\r\n" + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    }

    void answerProbe(const HttpRequest &request, ServerConnection &connection)
    {
        if (m_script.silent)
            return connection.waitForClose();
        EXPECT_NE(
            request.body.find("<Identify xmlns=\"http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd\""),
            std::string::npos);
        const std::string answer =
            m_script.probeReply.value_or(HttpResponse(401, "Unauthorized", {{"WWW-Authenticate", challenge()}}, ""));
        for (int second = 0; second < m_script.trickleSeconds; ++second) {
            m_clock.advance(1s);
            if (!connection.send(answer.substr(static_cast<std::size_t>(second), 1)))
                return;
        }
        connection.send(answer.substr(static_cast<std::size_t>(m_script.trickleSeconds)));
    }

    std::string checkPowerRequest(const HttpRequest &request) const
    {
        std::map<std::string, std::string> fields = digestFields(request.header("authorization"));
        std::string algorithm = m_script.algorithm.empty() ? "MD5" : m_script.algorithm;
        std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        const std::string ha1 = digestHex(algorithm, std::string(kUser) + ":" + kRealm + ":" + kPassword);
        const std::string ha2 = digestHex(algorithm, "POST:/wsman");
        const bool qop = !m_script.qop.empty();
        const std::string expected =
            qop ? digestHex(algorithm, ha1 + ":" + kNonce + ":00000001:" + fields["cnonce"] + ":auth:" + ha2)
                : digestHex(algorithm, ha1 + ":" + kNonce + ":" + ha2);
        const std::string messageId = between(request.body, "<a:MessageID>uuid:", "</a:MessageID>");
        if (fields["username"] != kUser || fields["realm"] != kRealm || fields["nonce"] != kNonce ||
            fields["uri"] != "/wsman" || fields["algorithm"] != algorithm || fields["response"] != expected)
            return "digest answer does not match: " + request.header("authorization");
        if (qop != (fields["qop"] == "auth" && fields["nc"] == "00000001" && fields["cnonce"] == messageId))
            return "qop fields do not match: " + request.header("authorization");
        if (fields.count("opaque") != (m_script.opaque.empty() ? 0u : 1u) || fields["opaque"] != m_script.opaque)
            return "opaque not echoed";
        if (messageId.size() != 32 || messageId.find_first_not_of("0123456789abcdef") != std::string::npos)
            return "message id is not 32 lower-case hex digits: " + messageId;
        if (request.target != "/wsman" || request.header("content-type") != "application/soap+xml;charset=UTF-8" ||
            request.header("host") != "192.168.1.50:16993")
            return "request line or headers";
        if (between(request.body, "<a:Action>", "</a:Action>") != kPmsNamespace + "/RequestPowerStateChange" ||
            between(request.body, "<p:PowerState>", "</p:PowerState>") != "2" ||
            between(request.body, "<a:To>", "</a:To>") != "https://192.168.1.50:16993/wsman")
            return "not a power-on request: " + request.body;
        return {};
    }

    const FirmwareScript m_script;
    test::ManualClock &m_clock;
    mutable std::mutex m_mutex;
    bool m_poweredOn = false;
    std::vector<std::string> m_problems;
};

struct Setup
{
    std::chrono::seconds notBefore = -1h;
    std::chrono::seconds notAfter = 24h;
    int maxTlsVersion = 0;
    bool upperCasePin = false;
    bool otherPin = false;
    std::chrono::seconds handshakeDelay{0}; // clock time spent before each handshake answer
    std::function<void()> beforeHandshake;  // in place of the delay
};

// One loopback firmware with its certificate, its server and the dial seam.
class Bench
{
public:
    Bench(FirmwareScript script, Setup setup = {})
        : m_certificate(setup.notBefore, setup.notAfter), m_firmware(std::move(script), clock),
          m_server(m_certificate, [this](const HttpRequest &r, ServerConnection &c) { m_firmware.handle(r, c); },
                   {setup.maxTlsVersion, beforeHandshake(setup)}),
          m_dialer(m_server.port())
    {
        config.Endpoint = "https://192.168.1.50:16993/wsman";
        config.CertificateSHA256 = setup.otherPin ? test::TestCertificate().sha256() : m_certificate.sha256();
        if (setup.upperCasePin)
            std::transform(config.CertificateSHA256.begin(), config.CertificateSHA256.end(),
                           config.CertificateSHA256.begin(), [](unsigned char c) { return std::toupper(c); });
        config.Username = kUser;
        config.Password = kPassword;
    }

    // The failure text, or "" when the firmware confirmed.
    std::string powerOn(const Context &context)
    {
        return test::FailureOf([&] { config.PowerOn(context, m_dialer); });
    }
    std::string powerOn() { return powerOn(Context(clock)); }

    std::function<void()> beforeHandshake(const Setup &setup)
    {
        if (setup.beforeHandshake || setup.handshakeDelay == 0s)
            return setup.beforeHandshake;
        return [this, delay = setup.handshakeDelay] { clock.advance(delay); };
    }

    test::ManualClock clock;
    AMTConfig config;
    const FakeFirmware &firmware() const { return m_firmware; }
    std::size_t requestsSeen() const { return m_server.requests().size(); }
    const LoopbackDialer &dialer() const { return m_dialer; }

private:
    test::TestCertificate m_certificate;
    FakeFirmware m_firmware;
    test::LoopbackHttpsServer m_server;
    LoopbackDialer m_dialer;
};

struct PowerOnCase
{
    const char *name;
    FirmwareScript script;
    Setup setup;
};

TEST(AmtPowerOn, PowersOnTheLoopbackFirmwareWithEveryDigestForm)
{
    const PowerOnCase cases[] = {
        {"MD5 by default, qop auth", {}, {}},
        {"MD5 announced, no qop", {.algorithm = "MD5", .qop = ""}, {}},
        {"SHA-256 with qop auth", {.algorithm = "SHA-256"}, {}},
        {"sha-256 in lower case, no qop", {.algorithm = "sha-256", .qop = ""}, {}},
        {"opaque echoed", {.algorithm = "SHA-256", .opaque = "b3BhcXVl/+="}, {}},
        {"qop offering auth-int and auth", {.qop = "auth-int, auth"}, {}},
        {"chunked confirmation", {.chunked = true, .padTo = 5000}, {}},
        {"confirmation of exactly 64 KiB", {.padTo = 65536}, {}},
        {"upper-case pin", {}, {.upperCasePin = true}},
        {"server limited to TLS 1.2", {}, {.maxTlsVersion = TLS1_2_VERSION}},
        {"handshake answered after 4 s", {}, {.handshakeDelay = 4s}},
        {"probe reply trickling for 11 s", {.trickleSeconds = 11}, {}},
    };
    for (const PowerOnCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.script, c.setup);
        EXPECT_EQ(bench.powerOn(), "");
        EXPECT_TRUE(bench.firmware().poweredOn());
        EXPECT_EQ(bench.firmware().problems(), std::vector<std::string>{""});
        const auto asked = bench.dialer().asked();
        ASSERT_EQ(asked.size(), 2u) << "the probe and the power request";
        for (const auto &[address, port] : asked) {
            EXPECT_EQ(address, kFirmwareAddress);
            EXPECT_EQ(port, 16993);
        }
    }
}

TEST(AmtPowerOn, EveryFaultEndsInTheOneError)
{
    const std::string redirect = HttpResponse(302, "Found", {{"Location", "https://192.168.1.51:16993/wsman"}}, "");
    const std::string digest = "Digest realm=\"" + std::string(kRealm) + "\", nonce=\"" + kNonce + "\", qop=\"auth\"";
    const PowerOnCase cases[] = {
        {"probe answered 200", {.probeReply = HttpResponse(200, "OK", {}, "<anonymous/>")}, {}},
        {"probe answered 200 with a challenge",
         {.probeReply = HttpResponse(200, "OK", {{"WWW-Authenticate", digest}}, "<anonymous/>")},
         {}},
        {"probe redirected", {.probeReply = redirect}, {}},
        {"probe without a challenge", {.probeReply = HttpResponse(401, "Unauthorized", {}, "")}, {}},
        {"Basic challenge", {.challenge = "Basic realm=\"AMT\""}, {}},
        {"challenge with a carriage return", {.challenge = "Digest realm=\"a\rb\", nonce=\"n\", qop=\"auth\""}, {}},
        {"challenge without commas", {.challenge = "Digest realm=\"AMT\" nonce=\"n\" qop=\"auth\""}, {}},
        {"MD5-sess", {.algorithm = "MD5-sess"}, {}},
        {"qop auth-int only", {.qop = "auth-int"}, {}},
        {"power request redirected", {.powerReply = redirect}, {}},
        {"power request failed", {.powerReply = HttpResponse(500, "Internal Server Error", {}, "")}, {}},
        {"confirmation under status 500", {.powerStatus = 500}, {}},
        {"firmware refused the state change", {.returnValue = 2}, {}},
        {"confirmation of 65,537 bytes", {.padTo = 65537}, {}},
        {"chunked confirmation over 64 KiB", {.chunked = true, .padTo = 65537}, {}},
    };
    for (const PowerOnCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.script, c.setup);
        EXPECT_EQ(bench.powerOn(), "amt_request_not_confirmed");
        // The firmware may have acted on some of these; the caller cannot tell and must not.
        for (const auto &[address, port] : bench.dialer().asked())
            EXPECT_EQ(address, kFirmwareAddress) << "no redirect is followed";
    }
}

TEST(AmtPowerOn, AnUntrustedCertificateGetsNoRequest)
{
    const PowerOnCase cases[] = {
        {"another certificate's pin", {}, {.otherPin = true}},
        {"expired yesterday", {}, {.notBefore = -48h, .notAfter = -24h}},
        {"valid only from tomorrow", {}, {.notBefore = 24h, .notAfter = 48h}},
    };
    for (const PowerOnCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.script, c.setup);
        EXPECT_EQ(bench.powerOn(), "amt_request_not_confirmed");
        EXPECT_EQ(bench.requestsSeen(), 0u);
    }
}

TEST(AmtPowerOn, NoRequestOutlivesItsLimits)
{
    const PowerOnCase cases[] = {
        {"reply still trickling at 12 s", {.trickleSeconds = 12}, {}},
        {"handshake answered after 5 s", {}, {.handshakeDelay = 5s}},
    };
    for (const PowerOnCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.script, c.setup);
        EXPECT_EQ(bench.powerOn(), "amt_request_not_confirmed");
        EXPECT_FALSE(bench.firmware().poweredOn());
    }
}

TEST(AmtPowerOn, TheContextDeadlineCutsTheLimitShort)
{
    Bench early({.trickleSeconds = 4});
    EXPECT_EQ(early.powerOn(Context(early.clock, early.clock.now() + 5s)), "");

    Bench late({.trickleSeconds = 5});
    EXPECT_EQ(late.powerOn(Context(late.clock, late.clock.now() + 5s)), "amt_request_not_confirmed");

    Bench ended({});
    EXPECT_EQ(ended.powerOn(Context(ended.clock, ended.clock.now())), "amt_request_not_confirmed");
    EXPECT_TRUE(ended.dialer().asked().empty());
}

TEST(AmtPowerOn, ASilentFirmwareCannotHoldTheRequest)
{
    // The clock stands still here, so only the poll limit derived from the deadline ends each wait.
    Bench silent({.silent = true});
    EXPECT_EQ(silent.powerOn(Context(silent.clock, silent.clock.now() + 50ms)), "amt_request_not_confirmed");
    EXPECT_FALSE(silent.firmware().poweredOn());

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    Bench mute({}, {.beforeHandshake = [released] { released.wait_for(10s); }});
    EXPECT_EQ(mute.powerOn(Context(mute.clock, mute.clock.now() + 50ms)), "amt_request_not_confirmed");
    release.set_value();
    EXPECT_EQ(mute.requestsSeen(), 0u);
}

TEST(AmtPowerOn, InvalidSettingsDialNothing)
{
    Bench bench({});
    bench.config.Endpoint = "https://192.168.1.50:16992/wsman";
    EXPECT_EQ(bench.powerOn(), "amt_request_not_confirmed");
    EXPECT_TRUE(bench.dialer().asked().empty());
}

TEST(PinnedHttpsClient, AHeaderValueThatCouldBreakItsLineIsRefusedBeforeAnyConnection)
{
    const test::UnreachableDialer dialer;
    const PinnedHttpsClient client(dialer, {*ParseIP("127.0.0.1"), 16993, "127.0.0.1:16993", "/wsman"}, std::string(64, 'a'));
    test::ManualClock clock;
    const Context context(clock);
    for (const std::string_view value : {std::string_view("Digest realm=\"a\x01b\""), std::string_view("a\x7f"),
                                         std::string_view("a\r\nX-Injected: 1")}) {
        const HttpHeader headers[] = {{"Authorization", value}};
        EXPECT_EQ(test::FailureOf([&] { client.post(context, headers, "{}"); }), "amt_request_not_confirmed");
    }
    EXPECT_EQ(dialer.dials, 0);
    // A tab belongs in a header value: the request goes as far as the connection.
    const HttpHeader tabbed[] = {{"Authorization", "Digest\trealm=\"a\""}};
    EXPECT_EQ(test::FailureOf([&] { client.post(context, tabbed, "{}"); }), "amt_request_not_confirmed");
    EXPECT_EQ(dialer.dials, 1);
}

TEST(PinnedHttpsClient, AReplyOutsideTlsIsTheOneError)
{
    const test::TestCertificate certificate;
    const test::LoopbackHttpsServer server(certificate, [](const HttpRequest &, ServerConnection &connection) {
        connection.sendOutsideTls(HttpResponse(200, "OK", {}, "<reply/>"));
    });
    const LoopbackDialer dialer(server.port());
    const PinnedHttpsClient client(dialer, {kFirmwareAddress, 16993, "192.168.1.50:16993", "/wsman"},
                                   certificate.sha256());
    test::ManualClock clock;
    EXPECT_EQ(test::FailureOf([&] { client.post(Context(clock), {}, "{}"); }), "amt_request_not_confirmed");
}

} // namespace
} // namespace keystead
