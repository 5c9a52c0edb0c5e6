/*
 * Checks how securityIntent turns a request body, a network, a sender and a target into one record
 * of eighteen keys. Each case gives a body and just the keys that differ from the record of an
 * empty body; intentWith fills in the rest. The two records are compared as dumped text, so the
 * order of the keys and the type of each value count as well as the values.
 */
#include "app/trust/security_intent.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// The intent of an empty body, with the given keys replaced.
Json intentWith(const Json &changes)
{
    Json intent{{"type", "command"},     {"id", ""},          {"network", "net1"},         {"sender", "ctl"},
                {"target", "pc"},        {"project_id", ""},  {"text", ""},                {"action", "run"},
                {"full_access", false},  {"attachments", Json::array()}, {"model", ""},    {"effort", ""},
                {"account_identity", ""}, {"conversation_id", ""}, {"native_thread_id", ""}, {"job_id", ""},
                {"request_id", ""},      {"decision", ""}};
    // Assigning to a key that is there keeps its place, so the order above holds; a misspelt key
    // would be added at the end and fail the comparison.
    for (const auto &[key, value] : changes.items())
        intent[key] = value;
    return intent;
}

TEST(SecurityIntent, BuildsAllEighteenKeysInRecordOrder)
{
    struct Case
    {
        const char *name;
        Json body;
        Json changes;
    };
    // Type and action fall back to command and run. The job id is kept for a stop or an approval
    // but dropped for a command, which is why the nulls case, a command by default, loses its j1.
    // A stop's own action wins over the body's run, command_id becomes id, and host_id has no key
    // to go to.
    const Case cases[] = {
        {"empty body", Json::object(), Json::object()},
        {"nulls count as absent",
         Json{{"type", nullptr}, {"action", nullptr}, {"full_access", nullptr}, {"attachments", nullptr},
              {"text", nullptr}, {"job_id", "j1"}},
         Json::object()},
        {"a stop keeps its job", Json{{"type", "stop"}, {"job_id", "j1"}, {"action", "run"}},
         Json{{"type", "stop"}, {"action", "stop"}, {"job_id", "j1"}}},
        {"an approval with its decision",
         Json{{"type", "approval"}, {"job_id", "j2"}, {"request_id", "r"}, {"decision", "accept"}},
         Json{{"type", "approval"}, {"action", "approval"}, {"job_id", "j2"}, {"request_id", "r"},
              {"decision", "accept"}}},
        {"a numeric job id is its text", Json{{"type", "stop"}, {"job_id", 12}},
         Json{{"type", "stop"}, {"action", "stop"}, {"job_id", "12"}}},
        {"a command never names a job", Json{{"type", "command"}, {"job_id", "j1"}, {"action", "select_project"}},
         Json{{"action", "select_project"}}},
        {"only an action", Json{{"action", "select_project"}}, Json{{"action", "select_project"}}},
        {"a task as the relay carries it",
         Json{{"command_id", "c1"}, {"project_id", "p"}, {"text", "<b>"}, {"full_access", true},
              {"attachments", {"a.png"}}, {"model", "m"}, {"effort", "high"}, {"account_identity", "acct"},
              {"conversation_id", "conv"}, {"native_thread_id", "t"}, {"host_id", "ignored"}},
         Json{{"id", "c1"}, {"project_id", "p"}, {"text", "<b>"}, {"full_access", true}, {"attachments", {"a.png"}},
              {"model", "m"}, {"effort", "high"}, {"account_identity", "acct"}, {"conversation_id", "conv"},
              {"native_thread_id", "t"}}},
        {"values are taken as they are", Json{{"text", 5}, {"full_access", "yes"}},
         Json{{"text", 5}, {"full_access", "yes"}}},
    };
    for (const Case &c : cases) {
        const Json intent = securityIntent(c.body, QStringLiteral("net1"), QStringLiteral("ctl"), QStringLiteral("pc"));
        EXPECT_EQ(intent.dump(), intentWith(c.changes).dump()) << c.name;
    }
}

} // namespace
} // namespace brevanta
