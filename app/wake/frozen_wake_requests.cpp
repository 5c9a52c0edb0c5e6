#include "app/wake/frozen_wake_requests.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/wake/wake_identifiers.h"

namespace brevanta {

const QString FrozenWakeRequests::queueNeedsCheck = QStringLiteral("Очередь сохранённых запросов требует проверки");
const QString FrozenWakeRequests::recordUnavailable = QStringLiteral("Запись сохранённого запроса недоступна");

QString FrozenWakeRequests::key(const QString &commandId)
{
    return frozenRequestSlot(commandId);
}

QCoro::Task<JsonArray> FrozenWakeRequests::pending() const
{
    QCoro::Task<Json> readingIndex = m_journal.read(pendingWakeTasksSlot());
    const Json index = co_await std::move(readingIndex);
    JsonArray ids;
    if (!index.is_null()) {
        const std::optional<JsonArray> items = jsonMemberAs<JsonArray>(index, "items");
        if (!items)
            throw ValidationFailure(queueNeedsCheck);
        ids = *items;
    }
    if (ids.size() > indexLimit)
        throw ValidationFailure(queueNeedsCheck);
    JsonArray records;
    for (const Json &id : ids) {
        const std::optional<QString> commandId = jsonAs<QString>(id);
        if (!commandId)
            throw ValidationFailure(recordUnavailable);
        QCoro::Task<Json> reading = m_journal.read(key(*commandId));
        Json record = co_await std::move(reading);
        const std::optional<QString> recordId = jsonMemberAs<QString>(record, "id");
        if (!record.is_object() || !recordId || *recordId != *commandId)
            throw ValidationFailure(recordUnavailable);
        records.push_back(std::move(record));
    }
    co_return records;
}

} // namespace brevanta
