/*
 * Saves a command's request in the journal and later returns it intact or fails. A save claims a
 * record in phase "writing", lists the id in the index, writes the chunks and only then marks the
 * record "frozen". Reading goes the other way, joining the chunks and checking them against the
 * size and digest in the record. The index drives the list of pending records, and an id leaves it
 * when its phase is set as resolved.
 */
#include "app/wake/frozen_wake_requests.h"

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_identifiers.h"

#include <algorithm>

namespace brevanta {

const QString FrozenWakeRequests::queueNeedsCheck = QStringLiteral("Очередь сохранённых запросов требует проверки");
const QString FrozenWakeRequests::recordUnavailable = QStringLiteral("Запись сохранённого запроса недоступна");
const QString FrozenWakeRequests::tooLarge = QStringLiteral("Поручение слишком большое для безопасного сохранения");
const QString FrozenWakeRequests::originalChanged = QStringLiteral("Исходное поручение изменилось");
const QString FrozenWakeRequests::checkEarlierFirst = QStringLiteral("Сначала проверьте ранее сохранённые поручения");
const QString FrozenWakeRequests::notFound = QStringLiteral("Не найдено исходное поручение");
const QString FrozenWakeRequests::incomplete
    = QStringLiteral("Исходное поручение сохранено не полностью; повтор не запускается");
const QString FrozenWakeRequests::chunkUnavailable = QStringLiteral("Часть исходного поручения недоступна");
const QString FrozenWakeRequests::damaged = QStringLiteral("Сохранённое поручение повреждено");
const QString FrozenWakeRequests::checksumMismatch = QStringLiteral("Контрольная сумма поручения не совпала");

QString FrozenWakeRequests::key(const QString &commandId)
{
    return frozenRequestSlot(commandId);
}

QCoro::Task<JsonArray> FrozenWakeRequests::indexItems() const
{
    QCoro::Task<Json> readingIndex = m_journal.read(pendingWakeTasksSlot());
    const Json index = co_await std::move(readingIndex);
    // A null index means nothing has been saved yet. Any other value without an "items" array
    // fails, so a damaged index is not mistaken for an empty queue.
    if (index.is_null())
        co_return JsonArray();
    const std::optional<JsonArray> items = jsonMemberAs<JsonArray>(index, "items");
    if (!items)
        throw ValidationFailure(queueNeedsCheck);
    co_return *items;
}

QCoro::Task<> FrozenWakeRequests::writeIndex(JsonArray items) const
{
    return m_journal.write(pendingWakeTasksSlot(), Json{{"items", std::move(items)}});
}

QCoro::Task<> FrozenWakeRequests::freeze(QString commandId, QString host, Json request, std::int64_t nowMs) const
{
    const std::string bytes = plainJson(request);
    const auto size = std::int64_t(bytes.size());
    if (size > sizeLimit)
        throw ValidationFailure(tooLarge);
    const QString digest = wakeDigest(request);
    // Rounds up: 8192 bytes give 1 chunk and 8193 give 2. The size limit caps the count at 1048576
    // / 8192 = 128, the same bound request() applies when reading.
    const std::int64_t count = std::max<std::int64_t>(1, (size + chunkBytes - 1) / chunkBytes);

    // The lifetime is converted from seconds, so a save at 1000 ms expires at 301000 ms.
    const Json fresh{{"id", commandId.toStdString()},
                     {"target", host.toStdString()},
                     {"digest", digest.toStdString()},
                     {"count", count},
                     {"size", size},
                     {"phase", "writing"},
                     {"created", nowMs},
                     {"expires", nowMs + std::chrono::milliseconds(lifetime).count()}};
    QCoro::Task<Json> claiming = m_journal.claim(key(commandId), fresh);
    const Json earlier = co_await std::move(claiming);
    // An object here is the record that already holds the slot. Target and digest must both match,
    // so one command id cannot come to stand for a different host or request.
    if (earlier.is_object()) {
        if (jsonMemberText(earlier, "target") != host || jsonMemberText(earlier, "digest") != digest)
            throw ValidationFailure(originalChanged);
        // Any phase but "writing" counts as a finished save. A record still in "writing" goes
        // through all the steps below again.
        if (jsonMemberText(earlier, "phase") != QLatin1String("writing"))
            co_return;
    }

    QCoro::Task<JsonArray> readingIndex = indexItems();
    JsonArray items = co_await std::move(readingIndex);
    // An interrupted save may have listed the id already, so it is looked up first to avoid a
    // duplicate. Listing comes before the chunks, which keeps a save that stops halfway visible to
    // pending().
    if (std::find(items.begin(), items.end(), Json(commandId.toStdString())) == items.end()) {
        // With 63 ids listed one more fits; with 64 the save is refused. The claimed record then
        // stays in "writing", and a later freeze of the same request can resume it.
        if (items.size() >= indexLimit)
            throw ValidationFailure(checkEarlierFirst);
        items.push_back(commandId.toStdString());
        QCoro::Task<> writingIndex = writeIndex(std::move(items));
        co_await std::move(writingIndex);
    }

    for (std::int64_t n = 0; n < count; ++n) {
        // The last piece holds what is left: 10000 bytes split into 8192 and 1808.
        const QByteArrayView piece(bytes.data() + n * chunkBytes, std::min(chunkBytes, size - n * chunkBytes));
        QCoro::Task<> writingChunk
            = m_journal.write(payloadChunkSlot(commandId, digest, n), Json{{"data", base64Encode(piece).toStdString()}});
        co_await std::move(writingChunk);
    }
    // A resumed save keeps the earlier record with its original "created" and "expires", so
    // retrying does not extend the lifetime.
    Json frozen = earlier.is_object() ? earlier : fresh;
    // This must be the last write: request() refuses "writing", so the chunks cannot be read
    // before all of them are stored.
    frozen["phase"] = "frozen";
    QCoro::Task<> writing = m_journal.write(key(commandId), frozen);
    co_await std::move(writing);
}

QCoro::Task<JsonArray> FrozenWakeRequests::pending() const
{
    QCoro::Task<JsonArray> readingIndex = indexItems();
    const JsonArray ids = co_await std::move(readingIndex);
    if (ids.size() > indexLimit)
        throw ValidationFailure(queueNeedsCheck);
    JsonArray records;
    for (const Json &id : ids) {
        const std::optional<QString> commandId = jsonAs<QString>(id);
        if (!commandId)
            throw ValidationFailure(recordUnavailable);
        QCoro::Task<Json> reading = m_journal.read(key(*commandId));
        Json record = co_await std::move(reading);
        // One missing or mismatched record fails the whole call instead of being skipped, so the
        // caller never gets a shortened list that looks complete.
        if (!record.is_object() || jsonMemberAs<QString>(record, "id") != commandId)
            throw ValidationFailure(recordUnavailable);
        records.push_back(std::move(record));
    }
    co_return records;
}

QCoro::Task<> FrozenWakeRequests::phase(QString commandId, QString phase, bool resolved) const
{
    QCoro::Task<Json> reading = m_journal.read(key(commandId));
    Json record = co_await std::move(reading);
    if (!record.is_object())
        throw ValidationFailure(notFound);
    // The text is stored as given. Setting "writing" would make request() refuse the record and a
    // repeated freeze write its chunks again.
    record["phase"] = phase.toStdString();
    QCoro::Task<> writing = m_journal.write(key(commandId), record);
    co_await std::move(writing);
    if (!resolved)
        co_return;
    // The record is written before the index, so a stop between the two leaves the command listed
    // rather than dropping it with its old phase.
    QCoro::Task<JsonArray> readingIndex = indexItems();
    JsonArray items = co_await std::move(readingIndex);
    // Erasing an id that is not listed changes nothing, so resolving twice is harmless.
    std::erase(items, Json(commandId.toStdString()));
    QCoro::Task<> writingIndex = writeIndex(std::move(items));
    co_await std::move(writingIndex);
}

QCoro::Task<Json> FrozenWakeRequests::request(QString commandId) const
{
    QCoro::Task<Json> reading = m_journal.read(key(commandId));
    const Json record = co_await std::move(reading);
    const std::optional<std::int64_t> count = jsonMemberAs<std::int64_t>(record, "count");
    // The count is checked before any chunk is read, which keeps the loop below between 1 and 128
    // rounds whatever the record says.
    if (!record.is_object() || jsonMemberText(record, "id") != commandId
        || jsonMemberText(record, "phase") == QLatin1String("writing") || !count || *count < 1
        || *count > sizeLimit / chunkBytes)
        throw ValidationFailure(incomplete);
    const QString digest = jsonMemberText(record, "digest");

    QByteArray bytes;
    for (std::int64_t n = 0; n < *count; ++n) {
        QCoro::Task<Json> readingChunk = m_journal.read(payloadChunkSlot(commandId, digest, n));
        const Json chunk = co_await std::move(readingChunk);
        const std::optional<QString> data = jsonMemberAs<QString>(chunk, "data");
        if (!data)
            throw ValidationFailure(chunkUnavailable);
        try {
            bytes += base64Decode(*data);
        } catch (const ValidationFailure &) {
            throw ValidationFailure(damaged);
        }
        // Single chunks are not checked for length, so the total is checked as it grows, before
        // the next chunk is read.
        if (bytes.size() > sizeLimit)
            throw ValidationFailure(damaged);
    }
    Json saved;
    try {
        saved = parseJson(bytes, std::size_t(sizeLimit));
    } catch (const ValidationFailure &) {
        throw ValidationFailure(checksumMismatch);
    }
    // The digest is computed from the parsed value and the size from the raw bytes, so extra
    // whitespace that parsing ignores still fails on size.
    if (!saved.is_object() || jsonMemberAs<std::int64_t>(record, "size") != std::int64_t(bytes.size())
        || wakeDigest(saved) != digest)
        throw ValidationFailure(checksumMismatch);
    co_return saved;
}

} // namespace brevanta
