/*
 * Tests how the mediator keeps its wake profiles: when a revision changes, what a reconfiguration
 * does to reservations and cooldowns, which settings are refused, and how damaged files are
 * reported. Settings go to the mediator as plain requests, while reservations and signals use the
 * signed packets of WakeBrokers. Both need the profile and revision that the configuring reply
 * returned. The firmware cannot be reached in these tests, so n.firmware.dials tells whether a
 * signal got as far as trying.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/wake_records.h"
#include "tests/security/broker/wake_brokers.h"

namespace keystead {
namespace {

using test::CodeOf;
using test::NewSignalId;
using test::ReplyOf;
using test::WakeBrokers;

// Only the password varies, so two calls with different passwords give configurations that differ
// in nothing else.
AMTConfig firmware(const std::string &password = "P@ssw0rd!")
{
    return {"https://192.168.1.50:16993/wsman", std::string(64, 'a'), "admin", password};
}

// What the AMT settings screen sends for the target.
Wire amtSettings(const AMTConfig &config, std::vector<std::string> peers = {"requester"})
{
    Wire request;
    request.op = "wake.amt.configure";
    request.network = "net1";
    request.peer = "target";
    // The requesters that may wake the target. Passing {} sends an empty list, not an absent
    // member.
    request.wakePeers = std::move(peers);
    request.amt = config;
    return request;
}

std::string ask(const WakeBrokers &n, const Wire &request)
{
    return n.mediator.ask(Canonical(request) + "\n");
}

// A file that cannot be opened reads as the empty string.
std::string bytesOf(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string revisionOf(const std::string &line)
{
    return ReplyOf(line).at("revision").asText();
}

TEST(WakeProfiles, AnUnchangedConfigurationKeepsItsRevisionAndFile)
{
    WakeBrokers n;
    const std::string first = ask(n, amtSettings(firmware()));
    ASSERT_EQ(CodeOf(first), "allowed") << first;
    EXPECT_EQ(ReplyOf(first).at("profile").asText(), WakeProfileId("net1", "target", "amt"));
    const std::string sealed = bytesOf(n.stateFile());
    EXPECT_EQ(sealed.find("P@ssw0rd!"), std::string::npos) << "the password is stored sealed";

    Wire onlyExpiry = amtSettings(firmware());
    // Only the policy's end time differs from the first request, and that alone must not count as
    // a new configuration.
    onlyExpiry.wakePolicyUntil = n.now() + 100;
    EXPECT_EQ(revisionOf(ask(n, amtSettings(firmware()))), revisionOf(first));
    EXPECT_EQ(revisionOf(ask(n, onlyExpiry)), revisionOf(first));
    // Sealing again under a new nonce would change the bytes even for equal contents, so identical
    // bytes show that the file was not written again.
    EXPECT_EQ(bytesOf(n.stateFile()), sealed);
}

// The settings screen stores no permission: the first reservation takes it from the target.
TEST(WakeProfiles, AnAmtProfileFollowsTheFirstPermissionAndANewPasswordDropsItsReservation)
{
    WakeBrokers n;
    const std::string configured = ask(n, amtSettings(firmware()));
    const std::string profile = ReplyOf(configured).at("profile").asText();
    const std::string revision = revisionOf(configured);
    const std::string signalId = NewSignalId();
    // The profile has seen no permission yet, so generation 3 is accepted as its first; it need
    // not start at 1.
    ASSERT_EQ(CodeOf(n.reserve(profile, revision, signalId, n.permission(3))), "allowed");

    const Signed intent = n.signalIntent(profile, revision, signalId);
    // Unreachable firmware is no refusal: the reply has a state, "unknown", because the mediator
    // cannot tell what became of the wake.
    const JsonValue::Object unreached = ReplyOf(n.signal(intent));
    EXPECT_EQ(unreached.at("state").asText(), "unknown") << "the firmware cannot be reached";
    EXPECT_EQ(n.firmware.dials, 1);

    auto cooldown = [&n] {
        return ReplyOf(n.routes()).at("profiles").asArray().at(0).asObject().at("cooldown_seconds").asNumber();
    };
    n.later(5);
    const std::string second = revisionOf(ask(n, amtSettings(firmware("second"))));
    EXPECT_NE(second, revision);
    // Five seconds have passed and 10 remain, so the signal started a cooldown of 15. It must
    // outlive the change of password, or reconfiguring would be a way to signal again at once.
    EXPECT_EQ(cooldown(), 10) << "the cooldown survives a reconfiguration";

    // Uses up the remaining 10 seconds, so the cooldown is at 0 when the next reservation is asked
    // for. That one shows the same permission generation, 3, which is accepted again.
    n.later(10);
    ASSERT_EQ(CodeOf(n.reserve(profile, second, NewSignalId(), n.permission(3))), "allowed");
    // A reservation not yet signalled counts as 40 seconds. Unlike the cooldown after a signal, it
    // falls to 0 when the configuration changes.
    EXPECT_EQ(cooldown(), 40);
    EXPECT_NE(revisionOf(ask(n, amtSettings(firmware("third")))), second);
    EXPECT_EQ(cooldown(), 0) << "the reservation went with the old profile";
    // Still the single dial of the signal: neither configuring nor reserving contacts the
    // firmware.
    EXPECT_EQ(n.firmware.dials, 1);
}

TEST(WakeProfiles, ConfigureRefusesRequestersAndRoutesThatDoNotHold)
{
    WakeBrokers n;
    // 33 entries of a name that is accepted when it stands alone, so the list itself is what gets
    // refused.
    std::vector<std::string> many(33, "requester");
    Wire staleRoute;
    staleRoute.op = "wake.wol.configure";
    staleRoute.network = "net1";
    staleRoute.peer = "target";
    staleRoute.wakePeers = std::vector<std::string>{"requester"};
    staleRoute.wol = WOLConfig{"eth0", "192.168.7.10", "255.255.255.0", "192.168.7.20", "aa:bb:cc:dd:ee:01"};
    Wire stranger = amtSettings(firmware());
    stranger.peer = "stranger";
    Wire amtWithoutSettings = amtSettings(firmware());
    amtWithoutSettings.amt.reset();
    Wire wolWithoutRoute = staleRoute;
    wolWithoutRoute.wol.reset();

    EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware(), {}))), "wake_sender_grant_required");
    EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware(), many))), "wake_sender_grant_required");
    EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware(), {"stranger"}))), "wake_sender_grant_required");
    EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware("")))), "wake_configuration_denied");
    EXPECT_EQ(CodeOf(ask(n, staleRoute)), "wake_configuration_denied");
    EXPECT_EQ(CodeOf(ask(n, stranger)), "wake_configuration_denied");
    EXPECT_EQ(CodeOf(ask(n, amtWithoutSettings)), "wake_configuration_denied");
    EXPECT_EQ(CodeOf(ask(n, wolWithoutRoute)), "wake_configuration_denied");
    // Refused settings leave nothing behind, not even an empty state file.
    EXPECT_FALSE(std::filesystem::exists(n.stateFile()));
}

TEST(WakeProfiles, StatusListsTheNetworksProfiles)
{
    WakeBrokers n;
    Wire status;
    status.op = "wake.amt.status";
    status.network = "net1";
    // With no state file yet the list is empty and the op still succeeds.
    const JsonValue::Object empty = ReplyOf(ask(n, status));
    EXPECT_EQ(empty.at("protocol").asNumber(), 1);
    EXPECT_TRUE(empty.at("profiles").asArray().empty());

    ASSERT_EQ(CodeOf(ask(n, amtSettings(firmware()))), "allowed");
    const JsonValue::Object listed = ReplyOf(ask(n, status));
    ASSERT_EQ(listed.at("profiles").asArray().size(), 1u);
    EXPECT_EQ(listed.at("profiles").asArray()[0].asObject().at("method").asText(), "amt");

    status.network = "elsewhere";
    EXPECT_EQ(CodeOf(ask(n, status)), "network_denied");
}

TEST(WakeProfiles, AStateFileThatDoesNotOpenStopsEveryWakeOp)
{
    // Shared by the cases whose contents are fine, so that only the mode, the device name or the
    // length is wrong in them.
    const std::string valid = R"({"attempts":{},"profiles":{}})";
    // No file is longer than this, so these cases are never cut.
    const std::uintmax_t whole = UINTMAX_MAX;
    struct Case
    {
        const char *name;
        std::string json;
        std::string device;
        mode_t mode;
        std::uintmax_t keptBytes; // the file is cut to this length when longer
    } cases[] = {
        {"group readable", valid, "mediator", 0640, whole},
        {"unknown key", R"({"attempts":{},"extra":1,"profiles":{}})", "mediator", 0600, whole},
        {"null profiles", R"({"attempts":{},"profiles":null})", "mediator", 0600, whole},
        {"null attempts", R"({"attempts":null,"profiles":{}})", "mediator", 0600, whole},
        {"another device", valid, "target", 0600, whole},
        {"shorter than a nonce", valid, "mediator", 0600, 5},
    };
    for (const Case &c : cases) {
        WakeBrokers n;
        n.writeState(c.json, c.device);
        ::chmod(n.stateFile().c_str(), c.mode);
        // resize_file() would also grow a file, so it is called only when there is something to
        // cut off.
        if (std::filesystem::file_size(n.stateFile()) > c.keptBytes)
            std::filesystem::resize_file(n.stateFile(), c.keptBytes);
        // One op that would change the state and one that only reads it must both stop; the
        // settings must not simply replace a file that did not open.
        EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware()))), "wake_state_unavailable") << c.name;
        EXPECT_EQ(CodeOf(n.routes()), "wake_state_unavailable") << c.name;
    }
}

TEST(WakeProfiles, ALeftoverSiblingBlocksWritesButNotReads)
{
    WakeBrokers n;
    ASSERT_EQ(CodeOf(ask(n, amtSettings(firmware()))), "allowed");
    std::ofstream(n.mediator.dir / "wake-amt.enc.new") << "left";
    // The password has to differ: an unchanged configuration needs no write and would not run into
    // the sibling.
    EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware("another")))), "wake_state_unavailable");
    EXPECT_EQ(CodeOf(n.routes()), "allowed");
}

TEST(WakeProfiles, SixtyFourProfilesAreTheLimit)
{
    WakeBrokers n;
    std::string profiles;
    const WakeProfile stored{0, 0, false, {}, 0, "", "amt", std::nullopt, "net1", "target", n.targetId.publicKey,
                             std::string(64, '0'), std::map<std::string, std::string>{{"requester", "key"}}, firmware()};
    WakeState state;
    state.attempts.emplace();
    // Both maps must be present even when empty, because a state file with a null map is refused
    // on loading.
    state.profiles.emplace();
    (*state.profiles)[WakeProfileId("net1", "target", "amt")] = stored;
    // The 63 names from other1 to other63 join the target's own entry to make 64. The entries
    // share one value and differ only in their key.
    for (int i = 1; i < 64; ++i)
        (*state.profiles)[WakeProfileId("net1", "other" + std::to_string(i), "amt")] = stored;
    n.writeState(Canonical(state));

    Wire newMethod;
    newMethod.op = "wake.wol.configure";
    newMethod.network = "net1";
    newMethod.peer = "target";
    newMethod.wakePeers = std::vector<std::string>{"requester"};
    // This route matches the mediator's eth0, so the limit is the only reason left to refuse it.
    newMethod.wol = WOLConfig{"eth0", "192.168.1.10", "255.255.255.0", "192.168.1.20", "aa:bb:cc:dd:ee:01"};
    // The same target under another method is a separate profile and would be the 65th. The AMT
    // settings after it replace an entry that exists, so they pass at the limit.
    EXPECT_EQ(CodeOf(ask(n, newMethod)), "wake_profile_limit");
    EXPECT_EQ(CodeOf(ask(n, amtSettings(firmware()))), "allowed");
}

TEST(WakeProfiles, AnAttemptFileThatIsNotPrivateAndSmallStopsItsSignal)
{
    // The first file is small but readable by others, the second private but too large, so each
    // breaks one rule alone.
    for (const auto &[size, mode] : {std::pair<std::size_t, mode_t>{10, 0644}, {4097, 0600}}) {
        WakeBrokers n;
        const std::string configured = ask(n, amtSettings(firmware()));
        const std::string profile = ReplyOf(configured).at("profile").asText();
        const std::string signalId = NewSignalId();
        ASSERT_EQ(CodeOf(n.reserve(profile, revisionOf(configured), signalId, n.permission())), "allowed");

        // An attempt lives at wake-attempts/, then the first two characters of its id, then the id
        // with ".enc". The file is planted where the signal will look for it.
        const std::string id = WakeAttemptId("net1", "requester", signalId);
        const std::filesystem::path shard = n.mediator.dir / "wake-attempts" / id.substr(0, 2);
        std::filesystem::create_directories(shard);
        // Both directories are made private to the owner, so that only the planted file can be at
        // fault.
        std::filesystem::permissions(n.mediator.dir / "wake-attempts", std::filesystem::perms::owner_all);
        std::filesystem::permissions(shard, std::filesystem::perms::owner_all);
        std::ofstream(shard / (id + ".enc")) << std::string(size, 'x');
        ::chmod((shard / (id + ".enc")).c_str(), mode);

        EXPECT_EQ(CodeOf(n.signal(n.signalIntent(profile, revisionOf(configured), signalId))),
                  "wake_attempt_store_unavailable")
            << size;
        // The attempt file is checked before the firmware is dialed, so a signal whose attempt
        // cannot be recorded is never sent.
        EXPECT_EQ(n.firmware.dials, 0);
    }
}

TEST(WakeProfiles, AProfileWithoutItsRequestersAllowsNone)
{
    WakeProfile profile;
    profile.allowed.emplace();
    (*profile.allowed)["requester"] = "key";
    ASSERT_TRUE(profile.allows("requester", "key"));
    // A missing map must mean that nobody is allowed, not that there is no restriction.
    profile.allowed.reset();
    EXPECT_FALSE(profile.allows("requester", "key"));
}

} // namespace
} // namespace keystead
