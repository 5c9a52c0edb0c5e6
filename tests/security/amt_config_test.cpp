#include <gtest/gtest.h>

#include <functional>

#include "security/wake/amt_config.h"
#include "tests/security/wake_failure_of.h"

namespace keystead {
namespace {

const std::string kPin(64, 'a');

AMTConfig valid()
{
    return {"https://192.168.1.50:16993/wsman", kPin, "admin", "P@ssw0rd!"};
}

struct Case
{
    const char *name;
    std::function<void(AMTConfig &)> change;
    bool accepted;
};

TEST(AmtConfig, ValidatesEndpointPinAndCredentials)
{
    const Case cases[] = {
        {"private IPv4", [](AMTConfig &) {}, true},
        {"10/8 and 172.16/12", [](AMTConfig &c) { c.Endpoint = "https://10.0.0.7:16993/wsman"; }, true},
        {"private IPv6 in brackets", [](AMTConfig &c) { c.Endpoint = "https://[fd12:3456::7]:16993/wsman"; }, true},
        {"scheme in upper case", [](AMTConfig &c) { c.Endpoint = "HTTPS://192.168.1.50:16993/wsman"; }, true},
        {"http", [](AMTConfig &c) { c.Endpoint = "http://192.168.1.50:16993/wsman"; }, false},
        {"http whose rest past eight characters is valid",
         [](AMTConfig &c) { c.Endpoint = "http://x192.168.1.50:16993/wsman"; }, false},
        {"port 16992", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50:16992/wsman"; }, false},
        {"no port", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50/wsman"; }, false},
        {"IPv6 without port", [](AMTConfig &c) { c.Endpoint = "https://[fd12::7]/wsman"; }, false},
        {"trailing slash", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50:16993/wsman/"; }, false},
        {"other path", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50:16993/wsman-anon"; }, false},
        {"no path", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50:16993"; }, false},
        {"an address cut by a NUL",
         [](AMTConfig &c) { c.Endpoint = std::string("https://192.168.1.50\0x:16993/wsman", 34); }, false},
        {"query", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50:16993/wsman?x=1"; }, false},
        {"fragment", [](AMTConfig &c) { c.Endpoint = "https://192.168.1.50:16993/wsman#top"; }, false},
        {"user information", [](AMTConfig &c) { c.Endpoint = "https://admin@192.168.1.50:16993/wsman"; }, false},
        {"host name", [](AMTConfig &c) { c.Endpoint = "https://amt.local:16993/wsman"; }, false},
        {"public address", [](AMTConfig &c) { c.Endpoint = "https://8.8.8.8:16993/wsman"; }, false},
        {"loopback", [](AMTConfig &c) { c.Endpoint = "https://127.0.0.1:16993/wsman"; }, false},
        {"IPv6 loopback", [](AMTConfig &c) { c.Endpoint = "https://[::1]:16993/wsman"; }, false},
        {"unspecified", [](AMTConfig &c) { c.Endpoint = "https://[::]:16993/wsman"; }, false},
        {"IPv6 zone", [](AMTConfig &c) { c.Endpoint = "https://[fd12::7%25eth0]:16993/wsman"; }, false},
        {"IPv4 in brackets", [](AMTConfig &c) { c.Endpoint = "https://[192.168.1.50]:16993/wsman"; }, false},
        {"leading zero", [](AMTConfig &c) { c.Endpoint = "https://192.168.001.50:16993/wsman"; }, false},
        {"upper-case pin", [](AMTConfig &c) { c.CertificateSHA256 = std::string(64, 'F'); }, true},
        {"pin of 63", [](AMTConfig &c) { c.CertificateSHA256 = std::string(63, 'a'); }, false},
        {"pin of 65", [](AMTConfig &c) { c.CertificateSHA256 = std::string(65, 'a'); }, false},
        {"pin not hex", [](AMTConfig &c) { c.CertificateSHA256 = std::string(63, 'a') + "g"; }, false},
        {"empty user", [](AMTConfig &c) { c.Username.clear(); }, false},
        {"user of 64", [](AMTConfig &c) { c.Username = std::string(64, 'u'); }, true},
        {"user of 65", [](AMTConfig &c) { c.Username = std::string(65, 'u'); }, false},
        {"password of 256 with spaces",
         [](AMTConfig &c) { c.Password = std::string(128, ' ') + std::string(128, 'p'); }, true},
        {"password of 257", [](AMTConfig &c) { c.Password = std::string(257, 'p'); }, false},
        {"empty password", [](AMTConfig &c) { c.Password.clear(); }, false},
        {"password with a quote", [](AMTConfig &c) { c.Password = "pa\"ss"; }, false},
        {"password with a backslash", [](AMTConfig &c) { c.Password = "pa\\ss"; }, false},
        {"password with a tab", [](AMTConfig &c) { c.Password = "pa\tss"; }, false},
        {"password with a non-ASCII letter", [](AMTConfig &c) { c.Password = "caf\xc3\xa9"; }, false},
        {"user with an invalid byte", [](AMTConfig &c) { c.Username = "ad\xffmin"; }, false},
    };
    for (const Case &c : cases) {
        AMTConfig config = valid();
        c.change(config);
        EXPECT_EQ(test::FailureOf([&] { config.Validate(); }), c.accepted ? "" : "amt_request_not_confirmed") << c.name;
    }
}

} // namespace
} // namespace keystead
