/*
 * Exercises the command-line parser of the broker by passing argument lists to ParseFlags and
 * checking what comes back. A result carries an outcome of Run, Help or Invalid, next to the flag
 * values and, for Invalid, a complaint. The tests go from accepted spellings through the point
 * where parsing stops to the exact wording of refusals. The last one looks for fragments of the
 * usage text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/flags.h"

namespace keystead {
namespace {

using FlagsOutcome = ParsedFlags::Outcome;

ParsedFlags parse(const std::vector<std::string> &arguments)
{
    return ParseFlags(arguments);
}

TEST(Flags, TakeOneOrTwoDashesAndValuesInEitherPlace)
{
    // Bare -provision reads as true without swallowing the argument after it, which is why
    // --join-installation=false can follow directly. Boolean flags take an explicit value through
    // the equals sign, and 1 counts as true.
    const ParsedFlags parsed = parse({"-directory", "/d", "--device=dev1", "--network", "net1", "-provision",
                                      "--join-installation=false", "-audit-profile=1", "--protected-owner-uid=-1",
                                      "-socket=/run/s"});
    ASSERT_EQ(parsed.outcome, FlagsOutcome::Run);
    EXPECT_EQ(parsed.flags.directory, "/d");
    EXPECT_EQ(parsed.flags.device, "dev1");
    EXPECT_EQ(parsed.flags.network, "net1");
    EXPECT_TRUE(parsed.flags.provision);
    EXPECT_FALSE(parsed.flags.joinInstallation);
    EXPECT_TRUE(parsed.flags.auditProfile);
    EXPECT_EQ(parsed.flags.protectedOwnerUid, -1);
    EXPECT_EQ(parsed.flags.socket, "/run/s");
}

TEST(Flags, StopAtTheFirstArgumentThatIsNotAFlag)
{
    // Parsing ends at "serve", so -provision keeps its default and -unknown raises no complaint.
    // The outcome is still Run.
    const ParsedFlags parsed = parse({"-device", "a", "serve", "-provision", "-unknown"});
    ASSERT_EQ(parsed.outcome, FlagsOutcome::Run);
    EXPECT_EQ(parsed.flags.device, "a");
    EXPECT_FALSE(parsed.flags.provision);
    // Both a double dash and a lone dash end the flags, leaving the -provision behind them unread.
    EXPECT_FALSE(parse({"--", "-provision"}).flags.provision);
    EXPECT_FALSE(parse({"-", "-provision"}).flags.provision);
    // A string flag takes the next argument whatever it looks like.
    EXPECT_EQ(parse({"-device", "-provision"}).flags.device, "-provision") << "a value may look like a flag";
    EXPECT_EQ(parse({}).flags.protectedOwnerUid, -1);
}

TEST(Flags, RefuseWhatTheyDoNotKnow)
{
    const struct
    {
        std::vector<std::string> arguments;
        std::string complaint;
    } cases[] = {
        {{"-unknown"}, "flag provided but not defined: -unknown"},
        {{"---directory=/d"}, "bad flag syntax: ---directory=/d"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-directory"}, "flag needs an argument: -directory"},
        {{"-provision=maybe"}, "invalid value \"maybe\" for flag -provision"},
        {{"-protected-owner-uid=ten"}, "invalid value \"ten\" for flag -protected-owner-uid"},
        {{"-protected-owner-uid", "1.5"}, "invalid value \"1.5\" for flag -protected-owner-uid"},
        {{"-protected-owner-uid="}, "invalid value \"\" for flag -protected-owner-uid"},
        // past the 64-bit range
        {{"-protected-owner-uid=99999999999999999999"},
         "invalid value \"99999999999999999999\" for flag -protected-owner-uid"},
    };
    for (const auto &c : cases) {
        const ParsedFlags parsed = parse(c.arguments);
        // The first argument labels a failing case.
        EXPECT_EQ(parsed.outcome, FlagsOutcome::Invalid) << c.arguments.front();
        EXPECT_EQ(parsed.complaint, c.complaint);
    }
    EXPECT_EQ(parse({"-h"}).outcome, FlagsOutcome::Help);
    EXPECT_EQ(parse({"--help"}).outcome, FlagsOutcome::Help);
}

TEST(Flags, ListEveryFlagWithItsUsageText)
{
    const std::string usage = Usage();
    for (const char *text : {"-audit-profile", "проверить приватный снимок без запуска службы", "-directory string",
                             "private local directory", "-protected-owner-uid int", "(default -1)",
                             "fresh joining identity; no account network root", "protected /run Unix socket"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

} // namespace
} // namespace keystead
