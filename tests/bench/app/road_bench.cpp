// The road's own cost on the remote side, over the loopback relay: the real computer (`brevanta
// --background-node` with its broker and the agent CLI on a fake model) and the paired control's
// screen in this process. Per task, two spans:
// - send to turn: from the press of "Отправить" to the model receiving the agent's request, so
//   the control's signing, the relay, the computer's broker admission and the turn's start;
// - reply to card: from the model sending the reply's last delta to its card on the control,
//   less the relay's own waits: the computer's 250 ms of quiet before it publishes, and the
//   control's 2 s refresh period (the screen refreshes as soon as the relay holds the reply).
// Goal: each under 50 ms at the median (the counters "*_median_ms").
#include "app/studio/phone_controls_model.h"
#include "tests/support/app/control_screen.h"
#include "tests/support/app/road_rig.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "tests/support/app/wait_until.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// The quiet the computer keeps after a change before it publishes its snapshot.
constexpr double publishQuietMs = 250;

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

bool publishes(const test::RoadRig &road, const QString &text)
{
    for (const Json &message : road.world.snapshot(test::RoadRig::computerId).value("messages", Json::array())) {
        if (message.value("text", Json()) == Json(text))
            return true;
    }
    return false;
}

void require(bool held, const char *what)
{
    if (!held)
        throw std::runtime_error(what);
}

void roadSpans(benchmark::State &state)
{
    test::RoadRig road;
    road.startComputer();
    road.pair();
    test::runTask(road.control.refresh());
    test::UnavailablePhoneWake wake;
    test::ControlScreen remote(road.control, wake);
    require(test::waitUntil([&] { return remote.readyToSend(); }, 60s), "the control never became ready to send");

    QElapsedTimer clock;
    clock.start();
    qint64 asked = 0;
    QObject context;
    QObject::connect(&road.model, &test::FakeModelServer::requestReceived, &context, [&] { asked = clock.nsecsElapsed(); });

    std::vector<double> toTurn;
    std::vector<double> toCard;
    int task = 0;
    for (auto _ : state) {
        const QString reply = QStringLiteral("Ответ номер %1").arg(++task);
        road.model.answerText(QStringLiteral("msg-%1").arg(task), {QStringLiteral("Ответ "), QStringLiteral("номер %1").arg(task)});
        asked = 0;
        const qint64 pressed = clock.nsecsElapsed();
        remote.typeAndSend(QStringLiteral("Поручение %1").arg(task));
        require(test::waitUntil([&] { return asked != 0; }, 60s), "the agent never asked the model");
        toTurn.push_back(double(asked - pressed) / 1e6);
        state.SetIterationTime(double(asked - pressed) / 1e9);

        // The fake model writes the whole answer at once, so its last delta left at `asked`.
        require(test::waitUntil([&] { return publishes(road, reply); }, 60s), "the computer never published the reply");
        while (!remote.showsCard(reply)) {
            require(test::waitUntil([&] { return !remote.model().refreshing(); }, 30s), "the screen's refresh hung");
            if (!remote.showsCard(reply))
                test::runTask(remote.model().refresh());
        }
        toCard.push_back(double(clock.nsecsElapsed() - asked) / 1e6 - publishQuietMs);
        require(road.waitForJobEnd(road.latestJob()), "the job never ended");
        require(test::waitUntil([&] { return remote.readyToSend(); }, 30s), "the control never became ready again");
    }
    state.counters["send_to_turn_median_ms"] = median(toTurn);
    state.counters["reply_to_card_median_ms"] = median(toCard);
}

BENCHMARK(roadSpans)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
