// How much recording token usage adds to reading the agent's lines: 10,000
// "thread/tokenUsage/updated" lines over 100 one-turn requests, parsed alone, against parsed and
// handed to usage accounting. Goal: recording costs at most twice the parse alone, and the time per
// event stays flat whether 1 or 1,000 rows are already held (the argument).
//
// Measured on a shared 8-core machine under load, pinned to two cores, -O1: parse alone 117 ms,
// parse and record 202 ms with 1 row held and 200 ms with 1,000 (1.7x; flat).
#include "app/common/json.h"
#include "app/usage/usage_accounting.h"
#include "tests/support/app/manual_clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>
#include <vector>

namespace brevanta {
namespace {

constexpr int requests = 100;
constexpr int updatesPerRequest = 100;
constexpr std::size_t lineLimit = 1 << 20;

// A link whose agent events come straight from the benchmark.
class DirectUsageLink : public UsageLink
{
public:
    explicit DirectUsageLink(test::ManualClock &clock) : m_clock(clock) {}

    UsageLinkState linkState() const override
    {
        return UsageLinkState{false, QStringLiteral("https://relay.test/"), QStringLiteral("net-1"),
                              QStringLiteral("dev-1"), true, true};
    }
    Clock &clock() const override { return m_clock; }
    bool agentConnected() const override { return false; }
    std::optional<QString> selectedThreadId() const override { return QStringLiteral("th-root"); }
    JsonArray selectedMessages() const override { return {}; }
    QStringList projectFiles() const override { return {}; }
    std::optional<QString> effectiveModel() const override { return QStringLiteral("fake-model"); }
    QCoro::Task<JsonObject> agentRequest(QString, JsonObject) override { co_return JsonObject{}; }
    // No profile and no relay: the recording alone is measured.
    QString profileDirectory() const override { return {}; }
    QCoro::Task<JsonObject> relayCall(QString, std::optional<JsonObject>) override { co_return JsonObject{}; }
    QMetaObject::Connection subscribeAgent(QObject *, std::function<void(const Json &)> handler) override
    {
        deliver = std::move(handler);
        return {};
    }

    std::function<void(const Json &)> deliver;

private:
    test::ManualClock &m_clock;
};

std::string line(const char *method, Json params)
{
    return plainJson(Json{{"method", method}, {"params", std::move(params)}});
}

Json usageOf(std::int64_t step)
{
    auto counts = [](std::int64_t input, std::int64_t output) {
        return Json{{"inputTokens", input}, {"cachedInputTokens", input / 2}, {"outputTokens", output},
                    {"reasoningOutputTokens", output / 4}, {"totalTokens", input + output}};
    };
    return Json{{"total", counts(1000 * step, 100 * step)}, {"last", counts(1000, 100)}, {"modelContextWindow", 258400}};
}

// The lines of the measured requests: each a turn start, 100 token updates and the turn's end.
std::vector<std::string> requestLines(const std::string &prefix)
{
    std::vector<std::string> lines;
    std::int64_t step = 0;
    for (int request = 0; request < requests; ++request) {
        const std::string turn = prefix + std::to_string(request);
        lines.push_back(line("turn/started", {{"threadId", "th-root"}, {"turn", {{"id", turn}}}}));
        for (int update = 0; update < updatesPerRequest; ++update)
            lines.push_back(line("thread/tokenUsage/updated",
                                 {{"threadId", "th-root"}, {"turnId", turn}, {"tokenUsage", usageOf(++step)}}));
        lines.push_back(line("turn/completed", {{"threadId", "th-root"}, {"turn", {{"id", turn}, {"status", "completed"}}}}));
    }
    return lines;
}

void parseAlone(benchmark::State &state)
{
    const std::vector<std::string> lines = requestLines("turn-");
    for (auto _ : state) {
        for (const std::string &text : lines)
            benchmark::DoNotOptimize(parseJson(text, lineLimit));
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void parseAndRecord(benchmark::State &state)
{
    test::ManualClock clock;
    QObject linkKey;
    auto *link = new DirectUsageLink(clock);
    UsageAccounting &usage = UsageAccounting::acquire(linkKey, [link] { return std::unique_ptr<UsageLink>(link); });
    // Rows held before the measured requests.
    for (std::int64_t held = 0; held < state.range(0); ++held)
        link->deliver(parseJson(line("turn/started", {{"threadId", "th-root"}, {"turn", {{"id", "held-" + std::to_string(held)}}}}), lineLimit));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> lines = requestLines("round-" + std::to_string(round++) + "-");
        state.ResumeTiming();
        for (const std::string &text : lines)
            link->deliver(parseJson(text, lineLimit));
    }
    if (usage.rowKeys().size() != std::size_t(state.range(0)) + std::size_t(round) * requests)
        state.SkipWithError("not every request was recorded");
    state.counters["events_per_s"] = benchmark::Counter(double(requests * (updatesPerRequest + 2)),
                                                        benchmark::Counter::kIsIterationInvariantRate);
    usage.release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(parseAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(parseAndRecord)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
