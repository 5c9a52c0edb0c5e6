// Building the visible messages of an agent thread of 5,000 items: 500 turns of a user message,
// reasoning, command runs, progress notes and a final answer, finished and running.
#include "app/control/visible_messages.h"

#include <benchmark/benchmark.h>

#include <string>

namespace brevanta {
namespace {

Json item(const std::string &id, const char *type)
{
    return {{"id", id}, {"type", type}};
}

Json turnOf(int index, bool finished)
{
    const std::string prefix = "item-" + std::to_string(index) + "-";
    JsonArray items;
    Json user = item(prefix + "0", "userMessage");
    user["content"] = JsonArray{{{"type", "text"}, {"text", "Сделай шаг номер " + std::to_string(index)}}};
    items.push_back(user);
    items.push_back(item(prefix + "1", "reasoning"));
    for (int step = 2; step < 9; ++step) {
        if (step % 3 == 0) {
            Json note = item(prefix + std::to_string(step), "agentMessage");
            note["text"] = "Проверяю файлы, шаг " + std::to_string(step);
            note["phase"] = "commentary";
            items.push_back(note);
        } else {
            items.push_back(item(prefix + std::to_string(step), "commandExecution"));
        }
    }
    Json answer = item(prefix + "9", "agentMessage");
    answer["text"] = std::string(400, 'a');
    answer["phase"] = "final_answer";
    items.push_back(answer);
    return {{"id", "turn-" + std::to_string(index)}, {"status", finished ? "completed" : "inProgress"}, {"items", items}};
}

// 500 turns of 10 items; the last ten are still running.
Json threadOfFiveThousandItems()
{
    JsonArray turns;
    for (int index = 0; index < 500; ++index)
        turns.push_back(turnOf(index, index < 490));
    return {{"id", "thread"}, {"turns", turns}};
}

void buildVisibleMessages(benchmark::State &state)
{
    const Json thread = threadOfFiveThousandItems();
    std::size_t shown = 0;
    for (auto _ : state) {
        JsonArray finished = terminalVisibleMessages(thread);
        JsonArray pending = pendingVisibleMessages(thread);
        shown = finished.size() + pending.size();
        benchmark::DoNotOptimize(finished);
        benchmark::DoNotOptimize(pending);
    }
    state.counters["visible_messages"] = double(shown);
}

BENCHMARK(buildVisibleMessages)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
