// Time from the start of the brevanta process to its first window after the splash, and the
// resident memory then: on an empty data directory (the first-run window) and on one that holds
// only a saved studio choice (the studio). The program runs on the offscreen platform with the
// window probe preloaded, which reports the moment a window is shown.
#include "tests/support/app/desktop_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>


#include <ctime>
#include <filesystem>

namespace brevanta {
namespace {

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void startToFirstWindow(benchmark::State &state, bool savedStudioChoice)
{
    double splashMs = 0;
    double residentMb = 0;
    for (auto _ : state) {
        test::TempDir home;
        const std::filesystem::path data = home / "data";
        if (savedStudioChoice) {
            std::filesystem::create_directories(data);
            test::writeText(data / "desktop-startup.json",
                            R"({"schema":1,"language":"ru","mode":"assistant","activation_complete":true,"full_access":false})");
        }
        test::DesktopProcess process(home.path());
        process.setVariable("KELVARO_DATA_DIR", QString::fromStdString(data.string()));
        const long long started = monotonicNs();
        process.start({});
        const auto splash = process.waitForWindow();
        const auto window = process.waitForWindow();
        if (!splash || !window) {
            state.SkipWithError("no window within 30 s");
            break;
        }
        state.SetIterationTime(double(window->value("monotonic_ns", 0LL) - started) / 1e9);
        splashMs += double(splash->value("monotonic_ns", 0LL) - started) / 1e6;
        residentMb = std::max(residentMb, double(window->value("rss_kb", 0LL)) / 1024.0);
        process.terminate();
        process.waitForExit();
    }
    state.counters["splash_ms"] = benchmark::Counter(splashMs, benchmark::Counter::kAvgIterations);
    state.counters["max_rss_mb"] = residentMb;
}

BENCHMARK_CAPTURE(startToFirstWindow, empty_data_directory, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(startToFirstWindow, saved_studio_choice, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace brevanta
