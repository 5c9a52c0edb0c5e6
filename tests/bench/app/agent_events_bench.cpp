// How fast the controller takes in a streamed answer: the scripted stand-in for the agent answers
// turn/start with the turn, then writes every message delta as its own line on the pipe, then the
// turn's end. One iteration is one whole turn, from send to the handled turn/completed: every line
// goes through the bridge's line splitting and JSON parsing and the controller's event handling,
// with no window listening. Reported: the turn's time, notifications handled per second, and how
// the time grows with the number of deltas (it should grow linearly).
#include "app/host/kelvaro_controller.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>


#include <filesystem>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

Json notification(const char *method, Json params)
{
    return Json{{"method", method}, {"params", std::move(params)}};
}

// The stand-in's script: a thread, and a turn of `deltas` two-letter deltas.
Json streamingScript(std::int64_t deltas)
{
    const Json delta = notification("item/agentMessage/delta",
                                    {{"threadId", "th-1"}, {"turnId", "turn-1"}, {"itemId", "msg-1"}, {"delta", "ок"}});
    const Json turnStart = Json::array({
        Json{{"reply", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}}},
        Json{{"write", notification("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}}}})}},
        Json{{"write", plainJson(delta) + "\n"}, {"repeat", deltas}},
        Json{{"write", notification("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}}}})}},
    });
    return Json{{"thread/start", Json::array({Json{{"reply", {{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}}}}})},
                {"turn/start", turnStart}};
}

void streamedTurn(benchmark::State &state)
{
    const std::int64_t deltas = state.range(0);
    test::TempDir profile;
    std::filesystem::create_directories(profile.path() / "projects" / "p1");
    test::ScopedEnvironment environment;
    environment.set("FAKE_APP_SERVER_SCRIPT", plainJson(streamingScript(deltas)));
    environment.unset("FAKE_APP_SERVER_LOG");
    test::ManualClock clock;
    test::ControllerHarness controller(QString::fromStdString(profile.path().string()), clock);
    controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
    controller.selectedId = QStringLiteral("p1");
    test::runTask(controller.connect(test::fakeAppServerExecutable()), 30s);
    if (!controller.connected) {
        state.SkipWithError("the stand-in did not connect");
        return;
    }

    const std::size_t answerBytes = std::size_t(deltas) * std::string("ок").size();
    for (auto _ : state) {
        test::runTask(controller.send(QStringLiteral("Ответь")), 30s);
        if (!test::waitUntil([&] { return !controller.busy; }, 60s)) {
            state.SkipWithError("the turn did not end within 60 s");
            break;
        }
        state.PauseTiming();
        const Json &answer = controller.projects.front().messages.back();
        if (answer.at("text").get_ref<const std::string &>().size() != answerBytes)
            state.SkipWithError("the answer was not assembled whole");
        controller.projects.front().messages.clear();
        state.ResumeTiming();
    }
    // The deltas and the turn's start and end.
    state.counters["notifications_per_s"] = benchmark::Counter(double(deltas + 2), benchmark::Counter::kIsIterationInvariantRate);
    state.SetComplexityN(deltas);
    controller.dispose();
    test::waitForChildProcessesToEnd();
}

BENCHMARK(streamedTurn)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(streamedTurn)
    ->Name("streamedTurnGrowth")
    ->RangeMultiplier(4)
    ->Range(2'500, 40'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace
} // namespace brevanta
