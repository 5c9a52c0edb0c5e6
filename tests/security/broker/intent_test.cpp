/*
 * Checks valid(), which decides from an intent and the local policy whether the intent is well
 * formed. Each case starts from an intent that would pass and changes one aspect: the pairing of
 * type and action, the size of the text, the number of attachments, the network or the target.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/intent.h"

namespace keystead {
namespace {

// The defaults matter to the table below: target "dev1" equals the policy's device and the network
// is not empty, so a refusal comes from what the case changed.
Intent intentFor(const std::string &type, const std::string &action)
{
    Intent intent;
    intent.type = type;
    intent.action = action;
    intent.id = "cmd-1";
    intent.network = "net1";
    intent.sender = "phone";
    intent.target = "dev1";
    return intent;
}

TEST(Intent, IsValidOnlyWhenItsTypeFitsItsActionAndItStaysWithinBounds)
{
    // Setting the device is enough here, since "net1" passes without the policy naming it.
    LocalPolicy policy;
    policy.device = "dev1";
    const auto withText = [](std::size_t bytes) {
        Intent intent = intentFor("command", "run");
        // Each 'x' is one byte, so the count given is the size in bytes: 40000 passes and 40001
        // does not.
        intent.text = std::string(bytes, 'x');
        return intent;
    };
    const auto withAttachments = [](std::size_t count) {
        Intent intent = intentFor("command", "run");
        intent.attachments = std::vector<std::string>(count, "file");
        return intent;
    };
    // Applies one edit to a valid task, for faults that need a field altered after it is built.
    const auto with = [](auto change) {
        Intent intent = intentFor("command", "run");
        change(intent);
        return intent;
    };
    const struct
    {
        Intent intent;
        bool valid;
        const char *why;
    } cases[] = {
        {intentFor("command", "run"), true, "a task"},
        {intentFor("command", "account_confirm"), true, "any other action of the table"},
        {intentFor("stop", "stop"), true, "stop carries its own type"},
        {intentFor("approval", "approval"), true, "so does approval"},
        {intentFor("command", "stop"), false, "stop typed as a command"},
        {intentFor("command", "approval"), false, "approval typed as a command"},
        {intentFor("run", "run"), false, "a task typed by its action"},
        {intentFor("command", "delete_everything"), false, "an action outside the table"},
        {withText(40000), true, "the longest text"},
        {withText(40001), false, "one byte more"},
        {withAttachments(5), true, "five attachments"},
        {withAttachments(6), false, "six attachments"},
        {with([](Intent &i) { i.network.clear(); }), false, "no network"},
        {with([](Intent &i) { i.target = "dev2"; }), false, "another computer's intent"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid(c.intent, policy), c.valid) << c.why;
}

} // namespace
} // namespace keystead
