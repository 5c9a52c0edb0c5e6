/*
 * Runs the broker command-line tool as a child process against a throwaway HOME and judges it by
 * its exit status, its output and the files it leaves. The fixture steers the tool through
 * environment variables, so a test changes its surroundings by setting one before the next call.
 * Most checks compare the unit, the installed program and the security directory before and after
 * a command, while mainPid tells whether the fake manager's broker is alive. The upgrade is the
 * exception: it runs inside the test process, on an installation the tool made first.
 */
#include "app/trust/broker_upgrade.h"

#include "app/common/crypto.h"
#include "app/trust/shipped_broker.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

// The first installation that tools/broker makes in a test HOME, with the fake service manager
// (or none at all) and the keystead this build ships, or an older build of it.
class BrokerInstallationTest : public ::testing::Test
{
protected:
    BrokerInstallationTest()
    {
        m_environment.set("HOME", home().string());
        // A value inherited from the developer's shell would move the data folder away from the
        // place under HOME that data() expects.
        for (const char *variable : {"KELVARO_DATA_DIR", "XDG_DATA_HOME"})
            m_environment.unset(variable);
        m_environment.set("KELVARO_RELAY_URL", relay);
        m_environment.set("KEYSTEAD_SOURCE", BREVANTA_SHIPPED_BROKER);
        m_environment.set("KELVARO_PROGRAM_SYSTEMCTL", BREVANTA_FAKE_SYSTEMD_DIR "/systemctl");
        m_environment.set("KELVARO_PROGRAM_SYSTEMD_ANALYZE", BREVANTA_FAKE_SYSTEMD_DIR "/systemd-analyze");
    }

    ~BrokerInstallationTest() override
    {
        // The fake manager's broker outlives its call: stop it, by its pid if need be.
        keystead::test::RunToEnd(BREVANTA_FAKE_SYSTEMD_DIR "/systemctl", {"--user", "stop", "orvendal-security.service"});
        // The test for zero matters: kill with pid 0 signals the caller's whole process group,
        // this test program included.
        if (const pid_t pid = mainPid())
            ::kill(pid, SIGKILL);
    }

    static constexpr const char *relay = "https://127.0.0.1:9/kelvaro/";

    fs::path home() const { return m_home.path(); }
    // Worked out from HOME alone, so it goes on naming the first folder after a test sets
    // KELVARO_DATA_DIR.
    fs::path data() const { return home() / ".local/share/org.orvendal.kelvaro"; }
    fs::path security() const { return data() / "security-v1"; }
    fs::path profile() const { return data() / "studio"; }
    fs::path unit() const { return home() / ".config/systemd/user/orvendal-security.service"; }
    fs::path installed() const { return home() / ".local/lib/kelvaro-security/v1/keystead"; }

    static keystead::test::Finished broker(const std::vector<std::string> &arguments)
    {
        return keystead::test::RunToEnd(BREVANTA_BROKER_TOOL, arguments);
    }

    // Gives 0 when no pid is recorded and also when the recorded process has no /proc entry, so a
    // stale record does not count as a running broker. The record has to be the bare number, since
    // it is pasted into the path as it stands.
    pid_t mainPid() const
    {
        const std::string pid = test::readText(home() / ".fake-systemd/main-pid");
        return pid.empty() || !fs::exists("/proc/" + pid) ? 0 : pid_t(std::stoi(pid));
    }

    // Installs as a user would whose build ships an older keystead than this one.
    void installOlderBuild()
    {
        const fs::path older = m_scratch.path() / "keystead";
        // The added bytes give the copy another digest than the pinned one, while the shipped
        // bytes in front of them stay as they are.
        test::writeText(older, test::readText(BREVANTA_SHIPPED_BROKER) + "\nan older build\n");
        fs::permissions(older, fs::perms::owner_all);
        // Stays set for the rest of the test, so later calls of the tool see the older build too.
        // The upgrade is handed the shipped path explicitly.
        m_environment.set("KEYSTEAD_SOURCE", older.string());
        const keystead::test::Finished installed = broker({"install"});
        ASSERT_EQ(installed.status, 0) << installed.err;
    }

    // Runs the application's upgrade of the studio profile once an agent turn has ended there.
    std::string upgradePhase()
    {
        test::writeWithFolders(profile() / "node-turn.json", R"({"schema":1,"pending":false})");
        test::ManualClock clock;
        // The environment is copied here, after the fixture and the test have set their variables;
        // a later change would not reach this setup.
        BrokerUpgradeSetup setup{QProcessEnvironment::systemEnvironment(), QStringLiteral(BREVANTA_SHIPPED_BROKER),
                                 pinnedBrokerDigest(), &clock};
        test::runTask(ensureResourceRuntime(QString::fromStdString(profile().string()), setup));
        return test::readText(profile() / "runtime-updates/wake15/phase.json");
    }

    // Every file and link under HOME but the fake manager's own records, with its bytes and mode.
    std::map<std::string, std::string> installationFiles() const
    {
        // Keyed by path, so two snapshots compare equal whatever order the folders are walked in.
        // A file rewritten with the same bytes and mode goes unnoticed, and a socket or other
        // special file gets no entry.
        std::map<std::string, std::string> files;
        for (auto entry = fs::recursive_directory_iterator(home()); entry != fs::recursive_directory_iterator(); ++entry) {
            if (entry->path().filename() == ".fake-systemd") {
                // Skipping the entry alone is not enough: the iterator would still descend into
                // the folder on its next step.
                entry.disable_recursion_pending();
                continue;
            }
            // Written in decimal: a file of mode 0600 holding "x" is recorded as "384 x".
            const std::string mode = std::to_string(test::modeOf(entry->path()));
            // Links are asked about first because the two checks below follow them, and would
            // record the target's bytes instead of where the link points.
            if (entry->is_symlink())
                files[entry->path().string()] = "-> " + fs::read_symlink(entry->path()).string();
            else if (entry->is_regular_file())
                files[entry->path().string()] = mode + " " + test::readText(entry->path());
            else if (entry->is_directory())
                files[entry->path().string()] = mode;
        }
        return files;
    }

    // Members are destroyed in reverse order, after the destructor's body. The stop call there
    // still runs with the test HOME set, and both folders outlast m_environment.
    test::TempDir m_home;
    test::TempDir m_scratch;
    test::ScopedEnvironment m_environment;
};

TEST_F(BrokerInstallationTest, TheUpgradeTakesTheInstallationAsItsOwnAndReplacesAnOlderBroker)
{
    installOlderBuild();

    const std::string unitText = test::readText(unit());
    // The line breaks at both ends make this a match of the whole line, so an extra argument or
    // another quoting fails.
    EXPECT_NE(unitText.find("\nExecStart=\"" + installed().string() + "\" --directory \"" + security().string() + "\"\n"),
              std::string::npos)
        << unitText;
    EXPECT_EQ(test::modeOf(installed()), 0700u);
    EXPECT_EQ(test::modeOf(security()), 0700u);
    EXPECT_EQ(test::readText(security() / "session-origin.json"), std::string("{\"audience\":\"") + relay + "\"}\n");
    // read_symlink gives the stored target unresolved, so the link must hold the unit's full path
    // and not a relative one.
    EXPECT_EQ(fs::read_symlink(home() / ".config/systemd/user/default.target.wants/orvendal-security.service"), unit());
    ASSERT_NE(mainPid(), 0);
    const std::string status = broker({"status"}).out;
    EXPECT_TRUE(std::regex_search(status, std::regex("answers: device install-[0-9a-f]{32}, networks installation-[0-9a-f]{32}, wake protocol 2")))
        << status;
    // Taken while the older broker is installed, to show below that replacing the program leaves
    // the policy as it was, byte for byte.
    const std::string policy = test::readText(security() / "policy.json");

    EXPECT_EQ(upgradePhase(), R"({"phase":"verified_same_policy_keys"})");
    EXPECT_EQ(sha256Hex(QByteArray::fromStdString(test::readText(installed()))), pinnedBrokerDigest());
    EXPECT_EQ(test::readText(security() / "policy.json"), policy);
    // With the pinned program now in place, a second pass reports it as current instead of
    // replacing it again.
    EXPECT_EQ(upgradePhase(), R"({"phase":"current_pinned_runtime"})");
}

TEST_F(BrokerInstallationTest, ASecondRunChangesNoFileAndNeverProvisionsAgain)
{
    ASSERT_EQ(broker({"install"}).status, 0);
    const std::map<std::string, std::string> first = installationFiles();

    const keystead::test::Finished again = broker({"install"});
    EXPECT_EQ(again.status, 0) << again.err;
    // Puts the run command through its ordinary path with a child that does nothing, so any
    // changed file would be the tool's own doing.
    const keystead::test::Finished run = broker({"run", "true"});
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(installationFiles(), first);
    EXPECT_EQ(again.out + run.out, "");
    // Asking for another device name on an existing installation must fail, not rename it; the
    // snapshot after it shows that the refusal wrote nothing.
    EXPECT_NE(broker({"install", "--device", "other"}).status, 0);
    EXPECT_EQ(installationFiles(), first);
}

TEST_F(BrokerInstallationTest, ABrokenInstallationIsReportedWithWhatToDoAndLeftAsItIs)
{
    ASSERT_EQ(broker({"install"}).status, 0);
    const std::string unitText = test::readText(unit());
    // The broker is stopped first so that it is not serving from the directory while that is moved
    // away.
    keystead::test::RunToEnd(BREVANTA_FAKE_SYSTEMD_DIR "/systemctl", {"--user", "stop", "orvendal-security.service"});
    const fs::path aside = m_scratch.path() / "security-v1";
    // A rename cannot cross file systems, so both temporary folders have to lie on the same one.
    fs::rename(security(), aside);

    keystead::test::Finished refused = broker({"install"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("which does not exist"), std::string::npos) << refused.err;
    // The refusal must not make an empty directory in place of the missing one, or the move back
    // below would meet it.
    EXPECT_FALSE(fs::exists(security()));

    fs::rename(aside, security());
    fs::remove(unit());
    // A missing unit does not keep the user's command from running: the exit status is that of
    // "true", and the advice goes to the error stream.
    refused = broker({"run", "true"});
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.err.find("tools/dev broker install --existing-directory"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(unit()));

    // The way the report names: the same directory served again, its keys untouched.
    const std::string credentials = test::readText(security() / "credentials.json");
    ASSERT_EQ(broker({"install", "--existing-directory"}).status, 0);
    EXPECT_EQ(test::readText(unit()), unitText);
    EXPECT_EQ(test::readText(security() / "credentials.json"), credentials);
    EXPECT_NE(mainPid(), 0);
}

// The user's one unit serves the first data folder: a second one is told whose it is, is never
// pointed at removing it, and cannot remove it.
TEST_F(BrokerInstallationTest, ASecondDataFolderIsToldWhoseTheUnitIsAndLeavesItAlone)
{
    ASSERT_EQ(broker({"install"}).status, 0);
    const std::map<std::string, std::string> first = installationFiles();
    const fs::path second = m_scratch.path() / "second";
    // HOME stays the same, so both data folders compete for one unit path.
    m_environment.set("KELVARO_DATA_DIR", second.string());
    const std::string whose = "serves the data folder " + data().string();
    const std::vector<std::vector<std::string>> refusals = {{"install"}, {"install", "--existing-directory"}, {"remove"}};
    for (const std::vector<std::string> &arguments : refusals) {
        SCOPED_TRACE(arguments.back());
        const keystead::test::Finished refused = broker(arguments);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find(whose), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("broker remove"), std::string::npos) << refused.err;
    }
    const keystead::test::Finished shown = broker({"status"});
    EXPECT_NE(shown.out.find("other folder: "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(whose), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("broker remove"), std::string::npos) << shown.out;
    // Unlike the refused commands above, run still carries out its command and only adds the
    // notice.
    const keystead::test::Finished ran = broker({"run", "true"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.err.find(whose), std::string::npos) << ran.err;

    EXPECT_EQ(installationFiles(), first);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_NE(mainPid(), 0) << "the first folder's broker still runs";
}

// A unit of the broker's name that another program wrote is not this project's: every command
// says whose it is, never points at removing it, and leaves it and its service alone.
TEST_F(BrokerInstallationTest, AUnitAnotherProgramWroteIsNeverRemovedAndIsToldWhoseItIs)
{
    const std::string foreign = "[Unit]\nDescription=Another security service\n\n[Service]\n"
                                "ExecStart=/usr/bin/other-broker --serve\n";
    // Written straight to disk, without the tool or the fake manager, so the tool can know it only
    // by its content.
    test::writeWithFolders(unit(), foreign);
    const std::vector<std::vector<std::string>> refusals = {
        {"remove"}, {"remove", "--delete-directory"}, {"install"}, {"install", "--existing-directory"}};
    for (const std::vector<std::string> &arguments : refusals) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const keystead::test::Finished refused = broker(arguments);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find("starts /usr/bin/other-broker, not this project's broker"), std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.err.find("broker remove"), std::string::npos) << refused.err;
    }
    const keystead::test::Finished shown = broker({"status"});
    EXPECT_NE(shown.out.find("foreign unit: "), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("broker remove"), std::string::npos) << shown.out;

    EXPECT_EQ(test::readText(unit()), foreign);
    // Read before the fixture is torn down, because the destructor itself asks the fake manager
    // for a stop. The bare words are searched for, so a call on any service would show.
    const std::string calls = test::readText(home() / ".fake-systemd/calls");
    EXPECT_EQ(calls.find("stop"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("disable"), std::string::npos) << calls;
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(security()));
}

TEST_F(BrokerInstallationTest, APathThatAUnitCannotCarryIsRefusedBeforeAnythingIsMade)
{
    // In a unit file systemd takes a percent sign as the start of a specifier, so this folder's
    // name would not be read literally.
    const fs::path folder = m_scratch.path() / "100%";
    m_environment.set("KELVARO_DATA_DIR", folder.string());

    const keystead::test::Finished refused = broker({"install"});

    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("cannot carry"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(unit()));
}

TEST_F(BrokerInstallationTest, RemoveKeepsTheKeysUnlessToldToDeleteThem)
{
    ASSERT_EQ(broker({"install"}).status, 0);

    ASSERT_EQ(broker({"remove"}).status, 0);
    EXPECT_EQ(mainPid(), 0);
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(home() / ".config/systemd/user/default.target.wants/orvendal-security.service"));
    // The credentials outlive the unit and the program, which lets a later install with
    // --existing-directory serve the same keys.
    EXPECT_TRUE(fs::exists(security() / "credentials.json"));

    // Also shows that remove succeeds when the unit and the program are already gone, so the keys
    // can be deleted in a second step.
    ASSERT_EQ(broker({"remove", "--delete-directory"}).status, 0);
    EXPECT_FALSE(fs::exists(security()));
}

TEST_F(BrokerInstallationTest, WithoutAServiceManagerTheBrokerServesWhileTheCommandRuns)
{
    // /bin/false fails whatever its arguments, so each systemctl call the tool makes fails. The
    // destructor calls the fake manager by its own path and is not affected.
    m_environment.set("KELVARO_PROGRAM_SYSTEMCTL", "/bin/false");

    // The command being run is the tool's own status, so the answer is taken from inside the time
    // the broker serves.
    const keystead::test::Finished run = broker({"run", BREVANTA_BROKER_TOOL, "status"});

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("broker:           answers: device install-"), std::string::npos) << run.out;
    std::smatch served;
    ASSERT_TRUE(std::regex_search(run.out, served, std::regex(R"(no user service manager: keystead \(pid (\d+)\) serves)")))
        << run.out;
    // The captured pid must be gone by the time run returns. A process that ended but was not
    // waited for would still have its /proc entry.
    EXPECT_FALSE(fs::exists("/proc/" + served[1].str()));
    EXPECT_NE(broker({"status"}).out.find("does not answer"), std::string::npos);
    // The unit is written even though no manager could start it.
    EXPECT_TRUE(fs::exists(unit()));
}

} // namespace
} // namespace brevanta
