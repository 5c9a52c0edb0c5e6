#include "security/broker/clock_rule.h"

#include <thread>

#include "security/encoding.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

constexpr std::int64_t kMaxIssuedAhead = 5;

Command commandOf(const Envelope &envelope)
{
    const Bytes body = Decode(envelope.request.command.body, -1);
    Command command;
    Strict(AsText(body), command);
    return command;
}

} // namespace

WallClock SystemWallClock()
{
    return {[] { return std::chrono::system_clock::now(); },
            [](std::chrono::system_clock::duration span) { std::this_thread::sleep_for(span); }};
}

void waitForIssued(const PolicySource &source, const WallNow &now, const Sleep &sleep, const Envelope &envelope)
{
    const Command command = commandOf(envelope);
    const std::int64_t seconds = UnixSecondsAt(now());
    if (command.issued <= seconds)
        return;
    RejectUnless(command.issued - seconds <= kMaxIssuedAhead, "command_denied");

    const LocalPolicy policy = source();
    const Bytes payload = Decode(envelope.payload, -1);
    Verify(envelope.request, policy, payload, command.issued);
    const WallTime issued{std::chrono::seconds(command.issued)};
    const auto left = issued - now();
    if (left > left.zero())
        sleep(left);
}

} // namespace keystead
