// The road's own cost on the remote side, over the loopback relay: the real computer (`brevanta
// --background-node` with its broker and the agent CLI on a fake model) and the paired control's
// screen in this process. Per task, two spans, each reported as its median:
// - "send_to_turn_ms": from the press of "Отправить" until the relay hears that the agent's turn
//   runs on the computer (the job's "running" state, sent once the agent took the turn); on
//   the way, "posted_ms" (the control signed and posted the task) and "accepted_ms" (the
//   computer's broker admitted it), and after it "model_asked_ms" (the agent called the model);
// - "reply_to_card_ms": from the model sending the reply's last delta until its card shows on
//   the control, less the relay's own waits: the computer's 250 ms of quiet before it publishes,
//   and the control's 2 s refresh period (the screen refreshes as soon as the relay holds the
//   reply); split into "published_ms" (less the quiet) and "card_after_publish_ms".
// Goal: each span under 50 ms at the median.
#include "app/studio/remote_control/phone_controls_model.h"
#include "tests/support/app/control_screen.h"
#include "tests/support/app/road_rig.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "tests/support/app/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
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

// Milliseconds on one clock, and the first moment each named stage was seen.
class Stopwatch
{
public:
    Stopwatch() { m_clock.start(); }
    double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    void mark(const char *stage)
    {
        if (!m_marks.contains(stage))
            m_marks[stage] = now();
    }
    bool seen(const char *stage) const { return m_marks.contains(stage); }
    double at(const char *stage) const { return m_marks.at(stage); }
    void clear() { m_marks.clear(); }

private:
    QElapsedTimer m_clock;
    std::map<std::string, double> m_marks;
};

void roadSpans(benchmark::State &state)
{
    test::RoadRig road;
    road.startComputer();
    road.pair();
    test::runTask(road.control.refresh());
    test::UnavailablePhoneWake wake;
    test::ControlScreen remote(road.control, wake);
    require(test::waitUntil([&] { return remote.readyToSend(); }, 60s), "the control never became ready to send");

    Stopwatch watch;
    QObject context;
    QObject::connect(&road.model, &test::FakeModelServer::requestReceived, &context, [&] { watch.mark("asked"); });
    QObject::connect(&road.relay, &test::RelayDouble::requestReceived, &context, [&] {
        if (road.relay.requests().last().path.endsWith(QLatin1String("/commands")))
            watch.mark("posted");
    });
    // Marked as each state arrives: "accepted" and "running" may come in one read of the bridge.
    road.world.jobStateReported = [&](const QString &job, const QString &state) {
        if (job == road.latestJob() && (state == QLatin1String("accepted") || state == QLatin1String("running")))
            watch.mark(state.toUtf8().constData());
    };

    std::map<std::string, std::vector<double>> spans;
    int task = 0;
    for (auto _ : state) {
        const QString reply = QStringLiteral("Ответ номер %1").arg(++task);
        road.model.answerText(QStringLiteral("msg-%1").arg(task), {QStringLiteral("Ответ "), QStringLiteral("номер %1").arg(task)});
        watch.clear();
        const double pressed = watch.now();
        remote.typeAndSend(QStringLiteral("Поручение %1").arg(task));
        require(test::waitUntil([&] { return watch.seen("running") && watch.seen("asked"); }, 60s),
                "the agent's turn never ran");
        require(watch.seen("posted") && watch.seen("accepted"), "the task was not posted and accepted before it ran");
        state.SetIterationTime((watch.at("running") - pressed) / 1e3);
        spans["send_to_turn_ms"].push_back(watch.at("running") - pressed);
        spans["posted_ms"].push_back(watch.at("posted") - pressed);
        spans["accepted_ms"].push_back(watch.at("accepted") - pressed);
        spans["model_asked_ms"].push_back(watch.at("asked") - pressed);

        // The fake model writes the whole answer at once, so its last delta left when it was asked.
        require(test::waitUntil([&] { return publishes(road, reply); }, 60s), "the computer never published the reply");
        const double published = watch.now();
        while (!remote.showsCard(reply)) {
            require(test::waitUntil([&] { return !remote.model().refreshing(); }, 30s), "the screen's refresh hung");
            // The layout shows the cards a pass added on the event loop's next turn, before any paint.
            QCoreApplication::sendPostedEvents();
            if (!remote.showsCard(reply))
                test::runTask(remote.model().refresh());
        }
        const double shown = watch.now();
        spans["reply_to_card_ms"].push_back(shown - watch.at("asked") - publishQuietMs);
        spans["published_ms"].push_back(published - watch.at("asked") - publishQuietMs);
        spans["card_after_publish_ms"].push_back(shown - published);
        require(road.waitForJobEnd(road.latestJob()), "the job never ended");
        require(test::waitUntil([&] { return remote.readyToSend(); }, 30s), "the control never became ready again");
    }
    road.world.jobStateReported = nullptr;
    for (const auto &[name, samples] : spans)
        state.counters[name] = median(samples);
}

BENCHMARK(roadSpans)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
