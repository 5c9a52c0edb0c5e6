/*
 * Checks the order in which Programs::path finds a program: an override set in the process, then a
 * non-empty environment variable, then the default, built in or passed by the caller. The
 * constructor unsets the variables so that the defaults show, and TearDown drops the overrides,
 * which would otherwise reach later tests.
 */
#include "app/common/programs.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brevanta {
namespace {

// Without the test processes' refusing stand-ins, which come back afterwards.
class ProgramsTest : public testing::Test
{
protected:
    ProgramsTest()
    {
        for (const char *program : {"systemctl", "systemd-run", "nmcli", "paplay", "xdg-open", "piper"})
            m_environment.unset(Programs::environmentVariable(QLatin1String(program)).toStdString());
    }

    void TearDown() override
    {
        // Runs after tests that set no override as well, so clearing has to accept a name without
        // one.
        Programs::clearOverride(QStringLiteral("nmcli"));
        Programs::clearOverride(QStringLiteral("piper"));
    }

private:
    test::ScopedEnvironment m_environment;
};

TEST_F(ProgramsTest, DefaultsToThePathsTheApplicationNames)
{
    EXPECT_EQ(Programs::path(QStringLiteral("systemctl")), QStringLiteral("/usr/bin/systemctl"));
    EXPECT_EQ(Programs::path(QStringLiteral("nmcli")), QStringLiteral("/usr/bin/nmcli"));
    EXPECT_EQ(Programs::path(QStringLiteral("paplay")), QStringLiteral("/usr/bin/paplay"));
    EXPECT_EQ(Programs::path(QStringLiteral("xdg-open")), QStringLiteral("xdg-open"));
    EXPECT_EQ(Programs::path(QStringLiteral("piper"), QStringLiteral("/voice/venv/bin/piper")),
              QStringLiteral("/voice/venv/bin/piper"));
}

TEST_F(ProgramsTest, TheEnvironmentPointsAProgramAtAFake)
{
    // The name goes in capitals with its hyphen as an underscore: systemd-run ends up as
    // SYSTEMD_RUN.
    EXPECT_EQ(Programs::environmentVariable(QStringLiteral("systemd-run")), QStringLiteral("KELVARO_PROGRAM_SYSTEMD_RUN"));
    qputenv("KELVARO_PROGRAM_SYSTEMD_RUN", "/tmp/fake/systemd-run");
    EXPECT_EQ(Programs::path(QStringLiteral("systemd-run")), QStringLiteral("/tmp/fake/systemd-run"));
    // An empty value counts as unset, which brings back the bare default name.
    qputenv("KELVARO_PROGRAM_SYSTEMD_RUN", "");
    EXPECT_EQ(Programs::path(QStringLiteral("systemd-run")), QStringLiteral("systemd-run"));
}

TEST_F(ProgramsTest, AnInProcessOverrideComesFirst)
{
    qputenv("KELVARO_PROGRAM_NMCLI", "/from/environment");
    Programs::setOverride(QStringLiteral("nmcli"), QStringLiteral("/from/test"));
    Programs::setOverride(QStringLiteral("piper"), QStringLiteral("/fake/piper"));
    EXPECT_EQ(Programs::path(QStringLiteral("nmcli")), QStringLiteral("/from/test"));
    // The override also beats a default passed by the caller.
    EXPECT_EQ(Programs::path(QStringLiteral("piper"), QStringLiteral("/voice/venv/bin/piper")), QStringLiteral("/fake/piper"));

    Programs::clearOverride(QStringLiteral("nmcli"));
    EXPECT_EQ(Programs::path(QStringLiteral("nmcli")), QStringLiteral("/from/environment"));
}

TEST_F(ProgramsTest, AnUnknownProgramIsAProgrammingError)
{
    // A name outside the known set throws; it is not handed back as a bare command.
    EXPECT_THROW(Programs::path(QStringLiteral("sh")), std::invalid_argument);
}

} // namespace
} // namespace brevanta
