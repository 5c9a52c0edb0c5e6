#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "security/ed25519.h"
#include "security/encoding.h"
#include "tests/security/broker/dispatch_client.h"
#include "tests/support/serving_broker.h"
#include "tests/support/socket_client.h"

// Full round trips of one of the computer's own commands through the real keystead, with its
// journal on disk: `prepare`, then `dispatch` with the interim line and the `finish` line, each
// on a connection of its own as the application makes them. Next to them, in the same run, the
// work no implementation can skip: the two Ed25519 verifications of admission, the signature
// of the receipt, and the write and fsync of the attempt and the terminal row.
namespace keystead {
namespace {

using Clock = std::chrono::steady_clock;

// The serving broker and the commands it was sent.
struct Dispatching : test::ServingBroker
{
    int next = 0;

    // One prepare + dispatch + finish; the final line.
    std::string roundTrip()
    {
        const Intent intent = test::RunIntent("bench-" + std::to_string(++next), "dev1", "dev1", "net1");
        const Envelope envelope = test::EnvelopeOf(test::Ask(socket(), test::PrepareLine(intent)));
        test::SocketClient client(socket());
        return test::DispatchThrough(client, test::AdmittedLine("dispatch", intent, envelope),
                                     test::FinishLine("dispatched"));
    }

    std::uintmax_t ledgerBytes() const { return std::filesystem::file_size(dir / "ledger" / "actions.log"); }
};

Dispatching &serving()
{
    static Dispatching instance;
    return instance;
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

double microsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The medians of this run, for the comparison at the end.
double g_roundTripP50 = 0;
double g_unavoidableP50 = 0;

void PrepareDispatchFinish(benchmark::State &state)
{
    Dispatching &broker = serving();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string finalLine = broker.roundTrip();
        samples.push_back(microsSince(start));
        if (finalLine.find("dispatch_acknowledged") == std::string::npos)
            state.SkipWithError("the dispatch was not acknowledged");
    }
    state.SetItemsProcessed(state.iterations());
    g_roundTripP50 = percentile(samples, 0.5);
    state.counters["p50_us"] = g_roundTripP50;
    state.counters["p99_us"] = percentile(samples, 0.99);
}

// Two verifications and one signature over bodies of the sizes the broker handles, and two
// appended rows of the journal's row size, each written and fsynced.
void UnavoidableWork(benchmark::State &state)
{
    Dispatching &broker = serving();
    const auto before = broker.ledgerBytes();
    broker.roundTrip();
    const std::size_t rowBytes = (broker.ledgerBytes() - before) / 2;

    const Ed25519Key key = Ed25519Key::FromSeed(Bytes(kEd25519SeedSize, 7));
    const Bytes grantBody(420, 'g'), commandBody(480, 'c'), receiptBody(400, 'r');
    const Bytes grantSignature = key.sign(grantBody), commandSignature = key.sign(commandBody);
    const std::string row = std::string(rowBytes - 1, 'x') + "\n";
    const int fd = ::open((broker.temp / "rows.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        bool ok = Ed25519Verify(key.publicKey(), grantBody, grantSignature);
        ok &= Ed25519Verify(key.publicKey(), commandBody, commandSignature);
        benchmark::DoNotOptimize(key.sign(receiptBody));
        for (int rows = 0; rows < 2; ++rows)
            ok &= ::write(fd, row.data(), row.size()) == static_cast<ssize_t>(row.size()) && ::fsync(fd) == 0;
        samples.push_back(microsSince(start));
        if (!ok)
            state.SkipWithError("the unavoidable work failed");
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    g_unavoidableP50 = percentile(samples, 0.5);
    state.counters["p50_us"] = g_unavoidableP50;
    state.counters["p99_us"] = percentile(samples, 0.99);
    state.counters["row_bytes"] = static_cast<double>(rowBytes);
}

// The goal: the round trip's median within 2.5 times the unavoidable work's.
void RoundTripAgainstUnavoidableWork(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_roundTripP50);
    state.counters["ratio_p50"] = g_unavoidableP50 > 0 ? g_roundTripP50 / g_unavoidableP50 : 0;
    state.counters["goal_ratio"] = 2.5;
}

BENCHMARK(PrepareDispatchFinish)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(UnavoidableWork)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTripAgainstUnavoidableWork)->Iterations(1);

} // namespace
} // namespace keystead
