#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/serving_broker.h"
#include "tests/support/socket_client.h"

// The real keystead serving a fresh directory: `status` round trips over its socket, each on
// a connection of its own as the application makes them, from 1, 8 and 64 clients at once;
// and the resident memory of the broker while it idles.
namespace keystead {
namespace {

constexpr const char *kStatus = "{\"op\":\"status\"}\n";

test::ServingBroker &serving()
{
    static test::ServingBroker instance;
    return instance;
}

// One "<field>: <n> kB" line of the process's status, in KiB.
double statusKiB(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

void StatusRoundTrip(benchmark::State &state)
{
    const auto socket = serving().socket();
    for (auto _ : state) {
        const std::string reply = test::Ask(socket, kStatus);
        if (reply.find("\"device\":\"dev1\"") == std::string::npos)
            state.SkipWithError("status was not answered");
    }
    state.SetItemsProcessed(state.iterations());
}

void IdleBrokerMemory(benchmark::State &state)
{
    test::ServingBroker &broker = serving();
    test::Ask(broker.socket(), kStatus);
    const pid_t pid = broker.broker->process().pid();
    for (auto _ : state)
        benchmark::DoNotOptimize(statusKiB(pid, "VmRSS"));
    state.counters["rss_kib"] = statusKiB(pid, "VmRSS");
    // Most of the resident set is shared library text; this part is the broker's own.
    state.counters["anon_kib"] = statusKiB(pid, "RssAnon");
    state.counters["goal_kib"] = 10 * 1024;
}

BENCHMARK(IdleBrokerMemory)->Name("IdleBrokerMemory/fresh")->Iterations(1);
BENCHMARK(StatusRoundTrip)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(IdleBrokerMemory)->Name("IdleBrokerMemory/after_load")->Iterations(1);

} // namespace
} // namespace keystead
