// A note typed key by key in a lesson: 200 changes in a row, each saved at once to a temporary
// directory. Goals: no change holds the event loop more than 16 ms, and the queue of saves drains
// within 5 s with the last text in progress.json.
#include "app/course/progress_controller.h"
#include "app/course/progress_store.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace brevanta {
namespace {

void typeANoteKeyByKey(benchmark::State &state)
{
    double slowestChangeMs = 0;
    double drainMs = 0;
    bool lastTextSaved = true;
    for (auto _ : state) {
        test::TempDir dir;
        ProgressStore store(QString::fromStdString(dir.path().string()));
        ProgressController controller(Progress{}, store);
        QString note;
        QElapsedTimer whole;
        whole.start();
        for (int key = 0; key < 200; ++key) {
            note.append(QChar(u'а' + key % 32));
            QElapsedTimer change;
            change.start();
            controller.change([&note](Progress &progress) { progress.notes[QStringLiteral("L01")] = note; });
            slowestChangeMs = std::max(slowestChangeMs, change.nsecsElapsed() / 1e6);
            // The loop runs between keystrokes, as it does while the user types.
            QCoreApplication::processEvents();
        }
        const bool drained = test::waitUntil([&] { return !controller.saving(); }, std::chrono::seconds(30));
        drainMs = whole.nsecsElapsed() / 1e6;
        lastTextSaved = lastTextSaved && drained
                        && test::readText(dir / "progress.json") == controller.progress().toJson().dump();
    }
    state.counters["slowest_change_ms"] = slowestChangeMs;
    state.counters["drain_ms"] = drainMs;
    state.counters["last_text_saved"] = lastTextSaved ? 1 : 0;
}

BENCHMARK(typeANoteKeyByKey)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
