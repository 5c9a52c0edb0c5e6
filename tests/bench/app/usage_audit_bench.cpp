// The session-log audit of one turn in a 100 MB log (long tool outputs, a token count every 20
// lines, the audited turn inside the last 16 MiB), beside merely reading, decoding and splitting
// those 16 MiB into lines; and the save of a queue of 1,500 one-part rows.
// Goals: the audit reads at least 100 MB/s and costs at most 4x the baseline; the save takes
// under 100 ms.
//
// Measured on a shared 8-core machine under load (load average 15), pinned to two cores, -O1:
// the audit 10.8 ms (1.45 GB/s), the baseline 240 ms (67 MB/s; the audit never decodes lines
// the quick filter passes over), the save 51 to 84 ms.
#include "app/common/crypto.h"
#include "app/common/json.h"
#include "app/usage/usage_audit.h"
#include "app/usage/usage_store.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>
#include <QStringView>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace brevanta {
namespace {

constexpr qint64 logSize = 100'000'000;

Json counts(std::int64_t input, std::int64_t output)
{
    return Json{{"input_tokens", input}, {"cached_input_tokens", 0}, {"cache_write_input_tokens", 0},
                {"output_tokens", output}, {"reasoning_output_tokens", 0}, {"total_tokens", input + output}};
}

// The generated log, made once for the whole run.
struct GeneratedLog
{
    test::TempDir dir;
    QString path = QString::fromStdString((dir / "rollout.jsonl").string());

    GeneratedLog()
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const std::string output(3000, 'o');
        std::int64_t input = 0;
        std::int64_t produced = 0;
        int line = 0;
        int turn = 0;
        bool audited = false;
        while (file.size() < logSize) {
            // A new turn every 2,000 lines until the audited one starts, 8 MB before the end.
            const bool auditedStarts = !audited && file.size() > logSize - 8'000'000;
            if (auditedStarts || (!audited && line % 2000 == 0)) {
                audited = auditedStarts;
                const std::string id = auditedStarts ? std::string("t-audited") : "t" + std::to_string(++turn);
                file.write(QByteArray::fromStdString(
                    Json{{"type", "event_msg"}, {"payload", {{"type", "task_started"}, {"turn_id", id}}}}.dump() + "\n"));
                file.write(QByteArray::fromStdString(
                    Json{{"type", "turn_context"}, {"payload", {{"turn_id", id}, {"model", "gpt-a"}}}}.dump() + "\n"));
            }
            if (++line % 20 == 0) {
                input += 1000;
                produced += 100;
                file.write(QByteArray::fromStdString(
                    Json{{"type", "event_msg"},
                         {"payload",
                          {{"type", "token_count"},
                           {"info", {{"total_token_usage", counts(input, produced)}, {"last_token_usage", counts(1000, 100)}}}}}}
                        .dump()
                    + "\n"));
            } else {
                file.write(QByteArray::fromStdString(
                    Json{{"type", "response_item"},
                         {"payload", {{"type", "function_call_output"}, {"call_id", "c" + std::to_string(line)}, {"output", output}}}}
                        .dump()
                    + "\n"));
            }
        }
    }
};

GeneratedLog &generated()
{
    static GeneratedLog log;
    return log;
}

void auditOnePart(benchmark::State &state)
{
    const QString path = generated().path;
    for (auto _ : state) {
        const std::optional<Json> result = usageAuditLog(path, QStringLiteral("t-audited"));
        if (!result)
            state.SkipWithError("the audited turn was not measured");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * usageLogTail);
}

// Reads the same tail, decodes it as UTF-8 and splits it into lines, and nothing more.
void readDecodeSplit(benchmark::State &state)
{
    const QByteArray name = QFile::encodeName(generated().path);
    for (auto _ : state) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        QByteArray tail(qsizetype(usageLogTail), Qt::Uninitialized);
        const ssize_t got = ::pread(fd, tail.data(), std::size_t(tail.size()), size - usageLogTail);
        ::close(fd);
        tail.truncate(got);
        const QString text = QString::fromUtf8(tail);
        qsizetype lines = 0;
        for (const QStringView line : QStringView(text).tokenize(u'\n')) {
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * usageLogTail);
}

void saveRows(benchmark::State &state)
{
    test::TempDir dir;
    const QString path = QString::fromStdString((dir / usageStoreName).string());
    std::vector<Json> rows;
    for (int i = 0; i < 1500; ++i) {
        const std::string id = sha256Hex(QByteArray::number(i)).toStdString();
        const std::string thread = "thread-" + std::to_string(i);
        rows.push_back(Json{{"request_id", id},
                            {"revision", 4},
                            {"started_at", 1'700'000'000.5},
                            {"ended_at", 1'700'000'030.25},
                            {"status", "completed"},
                            {"operation", "coding"},
                            {"_category_version", 2},
                            {"ai_account", {{"state", "observed"}, {"kind", "chatgpt"}, {"id", id.substr(0, 32)}, {"label", "a***@example.com"}}},
                            {"_ai_binding_origin", true},
                            {"model", "gpt-a"},
                            {"provider", "openai"},
                            {"quality", "reported"},
                            {"counts", counts(12000, 800)},
                            {"max_step_input_tokens", 6000},
                            {"mixed_models", false},
                            {"segments", 1},
                            {"_scope", "https://relay.example/|net-1"},
                            {"_thread", thread},
                            {"_turn", "turn-1"},
                            {"_parts",
                             {{thread + ":turn-1",
                               {{"thread", thread}, {"turn", "turn-1"}, {"base", counts(1000, 10)}, {"base_known", true},
                                {"counts", counts(12000, 800)}, {"quality", "reported"}, {"max_input", 6000}}}}},
                            {"_ack", 4},
                            {"_active_part", thread + ":turn-1"}});
    }
    std::vector<std::pair<QString, const Json *>> stored;
    for (const Json &row : rows)
        stored.emplace_back(QStringLiteral("https://relay.example/|net-1:") + QString::fromStdString(row["request_id"]), &row);
    for (auto _ : state)
        writeUsageStore(path, encodeUsageStore(QStringLiteral("https://relay.example/|net-1"), QStringLiteral("dev-1"), stored));
}

BENCHMARK(auditOnePart)->Unit(benchmark::kMillisecond);
BENCHMARK(readDecodeSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(saveRows)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
