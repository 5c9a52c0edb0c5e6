// Cleaning a 1 MiB reply for reading aloud when it is full of marks that never close: "```",
// "[" and "<" with no partner. Goal: linear time, under 20 ms per reply on the development
// machine; the counter gives the milliseconds of one cleaning.
#include "app/control/speech_text.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

namespace brevanta {
namespace {

QString unclosedReply()
{
    const QString piece = QStringLiteral("``` [ссылка без конца ![ <тег без конца (текст) ");
    const qsizetype pieceBytes = piece.toUtf8().size();
    QString reply;
    for (qsizetype bytes = 0; bytes < (1 << 20); bytes += pieceBytes)
        reply += piece;
    return reply;
}

void cleanAReplyOfUnclosedMarks(benchmark::State &state)
{
    const QString reply = unclosedReply();
    QElapsedTimer timer;
    qint64 totalNs = 0;
    for (auto _ : state) {
        timer.start();
        benchmark::DoNotOptimize(speechText(reply));
        totalNs += timer.nsecsElapsed();
    }
    state.counters["ms_per_reply"] = double(totalNs) / 1e6 / double(state.iterations());
}
BENCHMARK(cleanAReplyOfUnclosedMarks)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
