// Frame times while scrolling a conversation of 2,000 message cards, framed like the studio in a
// dark palette. Run it under Xvfb (xvfb-run) to measure real window painting; without a display
// it falls back to the offscreen platform. A frame is one scroll step of 120 pixels and the
// repaint and flush it causes; the counters give the slowest, the 99th percentile and the median frame, and how many
// frames took longer than 16 ms.
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "tests/support/app/conversation_column.h"
#include "tests/support/app/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace brevanta {
namespace {

JsonArray manyMessages(int count)
{
    const JsonArray kinds = test::messagesOfEveryKind();
    JsonArray messages;
    for (int i = 0; i < count; ++i) {
        Json message = kinds[std::size_t(i) % kinds.size()];
        message["streaming"] = false;
        message["text"] = message["text"].get<std::string>() + " Сообщение " + std::to_string(i) + ".";
        messages.push_back(std::move(message));
    }
    return messages;
}

void scrollTwoThousandCards(benchmark::State &state)
{
    QScrollArea *view = test::conversationColumn(manyMessages(2000));
    AppearanceApp frame(nullptr, view, std::nullopt, QStringLiteral("Kelvaro"));
    test::runTask(frame.controller()->apply(QStringLiteral("graphite")));
    frame.resize(900, 800);
    frame.show();
    // The first exposure paints the whole window; that is start-up, not a scroll frame.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QScrollBar *bar = view->verticalScrollBar();
    const int step = 120;

    std::vector<double> frames;
    QElapsedTimer timer;
    for (auto _ : state) {
        const int next = bar->value() + step > bar->maximum() ? 0 : bar->value() + step;
        timer.start();
        bar->setValue(next);
        // The scroll moves what is painted and repaints the uncovered strip, then flushes.
        QCoreApplication::processEvents();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["slowest_frame_ms"] = frames.back();
    state.counters["p99_frame_ms"] = frames[frames.size() * 99 / 100];
    state.counters["median_frame_ms"] = frames[frames.size() / 2];
    state.counters["frames_over_16ms"] = double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; }));
    state.counters["scroll_range_px"] = bar->maximum();
}

BENCHMARK(scrollTwoThousandCards)->Iterations(600)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
