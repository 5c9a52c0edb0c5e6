/*
 * Keeps a byte count for each key of an account beside the account's running total, and turns down
 * a store that would push the total past the limit. Taking and releasing change both maps
 * together, so the total stays the sum of the counted sizes.
 */
#include "local_relay/relay_budget.h"

namespace brevanta::local_relay {

RelayBudget::RelayBudget(qint64 bytesPerAccount)
    : m_limit(bytesPerAccount)
{
}

bool RelayBudget::take(const QString &account, const QString &key, qint64 bytes)
{
    auto &sizes = m_sizes[account];
    const auto counted = sizes.find(key);
    // The key's former size is taken off first: with a limit of 100 and keys at 60 and 30, the
    // first may grow to 70 (90 - 60 + 70 = 100), while 71 is refused and its 60 stays counted.
    const qint64 total = m_totals[account] - (counted == sizes.end() ? 0 : counted->second) + bytes;
    if (total > m_limit)
        return false;
    sizes[key] = bytes;
    m_totals[account] = total;
    return true;
}

void RelayBudget::release(const QString &account, const QString &key)
{
    auto &sizes = m_sizes[account];
    // A key that was not counted, or was released before, changes no total.
    if (const auto counted = sizes.find(key); counted != sizes.end()) {
        m_totals[account] -= counted->second;
        sizes.erase(counted);
    }
}

// Walks the value recursively; numbers, booleans and null cost their node alone.
qint64 RelayBudget::held(const Json &value)
{
    // Each allocation costs its bookkeeping besides what it holds.
    constexpr qint64 allocation = 32;
    qint64 bytes = qint64(sizeof(Json));
    if (value.is_string()) {
        bytes += allocation + qint64(value.get_ref<const std::string &>().size());
    } else if (value.is_array()) {
        bytes += allocation + qint64(sizeof(Json::array_t));
        for (const Json &item : value)
            bytes += held(item);
    } else if (value.is_object()) {
        bytes += allocation + qint64(sizeof(Json::object_t));
        for (const auto &[key, item] : value.items())
            bytes += qint64(sizeof(std::string)) + allocation + qint64(key.size()) + held(item);
    }
    return bytes;
}

RelayReply RelayBudget::refusal()
{
    return RelayReply::json({{"detail", QStringLiteral("Место этого аккаунта на локальном сервере связи исчерпано: "
                                                       "запись не сохранена")}},
                            413);
}

} // namespace brevanta::local_relay
