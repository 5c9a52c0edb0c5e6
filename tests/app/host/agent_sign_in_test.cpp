/*
 * Checks which sign-in addresses browserLoginUri() hands back and with what text it fails on the
 * others. withCallback() builds an authorize address around a given callback, and a table pairs
 * each address with the expected verdict. failureMessage() turns the outcome of a call into text,
 * so accepted and refused rows share one comparison.
 */
#include "app/host/agent_sign_in.h"

#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

const QString refusedText = QStringLiteral("Codex вернул неподдерживаемый адрес входа");

QString withCallback(const char *page, const char *callback)
{
    return QString::fromLatin1(page) + QStringLiteral("?response_type=code&redirect_uri=")
           + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(callback))) + QStringLiteral("&state=s");
}

TEST(AgentSignInTest, OnlyTheVendorsAuthorizePageWithALoopbackCallbackIsOpened)
{
    const char *callback = "http://127.0.0.1:1455/auth/callback";
    // The refused rows mostly depart from the accepted first row in one point: port, user info,
    // scheme, host, path or fragment of the page, then the same kinds of change in the callback.
    // Port 443 passes because it is the default of https, while 8443 does not. The last two rows
    // have no redirect_uri at all and a second one after a good one.
    const std::pair<QString, bool> cases[] = {
        {withCallback("https://auth.openai.com/oauth/authorize", callback), true},
        {withCallback("https://auth.api.openai.org/authorize", callback), true},
        {withCallback("https://auth.openai.com:443/oauth/authorize", "http://localhost:1455/auth/callback"), true},
        {withCallback("https://auth.openai.com/oauth/authorize", "http://[::1]:1455/auth/callback"), true},
        {withCallback("https://auth.openai.com:8443/oauth/authorize", callback), false},
        {withCallback("https://user@auth.openai.com/oauth/authorize", callback), false},
        {withCallback("http://auth.openai.com/oauth/authorize", callback), false},
        {withCallback("https://auth.openai.com.example.net/oauth/authorize", callback), false},
        {withCallback("https://auth.openai.com/oauth/token", callback), false},
        {withCallback("https://auth.openai.com/oauth/authorize", callback) + QStringLiteral("#top"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", "http://example.net:1455/auth/callback"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", "http://127.0.0.1/auth/callback"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", "https://127.0.0.1:1455/auth/callback"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", "http://me@127.0.0.1:1455/auth/callback"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", "http://127.0.0.1:1455/other"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", "http://127.0.0.1:1455/auth/callback?x=1"), false},
        {QStringLiteral("https://auth.openai.com/oauth/authorize?response_type=code"), false},
        {withCallback("https://auth.openai.com/oauth/authorize", callback)
             + QStringLiteral("&redirect_uri=http%3A%2F%2Fexample.net%3A80%2Fauth%2Fcallback"),
         false},
    };
    for (const auto &[address, accepted] : cases) {
        SCOPED_TRACE(address.toStdString());
        // An accepted address must come back unchanged. For a refused one the call fails before
        // the comparison is made, and its text is what remains to check.
        const QString failure = test::failureMessage([&] { EXPECT_EQ(browserLoginUri(address), QUrl(address)); });
        // No failure text is expected for an accepted row, and the same text for every refused
        // one, whatever the reason.
        EXPECT_EQ(failure, accepted ? QString() : refusedText);
    }
}

TEST(AgentSignInTest, AnAddressThatDoesNotParseFailsInRussian)
{
    // Port 99999 is above the limit of 65535, so QUrl cannot parse the address. This fails with a
    // different text from an address that parses but is refused.
    const QString failure = test::failureMessage([] { browserLoginUri(QStringLiteral("https://auth.openai.com:99999/x")); });
    EXPECT_EQ(failure, "Некорректный адрес сети");
}

} // namespace
} // namespace brevanta
