#include <string>

#include <gtest/gtest.h>

#include "security/url.h"

namespace keystead {
namespace {

// The parts as one line, or "invalid".
std::string parts(std::string_view text)
{
    const std::optional<URL> url = ParseURL(text);
    if (!url)
        return "invalid";
    return url->scheme + "|" + (url->hasUserInfo ? "user" : "") + "|" + url->host + "|" + url->port + "|" + url->path
        + "|" + (url->hasQuery ? "query" : "") + "|" + (url->hasFragment ? "fragment" : "");
}

TEST(ParseURL, PartsOfEachForm)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.org/a/b", "https||example.org||/a/b||"},
        {"HtTpS://Example.org", "https||Example.org||||"},
        {"https://example.org:8443/?q=1#top", "https||example.org|8443|/|query|fragment"},
        {"https://[2001:db8::1]:443/", "https||2001:db8::1|443|/||"},
        {"https://user:pw@example.org/", "https|user|example.org||/||"},
        {"https://a@b@example.org/", "https|user|example.org||/||"},
        {"https://example.org:/", "https||example.org||/||"},
        {"https:///path", "https||||/path||"},
        {"mailto:someone", "mailto||||someone||"},
        {"https://example.org/%41", "https||example.org||/%41||"},
        {"https://example.org/%4", "invalid"},
        {"https://example.org/%g1", "invalid"},
        {"https://example.org/%1g", "invalid"},
        {"https://example.org/#%zz", "invalid"},
        {"https://ex%zzample.org/", "invalid"},
        {"h_s://example.org/", "invalid"},
        {"https://[::1]x/", "invalid"},
        {"https://[::g]/", "invalid"},
        {"https://example.org:44x/", "invalid"},
        {"https://exa mple.org/", "invalid"},
        {"https://[2001:db8::1/", "invalid"},
        {"https://example.org/\x7f", "invalid"},
        {"//example.org/", "invalid"},
        {"1https://example.org/", "invalid"},
        {"", "invalid"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parts(text), expected) << text;
}

} // namespace
} // namespace keystead
