#include "tests/app/network/relayed_commands_fixture.h"

#include "tests/support/app/outside_reply_cases.h"

namespace brevanta::test {
namespace {

// A command, stop or approval whose `job_id` is no text names no job the relay gave: the computer
// refuses it in Russian without reporting on or journaling any job, and goes on taking commands.
TEST_F(RelayedCommandsTest, AFrameWhoseJobIdIsNoTextIsRefusedAndTheNextCommandIsTaken)
{
    connectAgent({{"turn/start", runningTurn("turn-1")}});
    const struct
    {
        const char *name;
        std::optional<Json> job;
    } cases[] = {
        {"a number", Json(12)}, {"a list", Json::array({"12"})}, {"an object", Json{{"id", "12"}}},
        {"true", Json(true)},   {"null", Json()},                {"an empty text", Json("")},
        {"left out", std::nullopt},
    };
    for (const auto &c : cases) {
        for (const char *type : {"command", "stop", "approval"}) {
            SCOPED_TRACE(std::string(type) + " with a job id that is " + c.name);
            frames.clear();
            link.setStateForTest({.detail = std::optional<QString>()});
            const Json extra = std::string(type) == "approval" ? Json{{"request_id", "5"}, {"decision", "accept"}} : Json::object();
            // Signed as the job "12": the broker signs no stop or approval without a job.
            Json changed = frame(type, "12", extra);
            if (c.job)
                changed["job_id"] = *c.job;
            else
                changed.erase("job_id");
            deliver(changed);
            EXPECT_TRUE(frames.empty()) << "reported on as " << frames.front().dump();
            ASSERT_TRUE(link.detail().has_value());
            EXPECT_TRUE(inRussian(*link.detail())) << link.detail()->toStdString();
            EXPECT_EQ(journal(), Json());
            EXPECT_EQ(link.relayedJob().id(), std::nullopt);
            EXPECT_FALSE(controller.busy);
        }
    }
    deliver(frame("command", "12"));
    EXPECT_EQ(states().front(), Json({"accepted", nullptr}));
    EXPECT_EQ(frames.front().at("job_id"), "12");
    EXPECT_EQ(journal(), Json({"12"}));
}

} // namespace
} // namespace brevanta::test
