/*
 * Keeps wake records as JSON text in the device vault's store. Each public operation copies the
 * journal and hands a static coroutine to the vault's exclusive section, where keyOf turns the
 * slot into a store key and readAt or writeAt does the access. Operations that read and then write
 * therefore do both within one section. encoded and decoded hold both directions to JSON objects
 * within the size limit. The owner's permission lives in one fixed slot, which update and the
 * shorter replaceIf use.
 */
#include "app/wake/vault_wake_journal.h"

#include "app/common/failures.h"
#include "app/wake/wake_digest.h"

#include <utility>

namespace brevanta {

namespace {

const QString ownerPermissionSlot = QStringLiteral("owner-permission-v2");

QString scopePart(const std::optional<QString> &part)
{
    return part ? *part : QStringLiteral("null");
}

// ^[A-Za-z0-9_-]{16,100}$
bool isSlotName(const QString &slot)
{
    if (slot.size() < 16 || slot.size() > 100)
        return false;
    for (const QChar c : slot) {
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                             || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

// The record's stored text, refused when it is too large or no object.
QString encoded(const Json &record)
{
    if (!record.is_object())
        throw ValidationFailure(QStringLiteral("wake_journal_corrupt"));
    const std::string text = plainJson(record);
    // Counted in UTF-8 bytes before the conversion to QString, whose size() counts UTF-16 units;
    // exactly 16384 bytes still pass.
    if (text.size() > std::size_t(VaultWakeJournal::recordLimit))
        throw ValidationFailure(QStringLiteral("wake_journal_size"));
    return QString::fromStdString(text);
}

// The record of a stored text, or null for none.
Json decoded(const std::optional<QString> &text)
{
    // Null can only mean an empty slot, since a stored text that parses to anything but an object
    // fails below.
    if (!text)
        return Json();
    const QByteArray bytes = text->toUtf8();
    if (bytes.size() > VaultWakeJournal::recordLimit)
        throw ValidationFailure(QStringLiteral("wake_journal_size"));
    Json record = parseJson(bytes, std::size_t(VaultWakeJournal::recordLimit));
    if (!record.is_object())
        throw ValidationFailure(QStringLiteral("wake_journal_corrupt"));
    return record;
}

QCoro::Task<Json> readAt(LinuxDeviceStore store, QString key)
{
    QCoro::Task<std::optional<QString>> reading = store.read(std::move(key));
    co_return decoded(co_await std::move(reading));
}

QCoro::Task<> writeAt(LinuxDeviceStore store, QString key, QString text)
{
    QCoro::Task<> writing = store.write(std::move(key), std::move(text));
    co_await std::move(writing);
}

} // namespace

QString wakeScope(const QString &base, const std::optional<QString> &network, const std::optional<QString> &device)
{
    // With base "a", no network and device "d" this gives "a|null|d".
    return base + u'|' + scopePart(network) + u'|' + scopePart(device);
}

VaultWakeJournal::VaultWakeJournal(DeviceVault vault, QString scope)
    : m_vault(std::move(vault))
    , m_scope(std::move(scope))
{
}

QCoro::Task<Json> VaultWakeJournal::read(QString slot) const
{
    // The copy and the lambda's by-value captures keep the operation independent of this object,
    // which may be gone before the work ends; readNow then takes its own copies into its coroutine
    // frame.
    const VaultWakeJournal journal = *this;
    QCoro::Task<Json> reading = journal.m_vault.exclusive([journal, slot] { return readNow(journal, slot); });
    co_return co_await std::move(reading);
}

QCoro::Task<> VaultWakeJournal::write(QString slot, Json record) const
{
    const VaultWakeJournal journal = *this;
    QCoro::Task<> writing
        = journal.m_vault.exclusive([journal, slot, record] { return writeNow(journal, slot, record); });
    co_await std::move(writing);
}

QCoro::Task<Json> VaultWakeJournal::claim(QString slot, Json record) const
{
    const VaultWakeJournal journal = *this;
    QCoro::Task<Json> claiming
        = journal.m_vault.exclusive([journal, slot, record] { return claimNow(journal, slot, record); });
    co_return co_await std::move(claiming);
}

QCoro::Task<Json> VaultWakeJournal::update(std::function<Json(const Json &)> transform) const
{
    const VaultWakeJournal journal = *this;
    QCoro::Task<Json> updating
        = journal.m_vault.exclusive([journal, transform] { return updateNow(journal, transform); });
    co_return co_await std::move(updating);
}

QCoro::Task<bool> VaultWakeJournal::replaceIf(Json expected, Json next) const
{
    // No section is entered here, because the overload called enters it and sections of one
    // profile must not nest.
    QCoro::Task<bool> replacing = replaceIf(ownerPermissionSlot, std::move(expected), std::move(next));
    co_return co_await std::move(replacing);
}

QCoro::Task<bool> VaultWakeJournal::replaceIf(QString slot, Json expected, Json next) const
{
    const VaultWakeJournal journal = *this;
    QCoro::Task<bool> replacing = journal.m_vault.exclusive(
        [journal, slot, expected, next] { return replaceIfNow(journal, slot, expected, next); });
    co_return co_await std::move(replacing);
}

QCoro::Task<QString> VaultWakeJournal::keyOf(VaultWakeJournal journal, QString slot)
{
    // Checked before the alias is asked for, so a bad slot name fails without the store being read
    // or written.
    if (!isSlotName(slot))
        throw ValidationFailure(QStringLiteral("wake_journal_id"));
    QCoro::Task<QString> aliasing = journal.m_vault.alias();
    const QString alias = co_await std::move(aliasing);
    // Alias, scope and slot are digested together, so the same slot name under another scope gets
    // another key. Changing the array's order or its tag would move every key and leave stored
    // records unfound.
    co_return QStringLiteral("orvendal-device-v1-")
        + wakeDigest(Json::array({alias, "wake-journal-v2", journal.m_scope, slot})) + QStringLiteral(".state");
}

QCoro::Task<Json> VaultWakeJournal::readNow(VaultWakeJournal journal, QString slot)
{
    QCoro::Task<QString> naming = keyOf(journal, std::move(slot));
    QCoro::Task<Json> reading = readAt(journal.m_vault.store(), co_await std::move(naming));
    co_return co_await std::move(reading);
}

QCoro::Task<> VaultWakeJournal::writeNow(VaultWakeJournal journal, QString slot, Json record)
{
    // Encoded first, so an oversized or non-object record fails before the key is made, and the
    // old record stays.
    QString text = encoded(record);
    QCoro::Task<QString> naming = keyOf(journal, std::move(slot));
    QCoro::Task<> writing = writeAt(journal.m_vault.store(), co_await std::move(naming), std::move(text));
    co_await std::move(writing);
}

QCoro::Task<Json> VaultWakeJournal::claimNow(VaultWakeJournal journal, QString slot, Json record)
{
    QCoro::Task<QString> naming = keyOf(journal, std::move(slot));
    const QString key = co_await std::move(naming);
    QCoro::Task<Json> reading = readAt(journal.m_vault.store(), key);
    Json stored = co_await std::move(reading);
    // An occupied slot wins without `record` being encoded, so an unfit record fails only when the
    // slot is empty.
    if (!stored.is_null())
        co_return stored;
    QCoro::Task<> writing = writeAt(journal.m_vault.store(), key, encoded(record));
    co_await std::move(writing);
    co_return Json();
}

QCoro::Task<Json> VaultWakeJournal::updateNow(VaultWakeJournal journal, std::function<Json(const Json &)> transform)
{
    QCoro::Task<QString> naming = keyOf(journal, ownerPermissionSlot);
    const QString key = co_await std::move(naming);
    QCoro::Task<Json> reading = readAt(journal.m_vault.store(), key);
    // Runs inside the exclusive section, so `transform` must not start a journal operation of this
    // profile. If it throws, or returns a non-object such as null, nothing is written and the old
    // record stays; update therefore cannot clear the slot.
    Json next = transform(co_await std::move(reading));
    QCoro::Task<> writing = writeAt(journal.m_vault.store(), key, encoded(next));
    co_await std::move(writing);
    co_return next;
}

QCoro::Task<bool> VaultWakeJournal::replaceIfNow(VaultWakeJournal journal, QString slot, Json expected, Json next)
{
    QCoro::Task<QString> naming = keyOf(journal, std::move(slot));
    const QString key = co_await std::move(naming);
    QCoro::Task<Json> reading = readAt(journal.m_vault.store(), key);
    const Json current = co_await std::move(reading);
    // Null is compared like a record: an empty slot is digested as [null], which matches an
    // expected null but not an expected {}. On a mismatch the caller learns only false and must
    // read again to see the current record.
    if (wakeDigest(Json::array({current})) != wakeDigest(Json::array({expected})))
        co_return false;
    QCoro::Task<> writing = writeAt(journal.m_vault.store(), key, encoded(next));
    co_await std::move(writing);
    co_return true;
}

} // namespace brevanta
