/*
 * Checks how the phone remote judges whether an order may be sent, which job a stop may target,
 * and how the stop button moves between its phases. The first two are functions of their
 * arguments, so the tests feed them literal JSON and compare the answer. The stop model keeps
 * state: setInputs() names the job, press() acts on it, and two coroutines of the fixture take the
 * place of the stop request and the refresh. Counting the calls to them shows whether a press sent
 * a stop or just asked for the state.
 */
#include "app/studio/remote_control/phone_readiness.h"
#include "app/studio/remote_control/phone_task_stop_model.h"

#include "app/common/failures.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

const Json readyView{{"online", true}, {"codex_connected", true}};

// The view is taken by value, so readyView stays untouched and calls can be nested to set several
// keys.
Json with(Json view, const char *key, Json value)
{
    view[key] = std::move(value);
    return view;
}

TEST(PhoneReadinessTest, TheFirstRowThatHoldsDecides)
{
    const PhoneReadinessInput ready{.hasChat = true, .trusted = true};
    // The upper rows let several conditions hold at once to fix their order. An empty view is not
    // online either, so the "unknown" row shows that reconnecting is looked at before online. The
    // text "yes" gives "offline": the key has to be a real true. Pending requests turn "working"
    // into "waiting".
    const struct
    {
        const char *name;
        PhoneReadinessInput input;
        Json view;
        const char *code;
    } cases[] = {
        {"not trusted wins over all", {.attaching = true, .sending = true, .reconnecting = true}, Json::object(), "approval"},
        {"a failed refresh wins over offline", {.hasChat = true, .reconnecting = true, .trusted = true}, Json::object(), "unknown"},
        {"offline", ready, with(readyView, "online", "yes"), "offline"},
        {"no chat", {.trusted = true}, readyView, "selection"},
        {"selecting", {.hasChat = true, .selecting = true, .trusted = true}, readyView, "selection"},
        {"agent off", ready, with(readyView, "codex_connected", false), "disconnected"},
        {"busy with requests", ready, with(with(readyView, "busy", true), "requests", Json::array({{{"id", 1}}})), "waiting"},
        {"busy", ready, with(readyView, "busy", true), "working"},
        {"attaching", {.attaching = true, .hasChat = true, .trusted = true}, readyView, "sending"},
        {"sending", {.hasChat = true, .sending = true, .trusted = true}, readyView, "sending"},
        {"ready", ready, with(readyView, "requests", Json::array()), "ready"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PhoneReadiness verdict = phoneReadiness(c.input, c.view);
        EXPECT_EQ(verdict.code, c.code);
        // Ties the flag to the code in every row, so a new code cannot allow sending by accident.
        EXPECT_EQ(verdict.canSend, verdict.code == u"ready");
    }
    const PhoneReadiness working = phoneReadiness(ready, with(readyView, "busy", true));
    EXPECT_EQ(working.title, "Codex работает");
    EXPECT_EQ(working.detail, "Codex выполняет задачу. Новое поручение пока отправлять нельзя.");
}

TEST(PhoneReadinessTest, OnlyTheSingleLiveJobOfTheFolderIsStoppable)
{
    const auto job = [](const char *id, const char *state, const char *project = "p1") {
        return Json{{"id", id}, {"host_id", "pc1"}, {"project_id", project}, {"state", state}};
    };
    const QString host = QStringLiteral("pc1");
    const QString project = QStringLiteral("p1");
    // These states count as live; the next loop shows that a state of "unknown" does not, so it is
    // never offered for stopping.
    for (const char *state : {"queued", "accepted", "running"})
        EXPECT_EQ(stoppablePhoneJob({job("j1", state)}, host, project), job("j1", state)) << state;
    for (const char *state : {"completed", "failed", "interrupted", "unknown"})
        EXPECT_EQ(stoppablePhoneJob({job("j1", state)}, host, project), std::nullopt) << state;
    // Two live jobs in one folder leave it open which one is meant, so neither is returned.
    EXPECT_EQ(stoppablePhoneJob({job("j1", "running"), job("j2", "running")}, host, project), std::nullopt);
    EXPECT_EQ(stoppablePhoneJob({job("", "running")}, host, project), std::nullopt);
    // The job of folder p2 is filtered out before counting, which leaves j2 as the single match.
    EXPECT_EQ(stoppablePhoneJob({job("j1", "running", "p2"), job("j2", "queued")}, host, project), job("j2", "queued"));
    EXPECT_EQ(stoppablePhoneJob({job("j1", "running")}, std::nullopt, project), std::nullopt);
}

class PhoneTaskStopTest : public ::testing::Test
{
protected:
    // Both callbacks use members declared after the model, so the model must not call them while
    // it is being constructed.
    PhoneTaskStopModel stop{[this](QString jobId) -> QCoro::Task<> {
                                // Recorded before the throw, so a stop whose answer was lost still
                                // counts as sent.
                                stops.append(jobId);
                                if (failStop)
                                    throw Failure(QStringLiteral("time-out"));
                                co_return;
                            },
                            [this]() -> QCoro::Task<> {
                                ++refreshes;
                                co_return;
                            }};
    QStringList stops;
    int refreshes = 0;
    bool failStop = false;
};

TEST_F(PhoneTaskStopTest, AnAcceptedStopWaitsForTheJobToChange)
{
    EXPECT_EQ(stop.toolTip(), "У этой задачи нет доступного запроса остановки с пульта");
    EXPECT_FALSE(stop.pressable());
    stop.setInputs(QStringLiteral("j1"), true);
    EXPECT_EQ(stop.label(), "Стоп");
    EXPECT_EQ(stop.toolTip(), "Остановить текущую задачу Codex");

    test::runTask(stop.press());
    EXPECT_EQ(stops, QStringList{"j1"});
    EXPECT_EQ(stop.phase(), PhoneTaskStopModel::Phase::Requested);
    EXPECT_EQ(stop.label(), "Стоп…");
    EXPECT_EQ(stop.toolTip(), "Запрос отправлен. Ждём подтверждения остановки Codex");
    EXPECT_EQ(refreshes, 1);
    // The phase is Requested, so this press must not reach the stop callback again.
    test::runTask(stop.press());
    EXPECT_EQ(stops.size(), 1) << "no second stop";

    // Another job id drops the phase that belonged to j1.
    stop.setInputs(QStringLiteral("j2"), true);
    EXPECT_EQ(stop.phase(), PhoneTaskStopModel::Phase::Ready);
}

TEST_F(PhoneTaskStopTest, AFailedStopOnlyChecksTheStateAfterwards)
{
    failStop = true;
    stop.setInputs(QStringLiteral("j1"), true);
    test::runTask(stop.press());
    EXPECT_EQ(stop.phase(), PhoneTaskStopModel::Phase::Unknown);
    EXPECT_EQ(stop.label(), "Проверить");
    EXPECT_EQ(stop.toolTip(), "Ответ не получен. Проверить состояние без повторной остановки");
    EXPECT_EQ(refreshes, 0);

    // The stop may have arrived although its answer did not, so the second press refreshes and
    // leaves the stop count at 1. The phase stays Unknown, since a refresh alone does not settle
    // it.
    test::runTask(stop.press());
    EXPECT_EQ(stops.size(), 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(stop.phase(), PhoneTaskStopModel::Phase::Unknown);

    stop.setInputs(QStringLiteral("j1"), false);
    EXPECT_FALSE(stop.pressable());
    EXPECT_EQ(stop.phase(), PhoneTaskStopModel::Phase::Unknown) << "the same job keeps its phase";
    // Without a job the phase falls back to Ready, yet the button stays disabled: pressable()
    // needs more than the phase.
    stop.setInputs(std::nullopt, true);
    EXPECT_EQ(stop.phase(), PhoneTaskStopModel::Phase::Ready);
    EXPECT_FALSE(stop.pressable());
}

} // namespace
} // namespace brevanta
