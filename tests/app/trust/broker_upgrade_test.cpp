/*
 * Runs the broker upgrade, ensureResourceRuntime(), against real keystead processes that a fake
 * service manager starts under a test HOME. An upgrade ends in two visible ways, a thrown Failure
 * and the phase written to phase.json in the staging folder, and many tests check both because a
 * quiet end gives no message. Files in the fake manager's state folder make one of its steps fail,
 * and its `calls` record shows whether the service was ever asked to stop. A replaced fchmod()
 * adds files that cannot be made executable. The last tests check the audit program's report and
 * the shipped broker by themselves.
 */
#include "app/trust/broker_upgrade.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/trust/shipped_broker.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/tampering_broker.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Set while every file of this process is to refuse the executable mode, as on a mount that
// takes no such mode.
std::atomic<bool> refuseExecutableFiles{false};
// Set while only files whose path ends so refuse it.
std::atomic<const char *> refuseExecutableEnding{nullptr};

// The flag for every file wins over the ending. With neither set, nothing is refused and fchmod()
// below behaves as usual.
bool refusesExecutable(int fd)
{
    if (refuseExecutableFiles)
        return true;
    const char *ending = refuseExecutableEnding;
    if (!ending)
        return false;
    std::error_code error;
    // fchmod() is given a descriptor and no name, so the path comes from the link /proc keeps for
    // it. When that link cannot be read, the file is not refused.
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return !error && file.string().ends_with(ending);
}

} // namespace

// Defined in the test program itself, this fchmod() is found before the C library's, so the
// application code under test calls it without knowing.
extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    struct stat info {};
    // Just a regular file given exactly 0700 can be refused. Folders, which take 0700 as well, and
    // private files with 0600 go through, so an upgrade under test still gets as far as its
    // executables.
    if (mode == 0700 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && refusesExecutable(fd)) {
        errno = EPERM;
        return -1;
    }
    using Call = int (*)(int, mode_t);
    // RTLD_NEXT finds the definition after this one, the C library's; calling fchmod by name here
    // would call this function again without end. The lookup is done once.
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fchmod"));
    return original(fd, mode);
}

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::qpath;

// The digest is in the same text form as pinnedBrokerDigest(), so the two can be compared as
// strings.
std::string sha256Of(const fs::path &path)
{
    return sha256Hex(QByteArray::fromStdString(test::readText(path))).toStdString();
}

// A user's installation of the broker as a service, run by the fake service manager under a
// test HOME: the unit, an older build of keystead installed under ~/.local/lib, the provisioned
// broker directory and an idle studio profile.
class BrokerUpgradeTest : public ::testing::Test
{
protected:
    // Leaves everything an upgrade asks for in place, but does not start the service: a test that
    // needs it running calls startService() first. HOME comes first because the fake manager's
    // programs inherit it.
    BrokerUpgradeTest()
    {
        m_environment.set("HOME", m_home.path().string());
        for (const char *program : {"systemctl", "systemd-analyze"})
            Programs::setOverride(QLatin1String(program), QStringLiteral(BREVANTA_FAKE_SYSTEMD_DIR "/") + QLatin1String(program));
        // Any other build: the shipped keystead with bytes after its end still runs.
        test::writeWithFolders(installed(), test::readText(BREVANTA_SHIPPED_BROKER) + "\nan older build\n");
        // The service starts this very file, so it needs the executable mode.
        fs::permissions(installed(), fs::perms::owner_all);
        // The shortest accepted policy, so an upgrade has the unit to change as well as the
        // executable.
        writeUnit(unitWith(QStringLiteral("RestrictAddressFamilies=AF_UNIX\n")));
        // An idle profile needs the record of a turn that is not pending; without the file the
        // upgrade leaves the installation alone.
        test::writeText(profile() / "node-turn.json", R"({"schema":1,"pending":false})");
    }

    ~BrokerUpgradeTest() override
    {
        // The broker runs on after the fake manager's call: stop it, by its pid if need be.
        systemctl({"stop", "orvendal-security.service"});
        // A pid of 0 means the unit has no main process, and kill() with 0 would signal the whole
        // process group of the test.
        if (const pid_t pid = mainPid())
            ::kill(pid, SIGKILL);
        for (const char *program : {"systemctl", "systemd-analyze"})
            Programs::clearOverride(QLatin1String(program));
    }

    fs::path home() const { return m_home.path(); }
    // The folder part is made by writeUnit(), and the fake manager looks the unit up by its name
    // under HOME.
    fs::path unit() const { return home() / ".config/systemd/user/orvendal-security.service"; }
    fs::path installed() const { return home() / ".local/lib/kelvaro-security/v1/keystead"; }
    fs::path profile() const { return m_broker.profile("studio").toStdString(); }
    fs::path security() const { return m_broker.security(); }
    // Made by the upgrade itself once the installation passes its first checks, so the absence of
    // runtime-updates shows that it ended before them.
    fs::path staging() const { return profile() / "runtime-updates/wake15"; }
    // A file here steers one step of the fake manager. Where its content is digits, they stand for
    // the calls in turn: "01" in fail-stop lets the first stop pass and fails the second.
    fs::path fakeState() const { return home() / ".fake-systemd"; }

    // `service` is placed after the start line, so a case can use it to add a second one. It
    // brings its own line break.
    QString unitWith(const QString &service) const
    {
        return QStringLiteral("[Unit]\nDescription=Security broker\n\n[Service]\nExecStart=\"%1\" --directory \"%2\"\n%3\n"
                              "[Install]\nWantedBy=default.target\n")
            .arg(qpath(installed()), qpath(security()), service);
    }
    void writeUnit(const QString &text) const { test::writeWithFolders(unit(), text.toStdString()); }

    // Runs the fake program to its end and adds --user in front, as the broker is a service of the
    // user and not of the system.
    keystead::test::Finished systemctl(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), "--user");
        return keystead::test::RunToEnd(BREVANTA_FAKE_SYSTEMD_DIR "/systemctl", arguments);
    }
    void startService() const { ASSERT_EQ(systemctl({"start", "orvendal-security.service"}).status, 0); }
    // Gives 0 when the service has no main process. Output that is no number makes std::stoi throw
    // and fails the test.
    pid_t mainPid() const { return pid_t(std::stoi(systemctl({"show", "orvendal-security.service", "--property=MainPID", "--value"}).out)); }
    std::string calls() const { return test::readText(fakeState() / "calls"); }
    std::string phase() const { return test::readText(staging() / "phase.json"); }

    // Runs the upgrade to its end. Time moves only while it waits between two health checks, so
    // that no other limit can run out meanwhile.
    void upgrade(std::optional<QString> shipped = std::nullopt, std::optional<QString> pinned = std::nullopt)
    {
        test::ManualClock clock;
        // `shipped` and `pinned` are replaced independently: another file with the usual digest is
        // a mismatch, another file with its own digest is a new build. The setup holds the address
        // of the clock, which therefore has to outlive the upgrade.
        BrokerUpgradeSetup setup{QProcessEnvironment::systemEnvironment(), shipped.value_or(QStringLiteral(BREVANTA_SHIPPED_BROKER)),
                                 pinned.value_or(pinnedBrokerDigest()), &clock};
        bool done = false;
        std::exception_ptr failure;
        // The coroutine uses the captures through this lambda object, so it is kept in a named
        // variable until the loop ends. A failure is stored and not let out, because nobody awaits
        // this task; it is thrown again once `done` is seen.
        auto drive = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<> upgrading = ensureResourceRuntime(qpath(profile()), setup);
                co_await std::move(upgrading);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        };
        QCoro::Task<> running = drive();
        while (!done) {
            // Waits in real time, at most 60 seconds, until the upgrade has ended or sleeps on a
            // timer that one health interval will fire. Advancing earlier would let time pass
            // while a program is still at work and could run out its limit.
            ASSERT_TRUE(test::waitUntil([&] { return done || clock.timerDueWithin(BrokerUpgrade::healthInterval); }, 60s));
            if (!done)
                clock.advance(BrokerUpgrade::healthInterval);
        }
        // Comes after the loop, so the caller sees the failure as if it had awaited the upgrade
        // directly.
        if (failure)
            std::rethrow_exception(failure);
    }

    // The upgrade's failure message; "" when it completed.
    QString upgradeFailure(std::optional<QString> shipped = std::nullopt)
    {
        // An upgrade that stops quietly also gives "", so a test has to look at phase() or the
        // files to tell it from a completed one. An exception of another type is not caught and
        // fails the test.
        try {
            upgrade(shipped);
        } catch (const Failure &failure) {
            return failure.message();
        }
        return {};
    }

    // Members are destroyed in reverse order: the provisioned broker goes first, then the
    // environment, and the home folder they were used with last. The fixture's destructor stops
    // the service before all of them.
    test::TempDir m_home;
    test::ScopedEnvironment m_environment;
    test::ProvisionedBroker m_broker;
};

TEST_F(BrokerUpgradeTest, ADifferentInstalledBrokerIsReplacedAndComesBackWithTheSameKeysAndPolicy)
{
    // The running old broker is needed, since the upgrade asks it for its status before it
    // replaces anything.
    startService();
    const std::string policy = test::readText(security() / "policy.json");
    const std::string credentials = test::readText(security() / "credentials.json");
    const std::string previous = test::readText(installed());
    const std::string startingUnit = test::readText(unit());

    upgrade();

    EXPECT_EQ(phase(), R"({"phase":"verified_same_policy_keys"})");
    EXPECT_EQ(sha256Of(installed()), pinnedBrokerDigest().toStdString());
    EXPECT_EQ(test::modeOf(installed()), 0700u);
    EXPECT_EQ(test::readText(security() / "policy.json"), policy);
    EXPECT_EQ(test::readText(security() / "credentials.json"), credentials);
    EXPECT_EQ(test::readText(unit()), unitWith(QStringLiteral("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n")).toStdString());
    EXPECT_EQ(test::readText(staging() / "keystead.before"), previous);
    EXPECT_EQ(test::readText(staging() / "service.before"), startingUnit);
    // The process must run the file now at the installed path. Had the old process lived on after
    // its file was replaced, Linux would show its link with " (deleted)" at the end.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(mainPid()) + "/exe"), installed());
    std::vector<std::string> left;
    for (const fs::directory_entry &entry : fs::directory_iterator(staging()))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. The exact list also shows that no unit- candidate
    // and no audit- copy of the broker directory stays behind.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keystead.audit", "keystead.before", "phase.json", "service.before"}));
    // The name under which the new executable is staged beside the installed one.
    EXPECT_FALSE(fs::exists(installed().string() + ".wake15"));

    // Clears the record of the first upgrade, which did stop the service, so that the search for
    // "stop" covers just the second.
    fs::remove(fakeState() / "calls");
    upgrade();
    EXPECT_EQ(phase(), R"({"phase":"current_pinned_runtime"})");
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
}

TEST_F(BrokerUpgradeTest, AFinishedUpgradeLeavesTheWayFreeForTheNextBuild)
{
    startService();
    upgrade();
    ASSERT_EQ(phase(), R"({"phase":"verified_same_policy_keys"})");
    // Taken after the first upgrade: this build and the unit already normalised are what the
    // backups of the next upgrade must hold.
    const std::string firstBuild = sha256Of(installed());
    const std::string normalisedUnit = test::readText(unit());
    // Started again with the same build before the next one arrives.
    upgrade();
    // This phase replaces the one of the completed upgrade while the first backups still lie in
    // staging. It has to count as finished too, or they would block the next build.
    ASSERT_EQ(phase(), R"({"phase":"current_pinned_runtime"})");

    test::TempDir next;
    // The added bytes change the digest, and the program still runs.
    test::writeText(next / "keystead", test::readText(installed()) + "\na newer build\n");
    const std::string nextBuild = sha256Of(next / "keystead");
    // The digest is passed along with the file, since the pinned one of this build would refuse
    // it.
    upgrade(qpath(next / "keystead"), QString::fromStdString(nextBuild));

    EXPECT_EQ(phase(), R"({"phase":"verified_same_policy_keys"})");
    EXPECT_EQ(sha256Of(installed()), nextBuild);
    // The backups were written anew: they hold the build replaced just now, not the fixture's
    // older one from the first upgrade.
    EXPECT_EQ(sha256Of(staging() / "keystead.before"), firstBuild);
    EXPECT_EQ(test::readText(staging() / "service.before"), normalisedUnit);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(mainPid()) + "/exe"), installed());
}

TEST_F(BrokerUpgradeTest, BackupsOfAnUnfinishedUpgradeStopTheNextOne)
{
    startService();
    const std::string installedBuild = sha256Of(installed());
    fs::create_directories(staging());
    // A text no upgrade would write, so that an overwritten backup is noticed.
    test::writeText(staging() / "keystead.before", "an executable the upgrade did not finish with\n");
    // An upgrade cut off midway, one that needs a review, and a file cut off while it was written:
    // none of them says that the backups may be replaced. The phase is written again for each
    // round because the refusal itself records a new one.
    for (const char *last :
         {R"({"phase":"validated_existing_idle_installation"})", R"({"phase":"rollback_requires_review"})", R"({"phase":)"}) {
        test::writeText(staging() / "phase.json", last);
        EXPECT_EQ(upgradeFailure(), QString()) << last;
        EXPECT_EQ(phase(), R"({"phase":"previous_transaction_requires_review"})") << last;
        EXPECT_EQ(test::readText(staging() / "keystead.before"), "an executable the upgrade did not finish with\n") << last;
        EXPECT_EQ(sha256Of(installed()), installedBuild) << last;
    }
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
}

TEST_F(BrokerUpgradeTest, AnActionOfUnknownOutcomeKeepsTheServiceRunning)
{
    // Leaves an action without a known outcome in the broker's directory before the service starts
    // over it, so the audit has something to find.
    ASSERT_EQ(keystead::test::RunToEnd(KEYSTEAD_LEAVE_UNRESOLVED, {security().string()}).status, 0);
    startService();
    const pid_t running = mainPid();
    const std::string previous = test::readText(installed());

    EXPECT_EQ(upgradeFailure(), QStringLiteral("runtime_unresolved_actions"));

    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
    EXPECT_EQ(mainPid(), running);
    EXPECT_EQ(test::readText(installed()), previous);
    // This end is reported by the failure alone. Staging does exist by now, and the loop below
    // checks that the audited copy of the broker directory was removed from it.
    EXPECT_FALSE(fs::exists(staging() / "phase.json"));
    for (const fs::directory_entry &entry : fs::directory_iterator(staging()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("audit-")) << entry.path();
}

TEST_F(BrokerUpgradeTest, ANewBrokerThatNeverComesUpIsRolledBack)
{
    startService();
    const std::string previous = test::readText(installed());
    const std::string startingUnit = test::readText(unit());
    // Covers the first launch, the new broker's. The start is reported as done but nothing runs,
    // so the health checks run out and the rollback starts the old broker, which does come up.
    test::writeText(fakeState() / "launch-nothing", "1");

    EXPECT_EQ(upgradeFailure(), QString());

    EXPECT_EQ(phase(), R"({"phase":"rolled_back"})");
    EXPECT_EQ(test::readText(installed()), previous);
    EXPECT_EQ(test::readText(unit()), startingUnit);
    // Stops the test here if there is no process, as there would be no /proc entry to read below.
    ASSERT_NE(mainPid(), 0);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(mainPid()) + "/exe"), installed());
}

TEST_F(BrokerUpgradeTest, AnInstallationThatIsNotExactlyAsExpectedIsLeftAloneWithoutATrace)
{
    const std::string startLine = "ExecStart=\"" + installed().string() + "\" --directory \"" + security().string() + "\"";
    // One change per case, each to end the upgrade with neither a failure nor a staging folder.
    // The service is not running in this test, so a case that got past these checks would show up
    // as the failure of the status query.
    const std::vector<std::pair<const char *, std::function<void()>>> cases{
        {"no unit", [&] { fs::remove(unit()); }},
        {"a unit that is a link",
         [&] {
             fs::rename(unit(), home() / "unit");
             fs::create_symlink(home() / "unit", unit());
         }},
        {"two start lines", [&] { writeUnit(unitWith(QString::fromStdString(startLine + "\n"))); }},
        {"a start line with leading blanks",
         [&] { test::writeText(unit(), "[Service]\n  " + startLine + "\n"); }},
        {"another broker directory",
         [&] { test::writeText(unit(), "[Service]\nExecStart=\"" + installed().string() + "\" --directory \"/srv/other\"\n"); }},
        {"no installed executable", [&] { fs::remove(installed()); }},
        {"no agent turn ever recorded", [&] { fs::remove(profile() / "node-turn.json"); }},
        {"an agent turn pending", [&] { test::writeText(profile() / "node-turn.json", R"({"schema":1,"pending":true})"); }},
        {"a power transition pending",
         [&] { test::writeText(profile() / "power-transition.json", R"({"schema":1,"pending":true,"test_id":"t"})"); }},
        {"no credentials", [&] { fs::rename(security() / "credentials.json", security() / "credentials.away"); }},
        {"no policy", [&] { fs::rename(security() / "policy.json", security() / "policy.away"); }},
        {"a unit the verifier refuses", [&] { test::writeWithFolders(fakeState() / "verify-refuses", "Description="); }},
        {"a unit the manager has not loaded", [&] { test::writeWithFolders(fakeState() / "unloaded", "1"); }},
        {"a drop-in beside the unit",
         [&] { test::writeWithFolders(fakeState() / "show-DropInPaths", home().string() + "/.config/systemd/user/orvendal-security.service.d/more.conf"); }},
        {"a unit loaded from no file", [&] { test::writeWithFolders(fakeState() / "show-FragmentPath", ""); }},
        {"a unit loaded from another file",
         [&] { test::writeWithFolders(fakeState() / "show-FragmentPath", "/usr/lib/systemd/user/orvendal-security.service"); }},
        {"another executable started",
         [&] { test::writeWithFolders(fakeState() / "show-ExecStart", "{ path=/usr/bin/keystead ; argv[]=/usr/bin/keystead --directory " + security().string() + " }"); }},
        {"another directory started",
         [&] { test::writeWithFolders(fakeState() / "show-ExecStart", "{ path=" + installed().string() + " ; argv[]=" + installed().string() + " --directory /srv/other }"); }},
    };
    // Read before the first change, to put the same bytes back after each case.
    const std::string unitText = test::readText(unit());
    const std::string installedBytes = test::readText(installed());
    for (const auto &[name, change] : cases) {
        change();
        EXPECT_EQ(upgradeFailure(), QString()) << name;
        EXPECT_FALSE(fs::exists(profile() / "runtime-updates")) << name;
        // Put everything back for the next case.
        fs::remove(unit());
        // The unit was removed first because writing through the link of the second case would
        // fill its target and keep the link.
        test::writeWithFolders(unit(), unitText);
        test::writeWithFolders(installed(), installedBytes);
        // One case deletes the executable, and a file written anew needs its mode again.
        fs::permissions(installed(), fs::perms::owner_all);
        test::writeText(profile() / "node-turn.json", R"({"schema":1,"pending":false})");
        fs::remove(profile() / "power-transition.json");
        for (const char *file : {"credentials", "policy"}) {
            // These two are moved back and not rewritten, so the provisioned keys and policy stay
            // the same ones. Cases that did not move them have nothing here to undo.
            if (fs::exists(security() / (std::string(file) + ".away")))
                fs::rename(security() / (std::string(file) + ".away"), security() / (std::string(file) + ".json"));
        }
        for (const char *answer : {"verify-refuses", "unloaded", "show-DropInPaths", "show-FragmentPath", "show-ExecStart"})
            fs::remove(fakeState() / answer);
    }
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
}

TEST_F(BrokerUpgradeTest, AShippedBrokerOtherThanThePinnedOneFailsBeforeAnyStagingFile)
{
    test::TempDir other;
    // The fixture's older build: it runs, but its digest is not the pinned one.
    test::writeText(other / "keystead", test::readText(installed()));
    // The bytes behind the link are the pinned ones, so its refusal is about the link and not the
    // content.
    fs::create_symlink(BREVANTA_SHIPPED_BROKER, other / "link");
    const struct
    {
        const char *name;
        fs::path shipped;
        const char *failure;
    } cases[] = {
        {"none shipped", other / "missing", ""},
        {"a link to the pinned build", other / "link", "resource_runtime_symlink_denied"},
        {"another build", other / "keystead", "resource_runtime_hash_mismatch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upgradeFailure(qpath(c.shipped)), QString::fromLatin1(c.failure));
        EXPECT_FALSE(fs::exists(profile() / "runtime-updates"));
    }
}

TEST_F(BrokerUpgradeTest, AnAddressFamilyPolicyOtherThanTheKnownOnesIsRecordedAndLeftAlone)
{
    // The first names AF_INET without AF_INET6, the second has two lines of which each alone would
    // be accepted. Neither unit is rewritten.
    for (const char *families : {"RestrictAddressFamilies=AF_UNIX AF_INET\n",
                                 "RestrictAddressFamilies=AF_UNIX\nRestrictAddressFamilies=AF_UNIX\n"}) {
        // The service is not started, so this also shows that the policy is judged before the
        // broker is asked for its status.
        writeUnit(unitWith(QString::fromLatin1(families)));
        EXPECT_EQ(upgradeFailure(), QString()) << families;
        EXPECT_EQ(phase(), R"({"phase":"unsupported_address_family_policy"})") << families;
        EXPECT_EQ(test::readText(unit()), unitWith(QString::fromLatin1(families)).toStdString());
    }
}

TEST_F(BrokerUpgradeTest, ANormalisedUnitTheVerifierRejectsChangesNothing)
{
    startService();
    // The starting unit names just AF_UNIX and passes. AF_NETLINK comes in with the normalised
    // line, so the refusal hits the candidate unit and not the installed one.
    test::writeText(fakeState() / "verify-refuses", "AF_NETLINK");
    const std::string previous = test::readText(installed());

    EXPECT_EQ(upgradeFailure(), QString());

    EXPECT_EQ(phase(), R"({"phase":"candidate_unit_invalid"})");
    EXPECT_EQ(test::readText(installed()), previous);
    // The candidate was written to a unit- file for the verifier; it has to be gone after the
    // refusal as well.
    for (const fs::directory_entry &entry : fs::directory_iterator(staging()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("unit-")) << entry.path();
}

TEST_F(BrokerUpgradeTest, AServiceThatIsNotRunningFailsAtItsStatusAndStaysAsItIs)
{
    const std::string previous = test::readText(installed());
    // Any message will do, as its wording is not part of this check.
    EXPECT_NE(upgradeFailure(), QString());
    // Staging is already made when the status is asked, but no phase is recorded for this failure.
    EXPECT_TRUE(fs::is_directory(staging()));
    EXPECT_FALSE(fs::exists(staging() / "phase.json"));
    EXPECT_EQ(test::readText(installed()), previous);
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
}

TEST_F(BrokerUpgradeTest, AServiceManagerThatCannotBeAskedFailsBeforeAnyStagingFile)
{
    startService();
    const pid_t running = mainPid();
    // mainPid() below asks through the same show command, so this refusal has to be over by then.
    test::writeText(fakeState() / "fail-show", "1");

    EXPECT_EQ(upgradeFailure(), QStringLiteral("runtime_service_unavailable"));

    EXPECT_FALSE(fs::exists(profile() / "runtime-updates"));
    EXPECT_EQ(mainPid(), running);
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
}

TEST_F(BrokerUpgradeTest, AMainProcessThatIsNotThisBrokerIsLeftAloneWithoutATrace)
{
    const keystead::test::ChildProcess other("/bin/sleep", {"60"});
    // The process is alive, so the upgrade has to end because of what it is, not because it is
    // missing.
    test::writeWithFolders(fakeState() / "main-pid", std::to_string(other.pid()));

    const QString failure = upgradeFailure();
    // The fixture's end stops the unit's main process: not this one.
    fs::remove(fakeState() / "main-pid");

    EXPECT_EQ(failure, QString());
    EXPECT_FALSE(fs::exists(profile() / "runtime-updates"));
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
}

TEST_F(BrokerUpgradeTest, AStatusWithoutTheDeviceKeyStopsNothing)
{
    startService();
    // Read while replies are still untouched, to compare with after the refusal.
    const pid_t running = mainPid();
    const std::string previous = test::readText(installed());
    test::TamperingBroker broker(security());
    // Takes one member out of an otherwise real status reply, so the missing key is the single
    // reason to refuse.
    broker.tamper("status", [](const Json &reply) {
        Json keyless = reply;
        keyless.erase("device_key");
        return keyless.dump();
    });

    EXPECT_EQ(upgradeFailure(), QStringLiteral("Служба безопасности не сообщила ключ устройства"));

    // One status reply was changed: the upgrade gave up on the first and did not ask again.
    EXPECT_EQ(broker.changed(), 1);
    EXPECT_EQ(mainPid(), running);
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
    EXPECT_EQ(test::readText(installed()), previous);
}

TEST_F(BrokerUpgradeTest, AnAuditCopyThatCannotBeMadeExecutableStopsNothing)
{
    startService();
    const pid_t running = mainPid();
    const std::string previous = test::readText(installed());

    // Set after the service has started and cleared before the checks, because the flag acts on
    // the whole process and would otherwise reach the tests that follow.
    refuseExecutableFiles = true;
    const QString failure = upgradeFailure();
    refuseExecutableFiles = false;

    EXPECT_EQ(failure, QStringLiteral("runtime_audit_copy_failed"));
    EXPECT_EQ(mainPid(), running);
    EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
    EXPECT_EQ(test::readText(installed()), previous);
}

TEST_F(BrokerUpgradeTest, AServiceThatDoesNotStopKeepsRunningAsItWas)
{
    startService();
    const pid_t running = mainPid();
    const std::string previous = test::readText(installed());
    // The upgrade's first stop is the one that fails. Nothing has been replaced by then, so there
    // is nothing to roll back.
    test::writeText(fakeState() / "fail-stop", "1");

    EXPECT_EQ(upgradeFailure(), QString());

    // The phase is the one sign of this end, since the message is empty.
    EXPECT_EQ(phase(), R"({"phase":"service_stop_failed"})");
    EXPECT_EQ(test::readText(installed()), previous);
    EXPECT_EQ(mainPid(), running);
}

TEST_F(BrokerUpgradeTest, LinksAmongTheInstalledAndStagedFilesAreRefusedBeforeTheServiceStops)
{
    // The code tells which kind of file was a link; both backups share one.
    const struct
    {
        const char *name;
        fs::path link;
        const char *failure;
    } cases[] = {
        {"the audit copy", staging() / "keystead.audit", "runtime_audit_symlink_denied"},
        {"the executable's backup", staging() / "keystead.before", "runtime_backup_symlink_denied"},
        {"the unit's backup", staging() / "service.before", "runtime_backup_symlink_denied"},
        // Last: the running broker's executable is then no longer the installed one.
        {"the installed executable", installed(), "resource_runtime_symlink_denied"},
    };
    startService();
    const pid_t running = mainPid();
    const std::string installedBytes = test::readText(installed());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = home() / "elsewhere";
        // The target has the installed broker's bytes and mode, so a link that was followed would
        // work and the refusal can come from nothing but the link.
        test::writeText(target, installedBytes);
        fs::permissions(target, fs::perms::owner_all);
        // In the first round no upgrade has made this folder yet, and three of the links are
        // planted in it.
        fs::create_directories(staging());
        // An earlier round may have left a real file at this path, and a link cannot be created
        // over it.
        fs::remove(c.link);
        fs::create_symlink(target, c.link);

        EXPECT_EQ(upgradeFailure(), QString::fromLatin1(c.failure));

        EXPECT_EQ(mainPid(), running);
        EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
        // Removes the link and not its target, so the next case meets just its own.
        fs::remove(c.link);
        // The installed path held a real file before the link; it is put back for the fixture's
        // end.
        if (c.link == installed()) {
            test::writeText(installed(), installedBytes);
            fs::permissions(installed(), fs::perms::owner_all);
        }
    }
}

// One way a switch to the new broker fails, and the refusal it ends with when the old broker
// then cannot be stopped for the rollback either.
struct SwitchFailure
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    // The fake service manager's state file and content that make the switch fail (the path of an
    // after-start plan relative to the broker directory).
    const char *stateFile;
    const char *plan;
    // A link planted where the switch stages a file, relative to HOME; empty for none.
    const char *link;
    // Thrown because the rollback fails too. When the rollback succeeds the upgrade ends without a
    // message, as in ANewBrokerThatNeverComesUpIsRolledBack.
    const char *failure;
    // The ending of the one path whose file cannot be made executable; none when null.
    const char *unexecutable = nullptr;
};

// Adds the parameter to the same installation; each value gets a fixture of its own, so a half
// switched broker does not reach the next case.
class BrokerSwitchFailureTest : public BrokerUpgradeTest, public ::testing::WithParamInterface<SwitchFailure>
{
};

TEST_P(BrokerSwitchFailureTest, IsReportedForReviewWhenTheRollbackCannotStopTheService)
{
    const SwitchFailure &c = GetParam();
    startService();
    // An after-start plan is a path on its first line and the file's new content after it:
    // "policy.json\n{}" becomes the full path of the policy in the broker directory, then "{}".
    // Other plans are passed on as they are.
    std::string plan = c.plan;
    if (std::string_view(c.stateFile) == "after-start")
        plan = (security() / plan).string();
    // A case without a state file has an empty name, which would otherwise point at the state
    // folder itself.
    if (*c.stateFile)
        test::writeText(fakeState() / c.stateFile, plan);
    // Nothing exists at "elsewhere", so the link has to be noticed as a link; a check that follows
    // it would find no file there.
    if (*c.link)
        fs::create_symlink(home() / "elsewhere", home() / c.link);
    // The first stop switches the brokers; the rollback's stop fails.
    test::writeText(fakeState() / "fail-stop", "01");

    // Just the staged name is refused, so the audit copy made earlier, keystead.audit, still gets
    // its executable mode and the upgrade reaches the switch.
    refuseExecutableEnding = c.unexecutable;
    const QString failure = upgradeFailure();
    refuseExecutableEnding = nullptr;

    // The failure is the switch's own, not one about the stop that failed after it; the phase says
    // that the rollback did not finish.
    EXPECT_EQ(failure, QString::fromLatin1(c.failure));
    EXPECT_EQ(phase(), R"({"phase":"rollback_requires_review"})");
}

// Three cases end in runtime_health_failed: a broker that does not answer, a policy changed once
// it runs, and a service whose loaded address families lack AF_NETLINK. The others fail at a step
// of their own and carry its code. A case's file or link must not disturb the checks before the
// switch, or the upgrade would end earlier with another result.
INSTANTIATE_TEST_SUITE_P(
    Switches, BrokerSwitchFailureTest,
    ::testing::Values(
        SwitchFailure{"NewBrokerNotStarted", "fail-start", "1", "", "runtime_start_failed"},
        SwitchFailure{"NewBrokerNeverAnswers", "launch-nothing", "1", "", "runtime_health_failed"},
        SwitchFailure{"StateChangedOnceTheNewBrokerRuns", "after-start", "policy.json\n{}", "", "runtime_health_failed"},
        SwitchFailure{"NewBrokerWithoutTheNetwork", "show-RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6", "",
                      "runtime_health_failed"},
        SwitchFailure{"UnitNotReloaded", "fail-daemon-reload", "1", "", "runtime_unit_reload_failed"},
        // The first query is the check of the installation, the second the one after the reload.
        SwitchFailure{"UnitNotLoadedAfterReload", "unloaded", "01", "", "runtime_unit_reload_failed"},
        SwitchFailure{"StagedExecutableNotExecutable", "", "", "", "runtime_mode_failed", "keystead.wake15"},
        SwitchFailure{"StagedUnitALink", "", "", ".config/systemd/user/orvendal-security.service.wake15",
                      "runtime_unit_symlink_denied"},
        SwitchFailure{"StagedExecutableALink", "", "", ".local/lib/kelvaro-security/v1/keystead.wake15",
                      "runtime_candidate_symlink_denied"}),
    [](const ::testing::TestParamInfo<SwitchFailure> &info) { return std::string(info.param.name); });

// What the stop of the old broker may leave behind: the switch must not go on over it.
struct ChangeAtStop
{
    // Part of the test's name, with the same limits as the name of a SwitchFailure.
    const char *name;
    // keep-running leaves the process alive after a stop, and after-stop writes a file once the
    // stop is done.
    const char *stateFile;
    // Relative to the profile when the state file names a path.
    const char *plan;
};

// Gives each change its own installation, since the test leaves the rollback unfinished.
class BrokerChangedAtStopTest : public BrokerUpgradeTest, public ::testing::WithParamInterface<ChangeAtStop>
{
};

TEST_P(BrokerChangedAtStopTest, EndsTheSwitchBeforeItTouchesTheBroker)
{
    const ChangeAtStop &c = GetParam();
    startService();
    const std::string previous = test::readText(installed());
    // Built like an after-start plan, but in the profile: "node-turn.json" and the text after the
    // line break become the full path of the turn record and its new content.
    std::string plan = c.plan;
    if (std::string_view(c.stateFile) == "after-stop")
        plan = (profile() / plan).string();
    test::writeText(fakeState() / c.stateFile, plan);
    // The rollback's stop fails, so the switch's own refusal is what the upgrade reports.
    test::writeText(fakeState() / "fail-stop", "01");

    EXPECT_EQ(upgradeFailure(), QStringLiteral("runtime_changed_after_stop"));

    EXPECT_EQ(phase(), R"({"phase":"rollback_requires_review"})");
    // The old executable is still in place: what was checked before the stop is checked again
    // after it, ahead of any replacement.
    EXPECT_EQ(test::readText(installed()), previous);
}

// In the first case the stop succeeds but the process stays. In the second an agent turn begins
// between the first check and the end of the stop, which a single check before the stop would
// miss.
INSTANTIATE_TEST_SUITE_P(
    Changes, BrokerChangedAtStopTest,
    ::testing::Values(ChangeAtStop{"BrokerStillRunning", "keep-running", "1"},
                      ChangeAtStop{"TurnPendingAgain", "after-stop", "node-turn.json\n{\"schema\":1,\"pending\":true}"}),
    [](const ::testing::TestParamInfo<ChangeAtStop> &info) { return std::string(info.param.name); });

TEST_F(BrokerUpgradeTest, ARollbackThatCannotStartTheOldBrokerAgainIsLeftForReview)
{
    startService();
    // The two files work on different starts. The first start is reported as done and launches
    // nothing, so the health checks fail; the second, the rollback's, is refused.
    test::writeText(fakeState() / "launch-nothing", "1");
    test::writeText(fakeState() / "fail-start", "01");

    // Unlike a rollback that cannot stop the service, this one ends without a message, so the
    // phase is what tells of it.
    EXPECT_EQ(upgradeFailure(), QString());

    EXPECT_EQ(phase(), R"({"phase":"rollback_requires_review"})");
    // Neither broker runs at the end.
    EXPECT_EQ(mainPid(), 0);
}

// Only an audit that ends normally is read, and only a ready report of this device's broker with nothing
// unresolved lets the upgrade on.
TEST(WakeRuntimeAudit, AcceptsOnlyAReadyReportOfAProgramThatEndedNormally)
{
    // The one accepted report, for the key "key-1" that every case passes as the device's. The
    // other reports change or leave out one member of it.
    const std::string ready = R"({"audit_protocol":1,"ready":true,"unresolved_actions":0,"device_key":"key-1"})";
    const struct
    {
        const char *name;
        std::string report;
        // The last command of the script. `kill -KILL $$` ends the shell by a signal after the
        // report is printed, so a good report alone is not enough.
        std::string ending;
        // A program that ends badly gives runtime_audit_failed whatever it printed; a report that
        // is not accepted gives runtime_unresolved_actions, even when the fault is its protocol or
        // key.
        const char *failure;
    } cases[] = {
        {"ends normally", ready, "exit 0", ""},
        {"ends with a failure", ready, "exit 3", "runtime_audit_failed"},
        {"is killed", ready, "kill -KILL $$", "runtime_audit_failed"},
        {"another protocol", R"({"audit_protocol":2,"ready":true,"unresolved_actions":0,"device_key":"key-1"})", "exit 0",
         "runtime_unresolved_actions"},
        {"no readiness", R"({"audit_protocol":1,"unresolved_actions":0,"device_key":"key-1"})", "exit 0",
         "runtime_unresolved_actions"},
        {"not ready", R"({"audit_protocol":1,"ready":false,"unresolved_actions":0,"device_key":"key-1"})", "exit 0",
         "runtime_unresolved_actions"},
        {"an action unresolved", R"({"audit_protocol":1,"ready":true,"unresolved_actions":1,"device_key":"key-1"})", "exit 0",
         "runtime_unresolved_actions"},
        {"no device key", R"({"audit_protocol":1,"ready":true,"unresolved_actions":0})", "exit 0", "runtime_unresolved_actions"},
        {"another device's key", R"({"audit_protocol":1,"ready":true,"unresolved_actions":0,"device_key":"key-2"})", "exit 0",
         "runtime_unresolved_actions"},
    };
    const test::TempDir folder;
    const fs::path audit = folder / "audit";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The report stands between single quotes for the shell, so it must not contain one
        // itself.
        test::writeText(audit, "#!/bin/sh\necho '" + c.report + "'\n" + c.ending + "\n");
        fs::permissions(audit, fs::perms::owner_all);

        // Empty when the audit returns normally, as the first case expects.
        const QString failure = test::failureMessage([&] {
            test::runTask(auditWakeRuntime(qpath(audit), qpath(folder.path()), QStringLiteral("key-1")));
        });

        EXPECT_EQ(failure, QString::fromLatin1(c.failure));
    }
}

TEST(ShippedBroker, TheBrokerBesideTheApplicationHasThePinnedDigest)
{
    // Three links of one chain: the path the application works out from its own folder, the digest
    // it expects there, and the bytes of the keystead binary. A changed keystead needs a new
    // pinned digest, or the second check fails.
    const fs::path shipped = BREVANTA_SHIPPED_BROKER;
    EXPECT_EQ(shippedBrokerPath(qpath(fs::path(BREVANTA_EXECUTABLE).parent_path())), qpath(shipped));
    EXPECT_EQ(sha256Of(shipped), pinnedBrokerDigest().toStdString());
    EXPECT_EQ(test::readText(shipped), test::readText(KEYSTEAD_BINARY));
}

} // namespace
} // namespace brevanta
