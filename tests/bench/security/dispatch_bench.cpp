#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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
// on a connection of its own as the application makes them. Next to each, in turn, the work
// no implementation can skip: the two Ed25519 verifications of admission, the signature of
// the receipt, and the write and fsync of the attempt and the terminal row.
namespace keystead {
namespace {

using Clock = std::chrono::steady_clock;

// The serving broker and the commands it was sent.
struct Dispatching : test::ServingBroker
{
    int next = 0;
    const std::string deviceKey
        = ReadJson(test::Ask(socket(), "{\"op\":\"status\"}\n")).asObject().at("device_key").asText();

    bool acknowledged(const std::string &finalLine) const
    {
        return test::OpenedReceipt(test::ReceiptOf(finalLine), deviceKey).outcome.code == "dispatch_acknowledged";
    }

    // One prepare + dispatch + finish; the final line. Like the application, the client takes
    // the one line it waits for and does not wait for the broker to close the connection.
    std::string roundTrip()
    {
        const Intent intent = test::RunIntent("bench-" + std::to_string(++next), "dev1", "dev1", "net1");
        Envelope envelope;
        {
            test::SocketClient preparing(socket());
            preparing.send(test::PrepareLine(intent));
            envelope = test::EnvelopeOf(preparing.readLine());
        }
        test::SocketClient client(socket());
        test::DispatchUntilInterim(client, test::AdmittedLine("dispatch", intent, envelope));
        client.send(test::FinishLine("dispatched"));
        return client.readLine();
    }

    std::uintmax_t ledgerBytes() const { return std::filesystem::file_size(dir / "ledger" / "actions.log"); }
};

Dispatching &serving()
{
    static Dispatching instance;
    return instance;
}

// The CPU time the process has used so far (user and system), in microseconds.
double cpuMicros(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) // utime and stime
            ticks += std::stod(field);
    }
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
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

// Two verifications and one signature over bodies of the sizes the broker handles, and two
// appended rows of the journal's row size, each written and fsynced.
class UnavoidableWork
{
public:
    explicit UnavoidableWork(Dispatching &broker)
        : m_key(Ed25519Key::FromSeed(Bytes(kEd25519SeedSize, 7))), m_grantBody(420, 'g'), m_commandBody(480, 'c'),
          m_receiptBody(400, 'r'), m_grantSignature(m_key.sign(m_grantBody)),
          m_commandSignature(m_key.sign(m_commandBody))
    {
        const auto before = broker.ledgerBytes();
        broker.roundTrip();
        m_rowBytes = (broker.ledgerBytes() - before) / 2;
        m_row = std::string(m_rowBytes - 1, 'x') + "\n";
        m_fd = ::open((broker.temp / "rows.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    ~UnavoidableWork() { ::close(m_fd); }
    UnavoidableWork(const UnavoidableWork &) = delete;
    UnavoidableWork &operator=(const UnavoidableWork &) = delete;

    // Does it once; false when any part failed.
    bool once() const
    {
        bool ok = Ed25519Verify(m_key.publicKey(), m_grantBody, m_grantSignature);
        ok &= Ed25519Verify(m_key.publicKey(), m_commandBody, m_commandSignature);
        benchmark::DoNotOptimize(m_key.sign(m_receiptBody));
        for (int rows = 0; rows < 2; ++rows)
            ok &= ::write(m_fd, m_row.data(), m_row.size()) == static_cast<ssize_t>(m_row.size()) && ::fsync(m_fd) == 0;
        return ok;
    }

    std::size_t rowBytes() const { return m_rowBytes; }

private:
    Ed25519Key m_key;
    Bytes m_grantBody, m_commandBody, m_receiptBody;
    Bytes m_grantSignature, m_commandSignature;
    std::size_t m_rowBytes = 0;
    std::string m_row;
    int m_fd = -1;
};

// Each iteration times one round trip (the benchmark's own time), then, with the clock
// paused, one unit of the unavoidable work: the two take turns, so that both meet the same
// load on the machine and the same state of its disk, whose fsyncs vary a lot over a run.
void PrepareDispatchFinish(benchmark::State &state)
{
    Dispatching &broker = serving();
    const UnavoidableWork unavoidable(broker);
    const pid_t pid = broker.broker->process().pid();
    const double cpuBefore = cpuMicros(pid);
    std::vector<double> roundTrips, unavoidables;
    for (auto _ : state) {
        auto start = Clock::now();
        const std::string finalLine = broker.roundTrip();
        roundTrips.push_back(microsSince(start));
        state.PauseTiming();
        if (!broker.acknowledged(finalLine))
            state.SkipWithError("the dispatch was not acknowledged");
        start = Clock::now();
        if (!unavoidable.once())
            state.SkipWithError("the unavoidable work failed");
        unavoidables.push_back(microsSince(start));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    const double roundTripP50 = percentile(roundTrips, 0.5), unavoidableP50 = percentile(unavoidables, 0.5);
    state.counters["p50_us"] = roundTripP50;
    state.counters["p99_us"] = percentile(roundTrips, 0.99);
    state.counters["broker_cpu_us"] = (cpuMicros(pid) - cpuBefore) / static_cast<double>(state.iterations());
    state.counters["unavoidable_p50_us"] = unavoidableP50;
    state.counters["unavoidable_p99_us"] = percentile(unavoidables, 0.99);
    state.counters["row_bytes"] = static_cast<double>(unavoidable.rowBytes());
    // The goal: the round trip's median within 2.5 times the unavoidable work's.
    state.counters["ratio_p50"] = roundTripP50 / unavoidableP50;
    state.counters["goal_ratio"] = 2.5;
}

BENCHMARK(PrepareDispatchFinish)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace keystead
