#pragma once

#include "app/common/json.h"
#include "app/resources/resource_link.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>

namespace brevanta {

// The saved requests of commands waiting for a wake, kept in the wake journal: an index of the
// unresolved command ids, one record per command and its bytes in chunks of 8192. A request is
// read back only when complete and byte-exact, so a damaged record never becomes another command.
class FrozenWakeRequests
{
public:
    // The most unresolved saved requests the index may name.
    static constexpr std::size_t indexLimit = 64;
    // The largest saved request, in bytes of its JSON text, and the bytes of one chunk.
    static constexpr std::int64_t sizeLimit = 1'048'576;
    static constexpr std::int64_t chunkBytes = 8192;
    // How long a saved request may still be executed after it was first saved.
    static constexpr std::chrono::seconds lifetime{300};

    static const QString queueNeedsCheck;
    static const QString recordUnavailable;
    static const QString tooLarge;
    static const QString originalChanged;
    static const QString checkEarlierFirst;
    static const QString notFound;
    static const QString incomplete;
    static const QString chunkUnavailable;
    static const QString damaged;
    static const QString checksumMismatch;

    // `journal` must outlive the store.
    explicit FrozenWakeRequests(const PowerJournal &journal) : m_journal(journal) {}

    // The saved request record of `commandId`'s slot.
    static QString key(const QString &commandId);
    // Saves `request` for `host` at `nowMs` (Unix milliseconds); completes a freeze that an
    // earlier run left "writing", and does nothing more once the request is fully saved.
    QCoro::Task<> freeze(QString commandId, QString host, Json request, std::int64_t nowMs) const;
    // The records of the unresolved saved requests, in the order they were saved.
    QCoro::Task<JsonArray> pending() const;
    // Sets the saved request's phase; a resolved one leaves the index (its records stay).
    QCoro::Task<> phase(QString commandId, QString phase, bool resolved = false) const;
    // The saved request, exactly as it was frozen.
    QCoro::Task<Json> request(QString commandId) const;

private:
    QCoro::Task<JsonArray> indexItems() const;
    QCoro::Task<> writeIndex(JsonArray items) const;

    const PowerJournal &m_journal;
};

} // namespace brevanta
