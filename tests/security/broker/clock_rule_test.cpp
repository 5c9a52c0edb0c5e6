/*
 * Checks how waitForIssued treats a command whose issue second lies ahead of the local clock. The
 * fixture issues an envelope relative to a fixed second and passes in its own policy reader, clock
 * and sleep, so nothing really waits. Each test then compares the returned code with the recorded
 * sleep and the number of policy reads.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/clock_rule.h"
#include "security/encoding.h"
#include "tests/support/admission_fixture.h"
#include "tests/support/code_of.h"

namespace keystead {
namespace {

using namespace std::chrono_literals;
using test::CodeOf;

// The admission fixture's command issued `ahead` seconds after the clock's second, with a
// clock that stands `into` that second and a sleep that only records what it was asked.
struct AheadOfTheClock : test::AdmissionFixture
{
    std::optional<std::chrono::system_clock::duration> slept;
    int policyReads = 0;

    Envelope envelopeIssued(std::int64_t ahead)
    {
        // Changes the fixture's own command, so each call replaces the times set by the one
        // before. The expiry moves along, 45 seconds after issue.
        command.issued = now + ahead;
        command.expires = command.issued + 45;
        return {request(), Encode(payload)};
    }

    std::string wait(const Envelope &envelope, std::chrono::milliseconds into = 250ms)
    {
        // The clock stands part way into its second, so the wait is shorter than the whole seconds
        // ahead.
        const WallTime clock = WallTime(std::chrono::seconds(now)) + into;
        return CodeOf([&] {
            waitForIssued([this] { ++policyReads; return policy; }, [clock] { return clock; },
                          [this](auto span) { slept = span; }, envelope);
        });
    }
};

TEST(ClockRule, PassesACommandThatIsNotAheadAtOnce)
{
    AheadOfTheClock f;
    // With the clock at 250 ms, a command issued at 0 is already a quarter second old.
    for (const std::int64_t ahead : {0, -30}) {
        EXPECT_EQ(f.wait(f.envelopeIssued(ahead)), "ok");
        EXPECT_FALSE(f.slept.has_value());
    }
    EXPECT_EQ(f.policyReads, 0) << "the engine checks it at its own time";
}

TEST(ClockRule, SleepsUntilTheIssueSecondOfACommandUpToFiveSecondsAhead)
{
    AheadOfTheClock f;
    EXPECT_EQ(f.wait(f.envelopeIssued(3)), "ok");
    // Three seconds ahead minus the 250 ms already passed leaves 2750 ms.
    EXPECT_EQ(f.slept, std::chrono::system_clock::duration(2750ms));
    EXPECT_EQ(f.wait(f.envelopeIssued(5), 0ms), "ok");
    EXPECT_EQ(f.slept, std::chrono::system_clock::duration(5s));
    EXPECT_EQ(f.policyReads, 2);

    // Clears the five seconds recorded above, which would otherwise look like a sleep for the
    // refused command.
    f.slept.reset();
    EXPECT_EQ(f.wait(f.envelopeIssued(6)), "command_denied");
    EXPECT_FALSE(f.slept.has_value());
}

TEST(ClockRule, VerifiesACommandAheadBeforeWaitingForIt)
{
    AheadOfTheClock f;
    Envelope forged = f.envelopeIssued(2);
    // A signature made for other bytes, so it has the right form but does not fit the command.
    forged.request.command.signature = forged.request.grant.signature;
    EXPECT_EQ(f.wait(forged), "bad_signature");

    Envelope otherPayload = f.envelopeIssued(2);
    otherPayload.payload = Encode(AsBytes("{\"x\":1}"));
    EXPECT_EQ(f.wait(otherPayload), "command_denied") << "its hash no longer matches";

    f.localGrant().enabled = false;
    EXPECT_EQ(f.wait(f.envelopeIssued(2)), "local_grant_denied");
    EXPECT_FALSE(f.slept.has_value());

    // The local grant is still disabled here, yet the expected code is invalid_encoding: the body
    // is decoded before the grant is judged.
    Envelope unreadable = f.envelopeIssued(2);
    unreadable.request.command.body = "not base64";
    EXPECT_EQ(f.wait(unreadable), "invalid_encoding");
}

} // namespace
} // namespace keystead
