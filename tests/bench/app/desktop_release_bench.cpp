// Verifying a desktop release manifest of 4,000 files near the 2 MiB cap: the signature, every
// payload rule and every file entry. Goal: under 30 ms.
#include "app/studio/updates/desktop_release.h"
#include "tests/support/app/release_signer.h"

#include <benchmark/benchmark.h>

#include <QTimeZone>

#include <string>

namespace brevanta {
namespace {

constexpr std::int64_t now = 1'800'000'000;

void BM_VerifyLargestManifest(benchmark::State &state)
{
    const test::ReleaseSigner signer;
    const std::string digest(64, 'c');
    Json files = {{"brevanta", {{"size", 1}, {"sha256", digest}}}};
    // Long paths bring the manifest close to its 2 MiB cap.
    const std::string folder = "lib/" + std::string(200, 'p') + "/";
    for (int index = 1; index < 4000; ++index)
        files[folder + "part-" + std::to_string(index) + ".so"] = {{"size", 1}, {"sha256", digest}};
    const Json payload{{"schema", 1},
                       {"platform", "linux"},
                       {"arch", "x64"},
                       {"role", "host"},
                       {"build", 190},
                       {"min_build", 170},
                       {"expires", now + 3600},
                       {"version", "0.28.0"},
                       {"sha256", digest},
                       {"size", 1000},
                       {"url", "https://updates.example/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip"},
                       {"files", files}};
    const QString manifest = signer.manifest(payload);
    const QUrl base(QStringLiteral("https://updates.example/kelvaro/"));
    const QDateTime at = QDateTime::fromSecsSinceEpoch(now, QTimeZone::utc());
    const QByteArray key = signer.publicKey();
    for (auto _ : state)
        benchmark::DoNotOptimize(verifyDesktopRelease(manifest, base, at, QStringLiteral("host"), key));
    state.counters["manifest_KiB"] = double(manifest.size()) / 1024;
}
BENCHMARK(BM_VerifyLargestManifest)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
