#pragma once

#include "app/common/json.h"
#include "app/common/write_sequence.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace brevanta {

// The private usage queue of a profile, "token-usage-v1.json": {"schema": 1, "scope",
// "device", "rows"} with every row in full, private fields included, oldest first.

// The largest queue file read or written.
inline constexpr qint64 usageStoreLimit = 32 * 1024 * 1024;
inline constexpr const char *usageStoreName = "token-usage-v1.json";
inline constexpr const char *usageDamagedName = "token-usage-v1.damaged.json";

struct UsageStoreRead
{
    enum class Outcome { Missing, Refused, Damaged, Loaded };

    Outcome outcome = Outcome::Missing;
    std::optional<QString> scope;
    std::optional<QString> device;
    // The stored entries in file order, each already checked to be a row that may load.
    std::vector<std::pair<QString, Json>> rows;
};

// Reads the queue at `path`: a symbolic link is Refused (neither read nor replaced), a file over
// 32 MiB, not JSON, without "schema" 1 or without an object "rows" is Damaged. Entries whose key,
// request id, scope, thread, root turn, revision, segment count or parts are not of their kind are
// skipped, as are counts beyond the largest integer every JSON reader holds exactly.
UsageStoreRead readUsageStore(const QString &path);
// The queue's text.
QByteArray encodeUsageStore(const std::optional<QString> &scope, const std::optional<QString> &device,
                            const std::vector<std::pair<QString, const Json *>> &rows);
// Replaces the queue at `path` with `bytes` through a ".tmp" sibling created with mode 600. A
// symbolic link at the target or the sibling fails, a regular sibling left by a crash is
// replaced. Fails with "Очередь учёта заполнена" over 32 MiB and "Права очереди" when the
// sibling cannot be made private.
void writeUsageStore(const QString &path, const QByteArray &bytes);
// Copies a damaged queue at `path` to `copy` with mode 600, once, before a save replaces it.
void keepDamagedUsageStore(const QString &path, const QString &copy);

// The writes of one queue file in the order of its states, shared with the saves under way, which
// may outlive their recorder.
class UsageQueueWrites
{
public:
    // The number of a new state, above every one given before.
    quint64 next() { return m_order.next(); }
    // The damaged queue met at load is copied aside by the first write that replaces it.
    void keepDamaged() { m_keepDamaged = true; }
    // Writes `bytes` to `path` as state `number` unless a newer state is written, first copying
    // a damaged queue to `damaged` when that is still due. Waits for a running write, at most
    // `limit` when one is given; fails as writeUsageStore.
    WriteSequence::Outcome write(quint64 number, const QString &path, const QString &damaged, const QByteArray &bytes,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    WriteSequence m_order;
    std::atomic<bool> m_keepDamaged{false};
};

// A row as the relay receives it: no private field; its account only while tracking is on.
Json usageWire(const Json &row, bool withAccount);
// Takes the relay's version of `row` when it is for the same request and not older: its fields
// replace the row's, and the counts are validated, its revision and segment count within the
// largest integer every JSON reader holds exactly. False when the record was ignored.
bool usageTakeRecord(Json &row, const Json &record);
// "/api/usage/report?start=..." for the report page; instants in Unix milliseconds.
QString usageReportPath(qint64 startMs, qint64 endMs, const QString &operation, qint64 offset,
                        const std::optional<QString> &aiAccountId, const std::optional<qint64> &userId);

} // namespace brevanta
