// What one wake journal record costs through the real keystead: a write and a read of a
// record of the owner's permission size, with the broker's vault empty and holding 2,000 other
// records of about 700 bytes (every vault write re-seals the whole vault file).
#include "app/wake/vault_wake_journal.h"

#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <map>
#include <memory>
#include <string>

namespace brevanta {
namespace {

const QString base = QStringLiteral("https://relay.example/kelvaro/");

// A served broker whose vault holds `others` records besides the measured one; made once per count.
struct FilledVault
{
    test::ProvisionedBroker broker;
    VaultWakeJournal journal{DeviceVault(broker.profile("studio"), base, true),
                             wakeScope(base, QStringLiteral("net1"), QStringLiteral("dev1"))};

    explicit FilledVault(int others)
    {
        broker.serve();
        const Json filler{{"phase", "verified"}, {"pad", std::string(660, 'x')}};
        for (int at = 0; at < others; ++at)
            test::runTask(journal.write(QStringLiteral("other-record-%1").arg(at, 6, 10, QChar(u'0')), filler));
    }
};

// Made once per count and kept for the benchmark's later runs; the brokers stop with the
// application on main's stack, before the exit handlers run.
FilledVault &filledVault(int others)
{
    static std::map<int, std::unique_ptr<FilledVault>> made;
    if (made.empty())
        qAddPostRoutine([] { made.clear(); });
    std::unique_ptr<FilledVault> &vault = made[others];
    if (!vault)
        vault = std::make_unique<FilledVault>(others);
    return *vault;
}

void writeThenRead(benchmark::State &state)
{
    FilledVault &vault = filledVault(int(state.range(0)));
    const QString slot = QStringLiteral("owner-permission-v2");
    const Json record{{"generation", 3}, {"enabled", true}, {"pending", false}, {"pad", std::string(600, 'y')}};
    for (auto _ : state) {
        test::runTask(vault.journal.write(slot, record));
        benchmark::DoNotOptimize(test::runTask(vault.journal.read(slot)));
    }
}

BENCHMARK(writeThenRead)->Arg(0)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
