#pragma once

#include "app/common/json.h"
#include "local_relay/relay_exchange.h"

#include <QString>

#include <map>

namespace brevanta::local_relay {

// What each account may keep in the relay's memory: the size of every record it keeps, by key,
// and a limit on their sum, so that a relay left running for days holds a bounded amount.
class RelayBudget
{
public:
    explicit RelayBudget(qint64 bytesPerAccount);

    // Counts `bytes` for `key` of `account` in place of what that key counted before; false, and
    // nothing counted, when the account would pass its limit.
    bool take(const QString &account, const QString &key, qint64 bytes);
    void release(const QString &account, const QString &key);
    // The answer to a store that take() turned down: nothing of it was kept.
    static RelayReply refusal();
    // About the bytes of memory `value` holds once kept, which its JSON text can understate many
    // times over (an empty list is two characters of text and a node and an allocation in memory).
    static qint64 held(const Json &value);

private:
    qint64 m_limit;
    // Account to key to its size, and account to the sum of its sizes.
    std::map<QString, std::map<QString, qint64>> m_sizes;
    std::map<QString, qint64> m_totals;
};

} // namespace brevanta::local_relay
