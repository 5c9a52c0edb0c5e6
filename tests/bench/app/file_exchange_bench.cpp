// send and fetch of the largest transfer, 26,214,400 bytes, against the in-process relay double
// over TLS on loopback. Goals: each under 1 s here, and resident memory growing by under 8 MiB
// (the counter "peak_growth_MiB": the process's peak over one operation less its size before it;
// the relay double keeps no uploaded body and serves the download from one buffer made before).
#include "app/common/crypto.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/resources/file_exchange.h"
#include "local_relay/relay_double.h"
#include "tests/bench/app/process_memory.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <string>

namespace brevanta {
namespace {

using bench::resetPeak;
using bench::statusKiB;

// 25 MiB exactly: 25 * 1024 * 1024 = 26,214,400.
constexpr qint64 largest = 26'214'400;
const std::string transferId(40, 'f');

// Members are built in declaration order and destroyed in reverse: `controller` needs the path
// from `data`, and `link` needs both `controller` and the base URL of `relay`, so `link` must stay
// below them.
struct Setting
{
    Setting()
    {
        relay.authority().trustInThisProcess();
        // The double runs in the measured process, so a kept 25 MiB upload would count towards the
        // peak; 1 MiB is far below that size.
        relay.setKeptBodyLimit(1024 * 1024);
        std::filesystem::create_directories(data / "studio");
        content.resize(largest);
        // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size differ
        // from their neighbours. For example, i = 20 gives 260 % 251 = 9.
        for (qint64 i = 0; i < largest; ++i)
            content[i] = char(i * 13 % 251);
        const QString path = QString::fromStdString((data / "upload.bin").string());
        // Closed, with any buffered tail written out, only when the constructor returns, so
        // `upload` is complete for callers but not yet inside this body.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        upload = path;
        relay.route("POST", "/api/transfers", [](const test::RelayRequest &) {
            return test::RelayReply::json({{"id", transferId}, {"state", "pending"}});
        });
        relay.route("PUT", "/api/transfers/*/content", [](const test::RelayRequest &) {
            return test::RelayReply::json(Json::object());
        });
        // The handler captures `this`, so a Setting must stay where it was built while the relay
        // can still serve requests.
        relay.route("GET", "/api/transfers/*/content", [this](const test::RelayRequest &) {
            return test::RelayReply::raw(200, content, "application/octet-stream");
        });
        // Built after `content` is filled, so the size and digest describe the very bytes the GET
        // route serves.
        record = {{"id", transferId}, {"name", "download.bin"}, {"size", largest},
                  {"sha256", sha256Hex(content).toStdString()}};
    }

    test::TempDir data;
    test::ControllerHarness controller{QString::fromStdString((data / "studio").string())};
    test::RelayDouble relay;
    NetworkLink link{linkHostFor(controller), relay.baseUrl()};
    QByteArray content;
    QString upload;
    JsonObject record;
};

void reportPeak(benchmark::State &state, qint64 growthKiB)
{
    // The sum over the iterations is divided by their number: 30,720 KiB over 5 iterations is 30
    // MiB in all, reported as 6.
    state.counters["peak_growth_MiB"] = benchmark::Counter(double(growthKiB) / 1024, benchmark::Counter::kAvgIterations);
}

void sendLargest(benchmark::State &state)
{
    Setting setting;
    FileExchange exchange(setting.link);
    qint64 growth = 0;
    for (auto _ : state) {
        // Without the reset, VmHWM would still hold the highest size from the setup or an earlier
        // iteration.
        resetPeak();
        const qint64 before = statusKiB("VmRSS");
        test::runTask(exchange.send(setting.upload, "upload.bin", "host-1", {}));
        growth += statusKiB("VmHWM") - before;
    }
    reportPeak(state, growth);
}
BENCHMARK(sendLargest)->Unit(benchmark::kMillisecond)->Iterations(5);

void fetchLargest(benchmark::State &state)
{
    Setting setting;
    FileExchange exchange(setting.link);
    const QString folder = QString::fromStdString((setting.data / "received").string());
    qint64 growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the previous download outside the timing, so each fetch starts without the
        // folder; in the first iteration there is nothing to remove.
        QDir(folder).removeRecursively();
        state.ResumeTiming();
        resetPeak();
        const qint64 before = statusKiB("VmRSS");
        test::runTask(exchange.fetch(setting.record, folder));
        growth += statusKiB("VmHWM") - before;
    }
    reportPeak(state, growth);
}
BENCHMARK(fetchLargest)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace brevanta
