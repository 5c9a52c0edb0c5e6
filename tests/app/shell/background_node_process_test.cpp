// The real `brevanta --background-node` against the relay double over TLS.
#include "app/common/clock.h"
#include "app/common/json.h"
#include "local_relay/relay_double.h"
#include "tests/app/network/remembered_relay.h"
#include "tests/support/app/desktop_process.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/snapshot_keys.h"
#include "tests/support/app/trusted_computer_relay.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;

const char *const sessionToken = "token-0123456789abcdef";

// A computer "dev1" of network "net1" with its own real keystead, signed in with a token
// session that its first restore turns into a remembered one through the broker.
class BackgroundNodeProcessTest : public ::testing::Test
{
protected:
    // Both the origin file's audience and the session file's base are taken from relay.baseUrl(),
    // so the broker, the stored session and the launched node all name the same address.
    // Everything is on disk before launch() starts the process.
    BackgroundNodeProcessTest()
    {
        serveTrustedComputer(relay);
        const fs::path origin = broker.security() / "session-origin.json";
        writeText(origin, R"({"audience":")" + relay.baseUrl().toString().toStdString() + R"("})");
        // This replaces the mode left by the umask with 0600, so group and others get no access to
        // the origin file.
        fs::permissions(origin, fs::perms::owner_read | fs::perms::owner_write);
        broker.serve();
        writeWithFolders(profile() / "network-session.json",
                         plainJson({{"base", relay.baseUrl().toString()},
                                    {"token", sessionToken},
                                    {"device_id", "dev1"},
                                    {"username", "anna"}}));
        // An agent that fails at once: the node must come up without one.
        writeText(home / "no-agent", "#!/bin/sh\nexit 1\n");
        // The script needs its execute bit: without it the node would meet a program it cannot
        // start, not an agent that runs and exits with 1.
        fs::permissions(home / "no-agent", fs::perms::owner_all);
    }

    fs::path profile() const { return broker.data() / "studio"; }

    // An exception from reading or parsing becomes a null Json. Looking up a key with [] on that
    // null gives null again, so a comparison fails as an ordinary expectation instead of ending
    // the test with an exception.
    Json runtimeFile() const
    {
        try {
            return parseJson(QByteArray::fromStdString(readText(profile() / "node-runtime.json")), 1 << 16);
        } catch (const std::exception &) {
            return Json();
        }
    }

    // The variables are set before start() because a process receives its environment when it is
    // created. SSL_CERT_FILE points OpenSSL at the double's own authority, without which the TLS
    // handshake with the relay would not verify.
    void launch()
    {
        node.setVariable("KELVARO_DATA_DIR", qpath(broker.data()));
        node.setVariable("KELVARO_RELAY_URL", relay.baseUrl().toString());
        node.setVariable("KELVARO_CODEX_BIN", qpath(home / "no-agent"));
        node.setVariable("SSL_CERT_FILE", relay.authority().certificateFile());
        node.start({QStringLiteral("--background-node")});
    }

    // Members are destroyed in reverse order, so the node goes first, before its home folder, the
    // broker and the relay it talks to. The remembered-session helper takes the relay by reference
    // and must therefore stay below it.
    RelayDouble relay;
    RememberedRelay remembered{relay, Clock::system()};
    ProvisionedBroker broker;
    TempDir home;
    DesktopProcess node{home.path()};
};

TEST_F(BackgroundNodeProcessTest, ConnectsPublishesAndStopsOnSigtermWhileIdle)
{
    launch();

    // Two received messages are the minimum for what follows: index 0 carries the token and index
    // 1 the snapshot. The emptiness check comes first so that first() is not called on an empty
    // list.
    ASSERT_TRUE(waitUntil([this] { return !relay.bridges().isEmpty() && relay.bridges().first()->received().size() >= 2; },
                          std::chrono::seconds(15)))
        << [&]{ std::string o; for (auto &r : relay.requests()) o += (r.method + " " + r.path + "\n").toStdString(); return o; }()
        << node.standardError().toStdString();
    RelayBridge *bridge = relay.bridges().first();
    // The token session became a remembered one before the bridge opened.
    EXPECT_TRUE(bridge->receivedJson(0)["token"].is_string());
    EXPECT_NE(bridge->receivedJson(0)["token"], sessionToken);
    EXPECT_EQ(remembered.sessions, 1);
    const Json snapshot = bridge->receivedJson(1);
    EXPECT_EQ(keysOf(snapshot), snapshotKeys);
    EXPECT_EQ(snapshot["connection_status"], "Пульт подключён");
    EXPECT_EQ(snapshot["app_version"], "0.27.0+180");
    // The status file is written separately from the bridge traffic, so it is polled here. Being
    // connected while the backend is unavailable shows that the failing agent does not keep the
    // bridge down.
    ASSERT_TRUE(waitUntil([this] { return runtimeFile().value("connected", false) == true; }, std::chrono::seconds(30)));
    EXPECT_EQ(runtimeFile()["connection_wanted"], true);
    EXPECT_EQ(runtimeFile()["readiness"], "backend_unavailable");

    node.terminate();

    // Status 0 means the process handled the signal and left through its normal exit. Reading the
    // file only after the exit gives the last status written, with no race against the node.
    EXPECT_EQ(node.waitForExit(std::chrono::seconds(30)), 0) << node.standardError().toStdString();
    const Json status = runtimeFile();
    EXPECT_EQ(status["stop_requested"], true);
    EXPECT_EQ(status["readiness"], "stopping");
}

TEST_F(BackgroundNodeProcessTest, ASigtermDuringARelayRequestStillEndsWithZero)
{
    // The lease pulse is held unanswered, so the stop lands while the node's request runs.
    relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) {
        // The ten-minute delay far exceeds the 30 s exit wait below, so a node that waited for
        // this reply before stopping would fail the test. The route is set before launch() so that
        // the first pulse is already held.
        RelayReply held = RelayReply::json(Json::object());
        held.delay = std::chrono::minutes(10);
        return held;
    });
    const auto pulses = [this] {
        return std::count_if(relay.requests().begin(), relay.requests().end(),
                             [](const RelayRequest &request) { return request.path.endsWith(QStringLiteral("/api/auto-host/pulse")); });
    };
    launch();
    // The signal may be sent only once a pulse has reached the relay; earlier, the stop could land
    // before the request and prove nothing about interrupting it.
    ASSERT_TRUE(waitUntil([&] { return pulses() > 0; }, std::chrono::seconds(30))) << node.standardError().toStdString();

    node.terminate();

    EXPECT_EQ(node.waitForExit(std::chrono::seconds(30)), 0) << node.standardError().toStdString();
    EXPECT_EQ(runtimeFile()["stop_requested"], true);
}

} // namespace
} // namespace brevanta::test
