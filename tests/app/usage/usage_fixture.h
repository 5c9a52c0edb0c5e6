/*
 * Gives usage accounting a scripted world to run in and builds the queue files its tests load. The
 * fake link answers from public fields that a test may set at any moment, and passes agent calls
 * to the scripted agent and relay calls to the link in `relay`. The row helpers share one key
 * format, so a row built here can be written to a file and looked up later under the same key.
 */
#pragma once

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/network/network_link.h"
#include "app/usage/usage_link.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/scripted_agent.h"

#include <QFile>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace brevanta::test {

// A link and controller as usage accounting sees them, with the agent in process. Relay calls
// go through `relay` (a link on the relay double) when a test sets one, else they fail.
class FakeUsageLink : public UsageLink
{
public:
    // Keeps references, so the clock and the agent must outlive this link, also after its
    // ownership has passed on.
    FakeUsageLink(ManualClock &clock, ScriptedAgent &agent) : m_clock(clock), m_agent(agent) {}

    UsageLinkState linkState() const override { return state; }
    Clock &clock() const override { return m_clock; }
    bool agentConnected() const override { return connected; }
    std::optional<QString> selectedThreadId() const override { return thread; }
    JsonArray selectedMessages() const override { return messages; }
    QStringList projectFiles() const override { return files; }
    std::optional<QString> effectiveModel() const override { return model; }
    QCoro::Task<JsonObject> agentRequest(QString method, JsonObject params) override
    {
        return m_agent.request(std::move(method), std::move(params));
    }
    QString profileDirectory() const override { return directory; }
    QCoro::Task<JsonObject> relayCall(QString path, std::optional<JsonObject> body) override
    {
        if (!relay)
            return refusedCall();
        return relay->call(std::move(path), std::move(body));
    }
    QMetaObject::Connection subscribeAgent(QObject *context, std::function<void(const Json &)> handler) override
    {
        return m_agent.subscribe(context, std::move(handler));
    }

    UsageLinkState state;
    bool connected = true;
    std::optional<QString> thread;
    JsonArray messages;
    QStringList files;
    std::optional<QString> model;
    // Empty: no profile directory, so nothing is saved.
    QString directory;
    NetworkLink *relay = nullptr;

private:
    // The co_return is never reached, but it makes this a coroutine, so the failure is kept in the
    // task and thrown where that is awaited. Without it the throw would leave relayCall()
    // directly.
    static QCoro::Task<JsonObject> refusedCall() { throw RelayFailure(503, QStringLiteral("Нет связи")); co_return {}; }

    ManualClock &m_clock;
    ScriptedAgent &m_agent;
};

// A row as the queue file holds it: request `number` of `scope`, one part, no counts.
inline Json storedUsageRow(const std::string &scope, int number, const char *status, std::int64_t revision,
                           std::int64_t ack)
{
    const std::string thread = "th-" + std::to_string(number);
    // The id is the hash of the number's decimal digits, so a test can get it again from the
    // number alone. A row is pending while `ack` is below `revision`. The extra braces at `_parts`
    // make an object with one key, such as th-3:t1 for number 3, instead of an array.
    return Json{{"request_id", sha256Hex(QByteArray::number(number)).toStdString()},
                {"revision", revision},
                {"started_at", 1'699'000'000.0},
                {"ended_at", nullptr},
                {"status", status},
                {"operation", "coding"},
                {"_category_version", 2},
                {"ai_account", nullptr},
                {"model", "gpt-a"},
                {"provider", ""},
                {"quality", "missing"},
                {"counts", nullptr},
                {"max_step_input_tokens", 0},
                {"mixed_models", false},
                {"segments", 1},
                {"_scope", scope},
                {"_thread", thread},
                {"_turn", "t1"},
                {"_parts", {{thread + ":t1", {{"thread", thread}, {"turn", "t1"}}}}},
                {"_ack", ack}};
}

// Both fields must be strings; get() throws on another type.
inline std::string storedUsageKey(const Json &row)
{
    return row["_scope"].get<std::string>() + ":" + row["request_id"].get<std::string>();
}

// Writes a queue file of `rows` under their store keys.
inline void storeUsageRows(const QString &path, const std::vector<Json> &rows, const std::string &scope = {})
{
    // Rows with equal keys overwrite each other, so the last one is written.
    Json stored = Json::object();
    for (const Json &row : rows)
        stored[storedUsageKey(row)] = row;
    QFile file(path);
    // An empty `scope` is stored as null. The file is flushed and closed when `file` goes out of
    // scope, so it can be read on return.
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(
            Json{{"schema", 1}, {"scope", scope.empty() ? Json() : Json(scope)}, {"device", "dev-1"}, {"rows", stored}}.dump()));
}

} // namespace brevanta::test
