// Applying one 40-item page to a scrollback that holds a full archive and a full live list, then
// computing the merged messages: the archive at 24 MiB with 8 MiB of live messages, and the same
// at half the size (12 MiB and 4 MiB), to see the time grow no faster than the stored size.
#include "app/control/conversation_scrollback.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace brevanta {
namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
// 1,000 UTF-16 units: a cost of 2,256 per message.
const std::string messageText(1000, 'x');

// The relay's newest page after each new turn: 40 items past the last one sent.
struct GrowingArchive
{
    std::int64_t newest = 0;

    QCoro::Task<JsonObject> page(QString)
    {
        JsonArray items;
        for (int index = 0; index < 40; ++index) {
            ++newest;
            items.push_back(Json{{"sequence", newest},
                                 {"item_id", "item-" + std::to_string(newest)},
                                 {"role", newest % 2 ? "user" : "assistant"},
                                 {"text", messageText + std::to_string(newest)}});
        }
        const std::int64_t first = items.front()["sequence"].get<std::int64_t>();
        co_return JsonObject{{"conversation_id", "bench"}, {"items", std::move(items)}, {"total", newest},
                             {"has_more", true},           {"direction", "backward"},  {"next_before", first}};
    }
};

Json view(std::int64_t total, int revision, JsonArray messages = {})
{
    Json shown{{"conversation_id", "bench"},
               {"history_paging", "before-v1"},
               {"archive_total", total},
               {"history_pending_revision", std::to_string(revision)},
               {"cached_history", messages.empty()},
               {"messages", std::move(messages)}};
    return shown;
}

void applyPageAndMerge(benchmark::State &state)
{
    const std::int64_t archiveBudget = state.range(0) * mebibyte;
    const std::int64_t liveBudget = archiveBudget / 3;
    auto archive = std::make_shared<GrowingArchive>();
    const std::optional<QString> scope = QStringLiteral("bench");
    ConversationScrollback scrollback([archive](QString path) { return archive->page(std::move(path)); },
                                      [scope] { return scope; }, {archiveBudget, liveBudget});

    // Live messages of this computer's own turns, filling their budget; none is in the archive.
    JsonArray live;
    for (std::int64_t cost = 0; cost < liveBudget; cost += 2 * 1000 + 256) {
        const auto index = live.size();
        live.push_back(Json{{"role", index % 2 ? "assistant" : "user"},
                            {"itemId", "live-" + std::to_string(index)},
                            {"text", messageText + "live" + std::to_string(index)}});
    }
    int revision = 0;
    scrollback.observe(scope, view(0, revision, std::move(live)));
    while (scrollback.archiveCost() + 40 * 2400 < archiveBudget)
        scrollback.observe(scope, view(archive->newest, ++revision));
    scrollback.observe(scope, view(archive->newest, ++revision));
    if (scrollback.error() || scrollback.archiveCost() < archiveBudget - 40 * 2400) {
        state.SkipWithError("the scrollback did not fill");
        return;
    }

    std::size_t shown = 0;
    for (auto _ : state) {
        scrollback.observe(scope, view(archive->newest, ++revision));
        shown = scrollback.messages().size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["stored_mib"] = double(scrollback.archiveCost() + scrollback.liveCost()) / mebibyte;
    state.counters["archive_entries"] = double(scrollback.storedCount());
    state.counters["live_entries"] = double(scrollback.liveCount());
    state.counters["messages"] = double(shown);
}

BENCHMARK(applyPageAndMerge)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
