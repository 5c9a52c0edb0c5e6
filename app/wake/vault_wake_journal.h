#pragma once

#include "app/common/json.h"
#include "app/resources/resource_link.h"
#include "app/trust/device_vault.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// "<base>|<network>|<device>", the account scope of remote wake; an absent network or device is
// written "null".
QString wakeScope(const QString &base, const std::optional<QString> &network, const std::optional<QString> &device);

// Small JSON object records of remote wake, each in its own slot of the broker's device vault,
// named by the vault's alias, the scope and the slot name. Every operation runs whole, its
// naming included, in one exclusive section of the vault, so it must never be started from inside
// another one of the same profile. A journal caches nothing: build one whenever needed.
class VaultWakeJournal
{
public:
    // The most UTF-8 bytes of a record's JSON text, written or read.
    static constexpr qsizetype recordLimit = 16384;

    VaultWakeJournal(DeviceVault vault, QString scope);

    // The record of `slot`, or null while the slot holds none.
    QCoro::Task<Json> read(QString slot) const;
    // Stores `record` (an object), replacing any earlier one.
    QCoro::Task<> write(QString slot, Json record) const;
    // Null when the slot was empty and now holds `record`; otherwise the record already stored,
    // and nothing is written.
    QCoro::Task<Json> claim(QString slot, Json record) const;

    // The owner's wake permission: writes and returns what `transform` makes of the current
    // record (null when none).
    QCoro::Task<Json> update(std::function<Json(const Json &)> transform) const;
    // The owner's wake permission: writes `next` and answers true only when the current record
    // has the very JSON text of `expected` (key order and number kinds count); null expects none.
    QCoro::Task<bool> replaceIf(Json expected, Json next) const;
    // The same for the record of `slot`.
    QCoro::Task<bool> replaceIf(QString slot, Json expected, Json next) const;

private:
    static QCoro::Task<QString> keyOf(VaultWakeJournal journal, QString slot);
    static QCoro::Task<Json> readNow(VaultWakeJournal journal, QString slot);
    static QCoro::Task<> writeNow(VaultWakeJournal journal, QString slot, Json record);
    static QCoro::Task<Json> claimNow(VaultWakeJournal journal, QString slot, Json record);
    static QCoro::Task<Json> updateNow(VaultWakeJournal journal, std::function<Json(const Json &)> transform);
    static QCoro::Task<bool> replaceIfNow(VaultWakeJournal journal, QString slot, Json expected, Json next);

    DeviceVault m_vault;
    QString m_scope;
};

// A vault wake journal where the power actions and the wake client take their records.
class VaultPowerJournal final : public PowerJournal
{
public:
    explicit VaultPowerJournal(VaultWakeJournal journal) : m_journal(std::move(journal)) {}

    QCoro::Task<Json> read(QString slot) const override { return m_journal.read(std::move(slot)); }
    QCoro::Task<Json> claim(QString slot, Json record) const override
    {
        return m_journal.claim(std::move(slot), std::move(record));
    }
    QCoro::Task<> write(QString slot, Json record) const override
    {
        return m_journal.write(std::move(slot), std::move(record));
    }
    QCoro::Task<bool> replaceIf(QString slot, Json expected, Json record) const override
    {
        return m_journal.replaceIf(std::move(slot), std::move(expected), std::move(record));
    }

private:
    VaultWakeJournal m_journal;
};

} // namespace brevanta
