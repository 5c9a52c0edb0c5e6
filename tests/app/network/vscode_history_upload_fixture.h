/*
 * Lets a test run the history uploader with no network or real clock: relay replies, chats,
 * threads and the scope come from fields the test sets. Each request goes to answer(), which picks
 * a reply by path, and is kept for later checks through sentTo. The callbacks read the fixture's
 * fields when called, so a change made between ticks, or by a hook during one, shows from the next
 * call on.
 */
#pragma once

#include "app/network/vscode_history_sync.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/recorded_relay_calls.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace brevanta::test {

// A VS Code history uploader wired to recorded relay calls and a chat list the test holds.
class VscodeHistoryUpload : public ::testing::Test
{
protected:
    static inline const QString catalogPath = QStringLiteral("/api/vscode-history/catalog");
    static inline const QString workPath = QStringLiteral("/api/vscode-history/work");
    // Must stay above conversationPath, which reads it during its own initialisation.
    static inline const std::string conversation = std::string(32, 'a');
    static inline const QString conversationPath = QStringLiteral("/api/vscode-history/") + QString::fromStdString(conversation);

    static Json chat(const std::string &id, const Json &updatedAt = "2026-01-01")
    {
        // The name is blank on purpose: the catalog must then carry a default title instead of the
        // spaces.
        return Json{{"id", id}, {"project_id", "vscode-" + id}, {"name", "  "}, {"archived", false}, {"updated_at", updatedAt}};
    }

    static Json message(const std::string &itemId, const std::string &text = "x")
    {
        return {{"type", "agentMessage"}, {"id", itemId}, {"text", text}};
    }

    // A thread of `finished` messages in a completed turn and `running` ones in a turn in progress.
    static Json threadOf(int finished, int running)
    {
        Json done = Json::array();
        for (int i = 0; i < finished; ++i)
            done.push_back(message("f" + std::to_string(i)));
        Json pending = Json::array();
        for (int i = 0; i < running; ++i)
            pending.push_back(message("p" + std::to_string(i)));
        // Tests reach the turns by index, so the completed one stays at 0 and the running one at
        // 1, even when either has no items.
        return Json{{"id", "t1"},
                    {"turns", {{{"id", "u1"}, {"status", "completed"}, {"items", done}}, {{"id", "u2"}, {"status", "inProgress"}, {"items", pending}}}}};
    }

    VscodeHistoryUpload()
    {
        relay.answer = [this](const RecordedRelayCalls::Sent &request) { return answer(request); };
    }

    JsonObject answer(const RecordedRelayCalls::Sent &request)
    {
        // The hook runs before a reply is chosen, so it can still change the fields used below, or
        // throw and leave the request unanswered.
        if (onCall)
            onCall(request.path);
        if (request.path == catalogPath)
            return {{"protocol", catalogProtocol}, {"items", {{{"id", "t1"}, {"conversation_id", conversation}}}}};
        if (request.path == workPath)
            return {{"protocol", 1}, {"items", work}};
        if (request.path.endsWith(QStringLiteral("/begin")))
            return {{"upload", "u-1"}, {"expected", "ticket's own"}};
        // The scope disappears while the batch is in flight; the batch itself still gets its
        // normal empty reply.
        if (request.path.endsWith(QStringLiteral("/batch")) && dropScopeOnBatch)
            scope.reset();
        return {};
    }

    void tick()
    {
        // The clock moves after the pass, so the next tick() is already past the 3 s wait between
        // passes.
        runTask(sync.tick());
        clock.advance(std::chrono::seconds(3));
    }

    std::vector<RecordedRelayCalls::Sent> finishes() const { return relay.sentTo(conversationPath + QStringLiteral("/finish")); }

    ManualClock clock;
    RecordedRelayCalls relay;
    std::optional<QString> scope = QStringLiteral("base|net|dev");
    JsonArray chats{chat("t1")};
    Json thread = threadOf(2, 0);
    // Matches the default chat and thread t1, so an untouched fixture uploads one conversation;
    // begin sends back this generation, 3.
    Json work = Json::array({{{"conversation_id", conversation}, {"generation", 3}, {"thread_id", "t1"}}});
    int catalogProtocol = 1;
    bool dropScopeOnBatch = false;
    int changes = 0;
    // Run as a request goes out, as a thread is read and as the owner is checked: each may throw
    // or dispose of the uploader.
    std::function<void(const QString &path)> onCall;
    // onRead and owner are called without a check, so they start as empty lambdas; an empty
    // std::function here would throw. onCall may stay unset because answer() tests it.
    std::function<void()> onRead = [] {};
    std::function<void()> owner = [] {};
    // Declared last because its callbacks use the members above: they exist before it is built and
    // outlive it on destruction.
    VscodeHistorySync sync{{relay.call(), [this] { return scope; }, [this]() -> const JsonArray & { return chats; },
                            [this](const Json &threadId, const Json &conversationId) {
                                for (Json &entry : chats) {
                                    if (entry.value("id", Json()) == threadId)
                                        entry["conversation_id"] = conversationId;
                                }
                            },
                            [this](QString) -> QCoro::Task<Json> {
                                // The requested id is ignored: whichever thread is asked for, the
                                // reply is a copy of `thread`, taken after the hook has run.
                                onRead();
                                co_return Json(thread);
                            },
                            [this] { owner(); },
                            []() -> QCoro::Task<> { co_return; }, [this] { ++changes; }},
                           clock};
};

} // namespace brevanta::test
