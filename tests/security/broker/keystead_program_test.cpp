/*
 * Runs the broker program as a child process and judges it from outside: exit status, output,
 * files left behind and answers on its socket. One test follows a directory through its whole
 * life, from provisioning through serving and stopping to the audit. Others cover recovery after a
 * kill, places where no socket may be served, and the choice between one-shot modes. Failures
 * mostly share one form, status 1 with a single code on the error stream, while an unknown flag
 * gives status 2.
 */
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/json_reader.h"
#include "tests/support/broker_process.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

// The keystead program as the user service and the upgrade run it.
namespace keystead {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brevanta::test::entryNames;
using brevanta::test::modeOf;
using brevanta::test::TempDir;
using test::Ask;
using test::BrokerProcess;
using test::Finished;

const std::string kSlot = "orvendal-device-v1-" + std::string(64, '0') + ".state";

Finished keystead(const std::vector<std::string> &arguments)
{
    return test::RunToEnd(KEYSTEAD_BINARY, arguments);
}

Finished provision(const fs::path &dir)
{
    return keystead({"--provision", "--directory", dir.string(), "--device", "dev1", "--network", "net1"});
}

JsonValue::Object objectOf(const std::string &line)
{
    return ReadJson(line).asObject();
}

// A failure must leave standard output empty, so that a caller reading results there never takes
// an error for one.
void expectFailure(const Finished &run, const std::string &code)
{
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, code + "\n");
    EXPECT_EQ(run.out, "");
}

TEST(KeysteadProgram, ProvisionsServesStopsAndAudits)
{
    TempDir temp;
    const fs::path dir = temp / "security-v1";

    const Finished provisioned = provision(dir);
    EXPECT_EQ(provisioned.status, 0) << provisioned.err;
    EXPECT_EQ(provisioned.out + provisioned.err, "");
    EXPECT_EQ(entryNames(dir), (std::set<std::string>{"credentials.json", "policy.json"}));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "policy.json"), 0600u);
    EXPECT_EQ(modeOf(dir / "credentials.json"), 0600u);

    // No broker has served from this directory yet, so it holds no ledger, and the audit fails.
    // The same command succeeds at the end of the test.
    expectFailure(keystead({"--audit-profile", "--directory", dir.string()}), "profile_audit_failed");

    BrokerProcess broker(dir);
    ASSERT_TRUE(broker.waitUntilListening()) << broker.process().err();
    const JsonValue::Object status = objectOf(Ask(broker.socket(), "{\"op\":\"status\"}\n"));
    EXPECT_EQ(status.at("device").asText(), "dev1");
    EXPECT_EQ(status.at("networks"), JsonValue(JsonValue::Array{"net1"}));
    // Serving adds two entries to the provisioned ones, the ledger and the socket.
    EXPECT_EQ(entryNames(dir), (std::set<std::string>{"broker.sock", "credentials.json", "ledger", "policy.json"}));
    EXPECT_EQ(modeOf(dir / "broker.sock"), 0600u);

    // A second broker on the same directory gives up because the first one holds its state. It
    // must do so without touching the socket, which the next request checks.
    expectFailure(keystead({"-directory=" + dir.string()}), "broker_state_unavailable");
    EXPECT_EQ(objectOf(Ask(broker.socket(), "{\"op\":\"status\"}\n")).at("device").asText(), "dev1")
        << "the first broker keeps serving on its socket";

    // A raw literal does not interpret escapes, so the newline that ends the request comes from an
    // ordinary literal joined to it.
    EXPECT_EQ(Ask(broker.socket(), R"({"op":"vault.write","key":")" + kSlot + R"(","value":"remembered"})" "\n"),
              "{\"allowed\":true}\n");
    EXPECT_EQ(Ask(broker.socket(), R"({"op":"vault.read","key":")" + kSlot + "\"}\n"),
              "{\"allowed\":true,\"value\":\"remembered\"}\n");
    EXPECT_EQ(modeOf(dir / "device-vault.enc"), 0600u);

    broker.process().signal(SIGTERM);
    EXPECT_EQ(broker.process().wait(20s), 0);
    EXPECT_EQ(broker.process().out() + broker.process().err(), "") << "the broker writes nothing while it serves";
    // An orderly stop removes the socket. A killed broker cannot, as the next test shows.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "broker.sock")));

    const Finished audit = keystead({"--audit-profile", "--directory", dir.string()});
    EXPECT_EQ(audit.status, 0) << audit.err;
    // The audit prints exactly one line, so a caller can read it as a single JSON record.
    ASSERT_EQ(std::count(audit.out.begin(), audit.out.end(), '\n'), 1);
    const JsonValue::Object profile = objectOf(audit.out);
    EXPECT_TRUE(profile.at("ready").asBool());
    EXPECT_EQ(profile.at("device").asText(), "dev1");
    EXPECT_EQ(profile.at("ledger_sequence").numberText(), "2");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. It pins the order of the keys, which a lookup in the parsed object would not
    // notice.
    EXPECT_EQ(audit.out.rfind("{\"audit_protocol\":1,", 0), 0u) << "keys in record order";
}

TEST(KeysteadProgram, ReplacesTheSocketOfAKilledBrokerAndStopsOnSigint)
{
    TempDir temp;
    const fs::path dir = temp / "broker";
    ASSERT_EQ(provision(dir).status, 0);
    {
        BrokerProcess killed(dir);
        ASSERT_TRUE(killed.waitUntilListening());
        killed.process().signal(SIGKILL);
        // Death by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
        ASSERT_EQ(killed.process().wait(20s), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(dir / "broker.sock"))) << "a stale socket stays behind";

    BrokerProcess broker(dir);
    // The new broker takes the place of the stale socket, unlike a regular file there, which makes
    // it refuse.
    ASSERT_TRUE(broker.waitUntilListening()) << broker.process().err();
    EXPECT_NE(Ask(broker.socket(), "{\"op\":\"status\"}\n"), "");
    broker.process().signal(SIGINT);
    EXPECT_EQ(broker.process().wait(20s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "broker.sock")));
}

TEST(KeysteadProgram, RefusesToServeWithoutAPrivateAbsoluteSocketPlace)
{
    TempDir temp;
    const fs::path dir = temp / "broker";
    ASSERT_EQ(provision(dir).status, 0);

    brevanta::test::writeText(dir / "broker.sock", "a file");
    // The program must not delete something it did not create, so the file keeps its content and
    // the start fails.
    expectFailure(keystead({"--directory", dir.string()}), "broker_socket_unavailable");
    EXPECT_EQ(brevanta::test::readText(dir / "broker.sock"), "a file");
    // With the file gone, the next refusal comes from the relative path and not from an occupied
    // place.
    fs::remove(dir / "broker.sock");

    // The path names the same directory as before, but relative to the working directory.
    expectFailure(keystead({"--directory", fs::relative(dir).string()}), "broker_socket_unavailable");

    // Group read and execute turn mode 0700 into 0750, and the directory no longer counts as
    // private.
    fs::permissions(dir, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    expectFailure(keystead({"--directory", dir.string()}), "broker_socket_unavailable");

    // Neither run names a socket, which protected mode requires, and 0 would also make root the
    // owner.
    for (const char *uid : {"0", "1000"})
        expectFailure(keystead({"--directory", dir.string(), "--protected-owner-uid", uid}),
                      "protected_boundary_unavailable");
}

TEST(KeysteadProgram, ChoosesItsOneShotModeByItsFlags)
{
    TempDir temp;
    const fs::path dir = temp / "broker";

    // This conflict between audit and socket is the one refusal here that prints nothing at all;
    // the exit status alone reports it.
    const Finished conflicting = keystead({"--audit-profile", "--directory", dir.string(), "--socket", "/run/x"});
    EXPECT_EQ(conflicting.status, 1);
    EXPECT_EQ(conflicting.out + conflicting.err, "");

    expectFailure(keystead({"--join-installation", "--directory", dir.string(), "--network", "net1"}),
                  "invalid_installation_role");
    expectFailure(keystead({"--join-installation", "--provision", "--directory", dir.string()}),
                  "invalid_installation_role");
    expectFailure(keystead({"--join-installation", "--protected-owner-uid", "1000", "--directory", dir.string()}),
                  "invalid_installation_role");
    expectFailure(keystead({"--join-installation", "--socket", "/tmp/k.sock", "--directory", dir.string()}),
                  "invalid_installation_role");
    // Each refused combination must be caught before anything is written, so the directory still
    // does not exist.
    EXPECT_FALSE(fs::exists(dir));

    // Joining takes a device name but no network, and prints both names as one JSON line. The
    // network name is produced by the program and is 45 characters long.
    const Finished joined = keystead({"-join-installation", "-directory", dir.string(), "-device", "laptop-7"});
    EXPECT_EQ(joined.status, 0) << joined.err;
    const JsonValue::Object scope = objectOf(joined.out);
    EXPECT_EQ(scope.at("device").asText(), "laptop-7");
    EXPECT_EQ(scope.at("network").asText().size(), 45u);
    EXPECT_EQ(joined.out, "{\"device\":\"laptop-7\",\"network\":\"" + scope.at("network").asText() + "\"}\n");

    // The directory now holds an installation, and provisioning must not overwrite it.
    expectFailure(provision(dir), "provision_failed");
    // Provisioning ignores a socket flag, while the audit and joining refuse one.
    EXPECT_EQ(keystead({"--provision", "--directory", (temp / "other").string(), "--device", "d", "--network", "n",
                        "--socket", "/run/ignored"})
                  .status,
              0);
}

TEST(KeysteadProgram, ExplainsItsFlags)
{
    // An unknown flag prints the usage text and exits with 2. Asking for help prints it on the
    // same error stream but counts as success.
    const Finished unknown = keystead({"--no-such-flag"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("-directory string"), std::string::npos);
    const Finished help = keystead({"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("private local directory"), std::string::npos);
}

} // namespace
} // namespace keystead
