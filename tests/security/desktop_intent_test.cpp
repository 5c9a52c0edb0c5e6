#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "security/crypto.h"
#include "security/desktop_intent.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "tests/security/vector_file.h"
#include "tests/support/admission_fixture.h"
#include "tests/support/code_of.h"

namespace keystead {
namespace {

using test::CodeOf;
using test::TestKey;

constexpr std::int64_t T = 1'700'000'000;

DesktopIntent intent(std::string action = "file.read", std::string value = "/home/user/notes.txt")
{
    return {1, "desktop-command", "net-1", "phone-1", "computer-1", "intent-1", std::move(action), std::move(value),
            T - 10, T + 30};
}

struct IntentCase
{
    std::string name;
    DesktopIntent intent;
    std::int64_t now;
    std::string expected;
};

DesktopIntent with(std::function<void(DesktopIntent &)> change, DesktopIntent base = intent())
{
    change(base);
    return base;
}

DesktopIntent lasting(std::int64_t seconds)
{
    return with([&](DesktopIntent &i) {
        i.issued = T;
        i.expires = T + seconds;
    });
}

const std::vector<IntentCase> kIntentCases = {
    {"the base intent", intent(), T, "ok"},
    {"living 45 seconds", lasting(45), T, "ok"},
    {"living 46 seconds", lasting(46), T, "desktop_request_denied"},
    {"expiring as it is issued", lasting(0), T, "desktop_request_denied"},
    {"at its expiry second", intent(), T + 30, "ok"},
    {"a second after its expiry", intent(), T + 31, "desktop_request_denied"},
    {"issued 5 seconds ahead", lasting(45), T - 5, "ok"},
    {"issued 6 seconds ahead", lasting(45), T - 6, "desktop_request_denied"},
    {"issued at 0", with([](DesktopIntent &i) { i.issued = 0; }), T, "desktop_request_denied"},
    {"version 2", with([](DesktopIntent &i) { i.version = 2; }), T, "desktop_request_denied"},
    {"another kind", with([](DesktopIntent &i) { i.kind = "command"; }), T, "desktop_request_denied"},
    {"sender not an id", with([](DesktopIntent &i) { i.sender = "phone 1"; }), T, "desktop_request_denied"},
    {"empty intent id", with([](DesktopIntent &i) { i.id.clear(); }), T, "desktop_request_denied"},
    {"unknown action", intent("file.delete", "x"), T, "desktop_request_denied"},
    {"action in other letter case", intent("File.read", "x"), T, "desktop_request_denied"},
    {"file value of 8192 bytes", intent("file.read", std::string(8192, 'a')), T, "ok"},
    {"file value of 8193 bytes", intent("file.read", std::string(8193, 'a')), T, "desktop_request_denied"},
    {"empty free value", intent("power.probe", ""), T, "ok"},
    {"screen lock with nothing", intent("screen.lock", ""), T, "ok"},
    {"screen lock with a value", intent("screen.lock", " "), T, "desktop_request_denied"},
    {"listed media key", intent("audio.key", "volume_down"), T, "ok"},
    {"media key in other letter case", intent("audio.key", "Mute"), T, "desktop_request_denied"},
    {"listed application", intent("app.launch", "calculator"), T, "ok"},
    {"unlisted application", intent("app.launch", "terminal"), T, "desktop_request_denied"},
    {"https page", intent("browser.open", "https://example.org/a?b=c#d"), T, "ok"},
    {"https page with a port", intent("browser.open", "https://example.org:8443/"), T, "ok"},
    {"scheme in upper case", intent("browser.open", "HTTPS://example.org/"), T, "ok"},
    {"http page", intent("browser.open", "http://example.org/"), T, "desktop_request_denied"},
    {"page with user information", intent("browser.open", "https://user@example.org/"), T, "desktop_request_denied"},
    {"page with a line feed", intent("browser.open", "https://example.org/\n"), T, "desktop_request_denied"},
    {"page with a NUL", intent("browser.open", std::string("https://example.org/\0", 21)), T,
     "desktop_request_denied"},
    {"page without a host", intent("browser.open", "https:///path"), T, "desktop_request_denied"},
    {"page with only a port", intent("browser.open", "https://:443/"), T, "desktop_request_denied"},
    {"relative page", intent("browser.open", "//example.org/"), T, "desktop_request_denied"},
    {"page of 2048 bytes", intent("browser.open", "https://example.org/" + std::string(2028, 'p')), T, "ok"},
    {"page of 2049 bytes", intent("browser.open", "https://example.org/" + std::string(2029, 'p')), T,
     "desktop_request_denied"},
};

TEST(DesktopIntent, EachCaseValidatesAsExpected)
{
    for (const IntentCase &row : kIntentCases)
        EXPECT_EQ(CodeOf([&] { row.intent.Validate(row.now); }), row.expected) << row.name;
}

// The request a device action's result is tied to: the intent and the text of its signed record.
struct RequestDigestInput
{
    DesktopIntent intent;
    std::string security;

    static constexpr auto fields()
    {
        return std::tuple{field("intent", &RequestDigestInput::intent), field("security", &RequestDigestInput::security)};
    }
};

struct SharedIntentCase
{
    std::string name;
    DesktopIntent intent;
    std::string security;
    std::string intent_canonical;
    std::string request_canonical;
    std::string request_sha256;

    static constexpr auto fields()
    {
        return std::tuple{field("name", &SharedIntentCase::name),
                          field("intent", &SharedIntentCase::intent),
                          field("security", &SharedIntentCase::security),
                          field("intent_canonical", &SharedIntentCase::intent_canonical),
                          field("request_canonical", &SharedIntentCase::request_canonical),
                          field("request_sha256", &SharedIntentCase::request_sha256)};
    }
};

// The application hashes the same request from its own writer: both must reach these bytes.
TEST(DesktopIntent, SharedVectorsGiveTheApplicationsBytesAndDigest)
{
    const std::vector<SharedIntentCase> cases = test::LoadVectors<SharedIntentCase>("desktop_intent.json");
    ASSERT_FALSE(cases.empty());
    for (const SharedIntentCase &vector : cases) {
        EXPECT_EQ(Canonical(vector.intent), vector.intent_canonical) << vector.name;
        const std::string request = Canonical(RequestDigestInput{vector.intent, vector.security});
        EXPECT_EQ(request, vector.request_canonical) << vector.name;
        EXPECT_EQ(Hex(Sha256(AsBytes(request))), vector.request_sha256) << vector.name;
        EXPECT_EQ(CodeOf([&] { vector.intent.Validate(vector.intent.issued + 2); }), "ok") << vector.name;
    }
}

TEST(DesktopIntent, CategoriesFollowTheActionTable)
{
    const std::vector<std::pair<DesktopIntent, std::string_view>> cases = {
        {intent("file.search", "*.txt"), "files_read"}, {intent("file.restore", "x"), "files_write"},
        {intent("audio.key", "play_pause"), "audio"},  {intent("app.launch", "paint"), "apps"},
        {intent("voice.play", "v-1"), "voice_messages"}, {intent("screen.lock", ""), "lock"},
        {intent("browser.open", "https://a.b/"), "browser"}, {intent("power.configure", "{}"), "wake"},
        {intent("power.sleep", ""), ""},
    };
    for (const auto &[each, category] : cases)
        EXPECT_EQ(DesktopCategory(each), category) << each.action;
}

TEST(OpenDesktop, VerifiesBeforeItLooksAtTime)
{
    const TestKey sender(0x66), other(0x77);
    const Signed signed_ = Sign(intent(), sender.privateKey().view());

    const DesktopIntent opened = OpenDesktop(signed_, sender.publicText(), T);
    EXPECT_EQ(opened.value, "/home/user/notes.txt");
    EXPECT_EQ(CodeOf([&] { OpenDesktop(signed_, sender.publicText(), T + 31); }), "desktop_request_denied");
    EXPECT_EQ(CodeOf([&] { OpenDesktop(signed_, other.publicText(), T + 31); }), "bad_signature");
    EXPECT_EQ(CodeOf([&] { OpenDesktop(signed_, "not a key", T); }), "invalid_encoding");
}

} // namespace
} // namespace keystead
