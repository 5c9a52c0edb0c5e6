#pragma once

#include "app/common/json.h"
#include "app/resources/resource_link.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// The saved requests of commands waiting for a wake, kept in the wake journal: an index of the
// unresolved command ids and one record per command.
class FrozenWakeRequests
{
public:
    // The most unresolved saved requests the index may name.
    static constexpr std::size_t indexLimit = 64;

    static const QString queueNeedsCheck;
    static const QString recordUnavailable;

    // `journal` must outlive the store.
    explicit FrozenWakeRequests(const PowerJournal &journal) : m_journal(journal) {}

    // The saved request record of `commandId`'s slot.
    static QString key(const QString &commandId);
    // The records of the unresolved saved requests, in the order they were saved.
    QCoro::Task<JsonArray> pending() const;

private:
    const PowerJournal &m_journal;
};

} // namespace brevanta
