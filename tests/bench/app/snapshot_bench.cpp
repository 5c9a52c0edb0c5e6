// What a computer's snapshot costs. The burst: 1,000 controller changes in a row on a link whose
// bridge is up against the relay double over TLS; measured from the last change to the arrival of
// the one snapshot frame it causes (250 ms of it is the debounce by design). The build: CPU time
// of one snapshot of a controller with 100 projects, the selected one holding 1,000 messages.
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/host/host_snapshot.h"
#include "app/network/network_link.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <filesystem>

namespace brevanta {
namespace {

// Counts over everything the bridge has received so far, so the result only grows and callers
// compare it with an earlier count. The match is on raw text and relies on the frame being written
// without spaces around the colon.
qsizetype snapshotsIn(const test::RelayBridge &bridge)
{
    qsizetype count = 0;
    for (const QString &frame : bridge.received())
        count += frame.contains(QLatin1String("\"type\":\"snapshot\"")) ? 1 : 0;
    return count;
}

void burstToSnapshot(benchmark::State &state)
{
    test::RelayDouble relay;
    relay.authority().trustInThisProcess();
    relay.route("GET", "/api/me", [](const test::RelayRequest &) {
        return test::RelayReply::json({{"id", "d1"}, {"network_id", "n1"}, {"trusted", true}});
    });
    relay.route("GET", "/api/devices", [](const test::RelayRequest &) { return test::RelayReply::json(Json::array()); });
    relay.route("GET", "/api/network/profile", [](const test::RelayRequest &) { return test::RelayReply::notFound(); });
    relay.route("POST", "/api/auto-host/pulse", [](const test::RelayRequest &) { return test::RelayReply::json(Json::object()); });
    // Connected before the link is enabled, so the bridge's first frame is not missed. That frame
    // alone is answered with "ready": from the second on, the size is no longer 1.
    QObject::connect(&relay, &test::RelayDouble::bridgeConnected, &relay, [](test::RelayBridge *bridge) {
        QObject::connect(bridge, &test::RelayBridge::textReceived, bridge, [bridge] {
            if (bridge->received().size() == 1)
                bridge->send(Json{{"type", "ready"}});
        });
    });
    test::TempDir data;
    std::filesystem::create_directories(data / "studio");
    test::ControllerHarness controller(test::qpath(data / "studio"));
    NetworkLink link(linkHostFor(controller), relay.baseUrl());
    link.setStateForTest({
        .token = QStringLiteral("token-0123456789abcdef"),
        .deviceId = QStringLiteral("d1"),
        .signedIn = true,
        .trusted = true
    });
    test::runTask(link.enable());
    // The connection is checked first, so last() is not called when no bridge was made. Waiting
    // for the opening snapshot keeps it out of the first burst, which would otherwise count it as
    // its own.
    if (!link.connected() || !test::waitUntil([&relay] { return snapshotsIn(*relay.bridges().last()) == 1; })) {
        state.SkipWithError("the bridge did not come up");
        return;
    }
    const test::RelayBridge &bridge = *relay.bridges().last();
    for (auto _ : state) {
        // The base for this burst: with 1 snapshot so far, the burst must bring the count to
        // exactly 2, and the next one starts from there.
        const qsizetype before = snapshotsIn(bridge);
        // The loop does not run the event loop between changes, so the whole burst falls within
        // one debounce period.
        for (int change = 0; change < 1000; ++change)
            controller.notifyListeners();
        // Started after the last change, so the cost of the 1,000 notifications is left out.
        QElapsedTimer sinceLast;
        sinceLast.start();
        if (!test::waitUntil([&] { return snapshotsIn(bridge) > before; })) {
            state.SkipWithError("no snapshot arrived");
            break;
        }
        // The benchmark library expects seconds: 260,000,000 ns becomes 0.26 and is shown as 260
        // ms. The 250 ms debounce is included.
        state.SetIterationTime(double(sinceLast.nsecsElapsed()) / 1e9);
        // Ending the wait needs only one new snapshot; this check makes a burst that was split
        // into several fail.
        if (snapshotsIn(bridge) != before + 1)
            state.SkipWithError("the burst sent more than one snapshot");
    }
    link.dispose();
}
// Manual time makes the reported figure the span set in the loop, not the whole iteration with its
// burst.
BENCHMARK(burstToSnapshot)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void buildSnapshot(benchmark::State &state)
{
    test::TempDir profile;
    test::ControllerHarness controller(test::qpath(profile.path()));
    for (int index = 0; index < 100; ++index) {
        KelvaroProject project;
        project.id = QStringLiteral("project-%1").arg(index);
        project.name = QStringLiteral("Проект %1").arg(index);
        project.threadId = QStringLiteral("thread-%1").arg(index);
        controller.projects.push_back(project);
    }
    // Taken only after the last project is added, because growing the container could move its
    // elements and leave the reference dangling.
    KelvaroProject &selected = controller.projects.front();
    for (int index = 0; index < 1000; ++index) {
        const bool assistant = index % 2;
        // User and assistant turns alternate, and only the assistant's carry a phase; the user's
        // is null. The texts come to 400,000 bytes, plus a 64-character archive id for each
        // message.
        selected.messages.push_back(Json{{"role", assistant ? "assistant" : "user"},
                                         {"text", std::string(400, assistant ? 'a' : 'u')},
                                         {"itemId", "item-" + std::to_string(index)},
                                         {"archive_item_id", std::string(64, 'f')},
                                         {"phase", assistant ? Json("final_answer") : Json()}});
    }
    // Selects the one project that has messages; the other 99 have only an id, a name and a
    // thread.
    controller.selectedId = selected.id;
    const SnapshotLinkState link{true, QStringLiteral("Пульт подключён"), false, false};
    // The conversion to plain JSON is timed with the build, and DoNotOptimize keeps the unused
    // result from being optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(plainJson(hostSnapshot(controller, link)));
}
// CPU time is taken for the whole process, so work done on other threads would count too.
BENCHMARK(buildSnapshot)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace brevanta
