// Time per streamed delta in the studio home: the last message of a conversation of 20 and of
// 2,000 messages is a reply that streams from nothing to 10,000 characters, one delta per
// iteration, and the controller notifies as it does while a reply streams; each delta is timed
// with the layout and paint it causes. The counters give the median and 99th percentile over the
// whole reply, the layout passes per delta (layout requests the window's widgets handle) and the
// cards made while streaming. The goal: under 4 ms at the 99th percentile, with 2,000 messages at
// most twice what it costs with 20, and no card made again ("cards_made_while_streaming" is 0).
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/home/coach_home.h"
#include "app/studio/home/coach_home_panes.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace brevanta {
namespace {

const std::string streamedDelta = " дельта";
constexpr std::size_t replyCharacters = 10'000;
// Deltas of seven characters that grow a reply from nothing to 10,000 characters.
constexpr int repliedDeltas = int((replyCharacters + 6) / 7);

// Counts the layout requests that the widgets of one window handle.
class LayoutCounter : public QObject
{
public:
    explicit LayoutCounter(QWidget &window)
        : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LayoutCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    long long count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
            (watched == &m_window || m_window.isAncestorOf(static_cast<QWidget *>(watched))))
            ++m_count;
        return false;
    }

private:
    QWidget &m_window;
    long long m_count = 0;
};

double percentile(std::vector<double> samples, int percent)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * std::size_t(percent) / 100)];
}

void streamIntoLastMessage(benchmark::State &state)
{
    const int count = int(state.range(0));
    test::ManualClock clock;
    test::TempDir data;
    std::filesystem::create_directories(data.path() / "studio" / "projects" / "p1");
    test::ControllerHarness controller{test::qpath(data.path() / "studio"), clock};
    KelvaroProject project{QStringLiteral("p1"), QStringLiteral("Проект")};
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        project.messages.push_back({{"role", user ? "user" : "assistant"},
                                    {"itemId", "item-" + std::to_string(i)},
                                    {"text", "Сообщение " + std::to_string(i) + ": проверь страницу и расскажи, что видно."}});
    }
    project.messages.back()["role"] = "assistant";
    project.messages.back()["text"] = "";
    project.messages.back()["streaming"] = true;
    controller.projects.push_back(std::move(project));
    controller.selectedId = QStringLiteral("p1");
    controller.connected = true;
    controller.authenticated = true;
    controller.busy = true;

    auto *home = new CoachHome(controller,
                               std::make_unique<NetworkLink>(linkHostFor(controller),
                                                             QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock),
                               clock, [](QString) -> QCoro::Task<> { co_return; });
    PageStack window(home);
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
    ConversationMessageList *list = home->conversation()->messageList();
    const int madeBefore = list->cardsMade();

    Json &last = controller.projects.front().messages.back();
    std::string text;
    std::vector<double> deltaMs;
    deltaMs.reserve(repliedDeltas);
    LayoutCounter layouts(window);
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        text += streamedDelta;
        last["text"] = text;
        controller.notifyListeners();
        // The layout and paint the change asks for belong to the delta's cost.
        QCoreApplication::processEvents();
        deltaMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(deltaMs.back() / 1e3);
    }
    state.counters["messages"] = count;
    state.counters["reply_characters"] = double(QString::fromStdString(text).size());
    state.counters["p50_ms"] = percentile(deltaMs, 50);
    state.counters["p99_ms"] = percentile(deltaMs, 99);
    state.counters["layouts_per_delta"] = double(layouts.count()) / double(deltaMs.size());
    state.counters["cards_made_while_streaming"] = list->cardsMade() - madeBefore;
}

BENCHMARK(streamIntoLastMessage)
    ->Arg(20)
    ->Arg(2000)
    ->Iterations(repliedDeltas)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace brevanta
