#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/line_splitter.h"
#include "app/usage/usage_audit.h"
#include "app/usage/usage_store.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

QString runFile(const char *name)
{
    return brevanta::fuzz::runDirectory() + QLatin1Char('/') + QLatin1String(name);
}

// The agent's session log measured for turn "u1" line by line; read from a file as well, when
// `fromFile`, it measures the same. Reading a file costs a buffer of megabytes, so few inputs do.
void checkSessionLog(const QByteArray &bytes, bool fromFile)
{
    brevanta::UsageAuditParser parser(QStringLiteral("u1"));
    brevanta::LineSplitter splitter;
    for (const QByteArray &line : splitter.feed(bytes))
        parser.feed(line);
    if (const std::optional<QByteArray> last = splitter.finish())
        parser.feed(*last);
    const std::optional<brevanta::Json> fed = parser.result();
    if (fed)
        brevanta::plainJson(*fed);
    if (!fromFile)
        return;
    QFile file(runFile("rollout-1-t1.jsonl"));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    check(brevanta::usageAuditLog(file.fileName(), QStringLiteral("u1")) == fed);
}

// The usage queue: what loads is written out the same way and loads again the same.
void checkStore(const QByteArray &bytes)
{
    const QString path = runFile(brevanta::usageStoreName);
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    const brevanta::UsageStoreRead first = brevanta::readUsageStore(path);
    if (first.outcome != brevanta::UsageStoreRead::Outcome::Loaded)
        return;
    std::vector<std::pair<QString, const brevanta::Json *>> rows;
    for (const auto &[key, row] : first.rows)
        rows.emplace_back(key, &row);
    brevanta::writeUsageStore(path, brevanta::encodeUsageStore(first.scope, first.device, rows));
    const brevanta::UsageStoreRead second = brevanta::readUsageStore(path);
    check(second.outcome == brevanta::UsageStoreRead::Outcome::Loaded && second.scope == first.scope
          && second.device == first.device && second.rows == first.rows);
}

} // namespace

// The first byte picks what the rest is read as.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] % 8 == 3)
        checkStore(bytes);
    else
        checkSessionLog(bytes, data[0] == 2);
    return 0;
}
