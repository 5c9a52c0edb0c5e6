#pragma once

#include "app/common/json.h"
#include "local_relay/relay_budget.h"
#include "local_relay/relay_exchange.h"

#include <QString>

#include <functional>

namespace brevanta::local_relay {

// What the screens show of a relay's refusal is its detail alone, so the texts are a person's words.
inline const QString relayNotSignedIn = QStringLiteral("Вход не выполнен или устарел. Войдите снова.");
inline RelayReply relayRefusal(int status, const QString &detail)
{
    return RelayReply::json({{"detail", detail}}, status);
}

// What the route groups of the stateful relay ask of its sign-ins.
struct RelayAccess
{
    // The device a request's bearer token signed in, or empty.
    std::function<QString(const RelayRequest &)> caller;
    // The account a device belongs to.
    std::function<QString(const QString &device)> accountOf;
    // What each account may keep: its records, and the content of its files.
    RelayBudget *records = nullptr;
    RelayBudget *files = nullptr;
    // The conversation histories it keeps, archived or uploaded.
    RelayBudget *history = nullptr;
    // What its computers' VS Code chat catalogues say of their chats.
    RelayBudget *catalogues = nullptr;

    // Whether `account` may keep `bytes` under `key` of its records, counted when so; always
    // without a budget.
    bool keepsRecord(const QString &account, const QString &key, qint64 bytes) const
    {
        return !records || records->take(account, key, bytes);
    }
    // The same for the content of its files.
    bool keepsFile(const QString &account, const QString &key, qint64 bytes) const
    {
        return !files || files->take(account, key, bytes);
    }
    // The same for its conversation histories.
    bool keepsHistory(const QString &account, const QString &key, qint64 bytes) const
    {
        return !history || history->take(account, key, bytes);
    }
    // The same for its computers' chat catalogues.
    bool keepsCatalogue(const QString &account, const QString &key, qint64 bytes) const
    {
        return !catalogues || catalogues->take(account, key, bytes);
    }
    // Lets go of what `key` of `account` counted in any of them.
    void release(const QString &account, const QString &key) const
    {
        for (RelayBudget *budget : {records, files, history, catalogues}) {
            if (budget)
                budget->release(account, key);
        }
    }
};

} // namespace brevanta::local_relay
