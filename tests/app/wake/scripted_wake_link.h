#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/relay/relay_client.h"
#include "app/resources/resource_link.h"
#include "app/wake/wake_device_actions.h"
#include "tests/support/app/manual_clock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brevanta::test {

// The relay side of a wake requester: a scope the test sets, a manual clock and scripted replies
// by path (a path without one fails as the relay would with 404).
class ScriptedWakeRelay final : public RelayClient
{
public:
    ScriptedWakeRelay()
    {
        scopeNow.signedIn = true;
        scopeNow.trusted = true;
        scopeNow.networkId = QStringLiteral("net1");
        scopeNow.deviceId = QStringLiteral("req");
    }

    QUrl relayBaseUrl() const override { return QUrl(QStringLiteral("https://relay.example/")); }
    QByteArray authorisation() const override { return "Bearer token"; }
    QCoro::Task<JsonObject> call(QString path, std::optional<JsonObject> body = std::nullopt) override
    {
        calls.push_back(path);
        (void)body;
        const auto reply = replies.find(path);
        if (reply == replies.end())
            throw RelayFailure(404, QStringLiteral("Not found"));
        co_return reply->second();
    }
    Clock &clock() const override { return m_clock; }
    const QObject &exchangeOwner() const override { return m_owner; }
    RelayScope scope() const override { return scopeNow; }

    RelayScope scopeNow;
    std::map<QString, std::function<JsonObject()>> replies;
    std::vector<QString> calls;
    mutable ManualClock m_clock{1'700'000'000'000};

private:
    QObject m_owner;
};

// The device actions of a wake requester, answered by the test: each request is recorded and
// answered by `answer` (which may throw), keys come from `keys`, journaled ids from `journaled`.
class ScriptedWakeActions final : public WakeDeviceActions
{
public:
    struct Call
    {
        QString target;
        QString action;
        Json value;
        std::optional<QString> commandId;
    };

    QCoro::Task<Json> request(QString target, QString action, Json value, std::optional<QString> commandId) override
    {
        calls.push_back(Call{target, action, value, commandId});
        if (commandId)
            journaled[*commandId] = target;
        const Call call = calls.back();
        if (hangs && hangs(call)) {
            QCoro::Task<> waiting = clock->sleep(hangFor);
            co_await std::move(waiting);
        }
        co_return answer(call);
    }
    QCoro::Task<bool> hasRequest(QString commandId, QString target) override
    {
        const auto entry = journaled.find(commandId);
        co_return entry != journaled.end() && entry->second == target;
    }
    QCoro::Task<QString> powerPeerKey(QString deviceId) override
    {
        const auto key = keys.find(deviceId);
        if (key == keys.end())
            throw ValidationFailure(QStringLiteral("Устройство не разрешено владельцем сети"));
        co_return QString(key->second); // a copy: co_return moves
    }

    // The calls of `action`, in order.
    std::vector<Call> of(const QString &action) const
    {
        std::vector<Call> found;
        for (const Call &call : calls) {
            if (call.action == action)
                found.push_back(call);
        }
        return found;
    }

    static constexpr std::chrono::hours hangingFor{1};

    std::function<Json(const Call &)> answer = [](const Call &) { return Json::object(); };
    // Requests for which this answers true get their answer only `hangFor` later on `clock`.
    std::function<bool(const Call &)> hangs;
    std::chrono::milliseconds hangFor = hangingFor;
    Clock *clock = nullptr;
    std::map<QString, QString> keys;
    std::map<QString, QString> journaled;
    std::vector<Call> calls;
};

// Wake records in memory, as the vault journal keeps them.
class MemoryWakeJournal final : public PowerJournal
{
public:
    explicit MemoryWakeJournal(std::map<QString, Json> &records) : m_records(records) {}

    QCoro::Task<Json> read(QString slot) const override
    {
        const auto record = m_records.find(slot);
        co_return record == m_records.end() ? Json() : record->second;
    }
    QCoro::Task<Json> claim(QString slot, Json record) const override
    {
        const auto existing = m_records.find(slot);
        if (existing != m_records.end())
            co_return Json(existing->second);
        m_records[slot] = record;
        co_return Json();
    }
    QCoro::Task<> write(QString slot, Json record) const override
    {
        m_records[slot] = std::move(record);
        co_return;
    }
    QCoro::Task<bool> replaceIf(QString slot, Json expected, Json record) const override
    {
        const auto existing = m_records.find(slot);
        if ((existing == m_records.end() ? Json() : existing->second) != expected)
            co_return false;
        m_records[slot] = std::move(record);
        co_return true;
    }

private:
    std::map<QString, Json> &m_records;
};

} // namespace brevanta::test
