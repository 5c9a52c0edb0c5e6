#pragma once

#include "app/common/json.h"
#include "app/host/agent_connection.h"

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace brevanta {
class PendingReply;
}

namespace brevanta::test {

// The agent in process, for controller tests where a child process is not the point. A request
// is answered by what the test scripted for its method (when nothing was: an agent that needs no
// sign-in to account/read, an empty result to the rest), and everything the controller sends is
// recorded.
class ScriptedAgent : public AgentConnection
{
    Q_OBJECT

public:
    // Gives a request's result from its params, or throws the failure the requester sees. The
    // messages it sends through notify() and an exit() it calls come after the reply.
    using Answer = std::function<JsonObject(const Json &params)>;

    ~ScriptedAgent() override;

    // How every later request of `method` is answered.
    void answer(const QString &method, Answer answer);
    // Answers every later request of `method` with `result`, an object.
    void reply(const QString &method, const Json &result);
    // Refuses every later request of `method` with the agent's error `message`.
    void refuse(const QString &method, const QString &message);
    // Leaves every later request of `method` unanswered until expire() or the connection ends.
    void hold(const QString &method);
    // Fails the unanswered requests as the connection's time limit does.
    void expire();
    // Answers the unanswered requests with `result`, an object.
    void answerHeld(const Json &result);

    // Sends a message of the agent: a notification, or with `id` a request of the agent.
    void notify(const QString &method, Json params);
    void ask(const Json &id, const QString &method, Json params);
    // The agent ends with exit status `code`: pending requests fail and the feed says so.
    void exit(int code);

    bool isOpen() const { return m_open; }
    int starts() const { return m_starts; }
    // The params of the requests of `method`, oldest first.
    std::vector<Json> requests(const QString &method) const;
    // The method of every request so far, each once.
    std::set<QString> methods() const;
    // The controller's answers to the agent's requests, oldest first: {"id", "result"} for a
    // response, {"id", "refused": true} for a refusal.
    const std::vector<Json> &answers() const { return m_answers; }

    QCoro::Task<> start(QString executable, QString workingDirectory) override;
    QCoro::Task<JsonObject> request(QString method, JsonObject params = {}) override;
    void respond(const Json &id, JsonObject result) override;
    void unsupported(const Json &id) override;
    void close() override;

private:
    // Runs `step` now, or after the reply while an answer is being worked out.
    void afterReply(std::function<void()> step);
    void settle(PendingReply &reply, const Answer &answer, const Json &params);
    void requireOpen() const;
    void failPending(const QString &text);

    bool m_open = false;
    int m_starts = 0;
    // A method whose answer is empty is held.
    std::map<QString, Answer> m_scripted;
    std::vector<Json> m_requests;
    std::vector<Json> m_answers;
    std::vector<std::shared_ptr<PendingReply>> m_pending;
    std::vector<std::shared_ptr<PendingReply>> m_held;
    // The steps put off until the reply, while an answer is being worked out.
    std::vector<std::function<void()>> *m_deferred = nullptr;
};

} // namespace brevanta::test
