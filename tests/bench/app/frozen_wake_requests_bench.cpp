// What saving a task for a sleeping computer costs through the real keystead: freeze then read
// back one saved request of 8,192 bytes (goal under 0.3 s) and of 1,048,576 bytes in 128 chunks
// (goal under 5 s). Every vault write re-seals the whole vault file, so each iteration saves into
// a fresh broker, made and stopped outside the measurement.
#include "app/wake/frozen_wake_requests.h"
#include "app/wake/vault_wake_journal.h"

#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

#include <memory>

namespace brevanta {
namespace {

const QString base = QStringLiteral("https://relay.example/kelvaro/");

// A saved request {"route", "body"} whose JSON text is `bytes` long.
Json requestOfBytes(std::int64_t bytes, const QString &commandId)
{
    Json request{{"route", "/api/commands"}, {"body", {{"command_id", commandId.toStdString()}, {"text", ""}}}};
    const auto frame = std::int64_t(plainJson(request).size());
    request["body"]["text"] = std::string(std::size_t(bytes - frame), 'x');
    return request;
}

void freezeThenRequest(benchmark::State &state)
{
    int made = 0;
    for (auto _ : state) {
        // Each request into a fresh, empty vault: the measure is one saved request, not a full vault.
        state.PauseTiming();
        auto broker = std::make_unique<test::ProvisionedBroker>();
        broker->serve();
        const VaultPowerJournal journal(VaultWakeJournal(DeviceVault(broker->profile("control"), base, true),
                                                         wakeScope(base, QStringLiteral("net1"), QStringLiteral("dev1"))));
        const FrozenWakeRequests saved(journal);
        const QString id = QStringLiteral("bench-command-%1").arg(++made, 6, 10, QChar(u'0'));
        const Json request = requestOfBytes(state.range(0), id);
        state.ResumeTiming();
        test::runTask(saved.freeze(id, QStringLiteral("tgt"), request, QDateTime::currentMSecsSinceEpoch()));
        benchmark::DoNotOptimize(test::runTask(saved.request(id)));
        state.PauseTiming();
        broker.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(freezeThenRequest)->Arg(8192)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(freezeThenRequest)->Arg(1'048'576)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
