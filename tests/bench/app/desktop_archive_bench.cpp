// Proving a 300 MiB update archive (its size and SHA-256 read from disk), next to OpenSSL's SHA-256
// over the same bytes in memory. Goal: at least 0.8 of the in-memory throughput, and resident
// memory growing by under 16 MiB while the archive is proven.
#include "app/common/crypto.h"
#include "app/studio/updates/desktop_update_service.h"
#include "tests/bench/app/process_memory.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <random>

namespace brevanta {
namespace {

constexpr qint64 archiveSize = 300LL << 20;

// The archive's bytes, made once: pseudo-random, so that nothing compresses or repeats.
QByteArray archiveBytes()
{
    QByteArray bytes(archiveSize, Qt::Uninitialized);
    std::mt19937_64 random(42);
    auto *words = reinterpret_cast<std::uint64_t *>(bytes.data());
    for (qint64 at = 0; at < archiveSize / 8; ++at)
        words[at] = random();
    return bytes;
}

void BM_ValidArchiveOf300MiB(benchmark::State &state)
{
    const test::TempDir folder;
    const QString file = QString::fromStdString((folder / "archive.zip").string());
    QString digest;
    {
        const QByteArray bytes = archiveBytes();
        digest = sha256Hex(bytes);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != archiveSize) {
            state.SkipWithError("could not write the archive");
            return;
        }
    }
    DesktopUpdateService service(DesktopUpdateService::Setup{.profile = QString::fromStdString(folder.path().string()),
                                                             .role = QStringLiteral("host")});
    const DesktopRelease release(Json{{"build", 190}, {"version", "0.28.0"}, {"sha256", digest.toStdString()}, {"size", archiveSize}});
    long long growth = 0;
    for (auto _ : state) {
        bench::resetPeak();
        const long long before = bench::statusKiB("VmRSS");
        const bool valid = test::runTask(service.validArchive(file, release));
        growth = std::max(growth, bench::statusKiB("VmHWM") - before);
        if (!valid)
            state.SkipWithError("the archive did not prove");
    }
    state.SetBytesProcessed(state.iterations() * archiveSize);
    state.counters["rss_growth_MiB"] = double(growth) / 1024;
}
BENCHMARK(BM_ValidArchiveOf300MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Sha256InMemoryOf300MiB(benchmark::State &state)
{
    const QByteArray bytes = archiveBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256Hex(bytes));
    state.SetBytesProcessed(state.iterations() * archiveSize);
}
BENCHMARK(BM_Sha256InMemoryOf300MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace brevanta
