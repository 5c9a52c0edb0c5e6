/*
 * Stands in for the agent by giving each request a PendingReply and settling it from a table of
 * answers keyed by method. request() records the call, then takes the default result, holds the
 * reply or lets settle() run the scripted answer, and awaits the outcome. Messages from the agent
 * leave through the event signal, put off while an answer runs. Requests and the controller's own
 * answers need an open connection, and ending it fails what is still pending.
 */
#include "tests/support/app/scripted_agent.h"

#include "app/common/failures.h"
#include "app/host/pending_reply.h"

#include <QPointer>

#include <utility>

namespace brevanta::test {

namespace {

// An unscripted agent needs no sign-in, and answers anything else with an empty result.
JsonObject unscriptedResult(const QString &method)
{
    if (method == QLatin1String("account/read"))
        return JsonObject{{"account", nullptr}, {"requiresOpenaiAuth", false}};
    return {};
}

} // namespace

ScriptedAgent::~ScriptedAgent()
{
    close();
}

void ScriptedAgent::answer(const QString &method, Answer answer)
{
    m_scripted[method] = std::move(answer);
}

void ScriptedAgent::reply(const QString &method, const Json &result)
{
    // The object is copied into the answer, so the caller's Json may go away. A result that is not
    // an object throws here, while the test is being scripted.
    answer(method, [result = result.get_ref<const JsonObject &>()](const Json &) { return result; });
}

void ScriptedAgent::refuse(const QString &method, const QString &message)
{
    answer(method, [message](const Json &) -> JsonObject { throw RpcFailure(message); });
}

void ScriptedAgent::hold(const QString &method)
{
    // The entry exists but holds an empty function. request() tells this apart from a method with
    // no entry, which gets the default result.
    m_scripted[method] = nullptr;
}

void ScriptedAgent::expire()
{
    // The list is emptied before any reply is failed, so a request held in the meantime lands in a
    // new list and is left alone.
    for (const auto &reply : std::exchange(m_held, {}))
        reply->fail(std::make_exception_ptr(TimeoutFailure(QStringLiteral("Codex не ответил на запрос вовремя"))));
}

void ScriptedAgent::answerHeld(const Json &result)
{
    for (const auto &reply : std::exchange(m_held, {}))
        reply->succeed(result.get_ref<const JsonObject &>());
}

void ScriptedAgent::notify(const QString &method, Json params)
{
    afterReply([this, message = Json{{"method", method.toStdString()}, {"params", std::move(params)}}] { emit event(message); });
}

void ScriptedAgent::ask(const Json &id, const QString &method, Json params)
{
    afterReply([this, message = Json{{"id", id}, {"method", method.toStdString()}, {"params", std::move(params)}}] {
        emit event(message);
    });
}

void ScriptedAgent::exit(int code)
{
    afterReply([this, code] {
        // Tested when the step runs, not when exit() is called, so a connection closed in between
        // sends no second ending.
        if (!m_open)
            return;
        // Closed first, so whatever reacts to the failures or to the event already finds the
        // connection shut.
        m_open = false;
        failPending(QStringLiteral("Связь с Codex закрылась (%1)").arg(code));
        emit event(Json{{"method", "bridge/disconnected"}, {"params", {{"code", code}}}});
    });
}

std::set<QString> ScriptedAgent::methods() const
{
    std::set<QString> asked;
    for (const Json &request : m_requests)
        asked.insert(request.at("method").get<QString>());
    return asked;
}

std::vector<Json> ScriptedAgent::requests(const QString &method) const
{
    std::vector<Json> matching;
    for (const Json &request : m_requests) {
        if (request.at("method") == method.toStdString())
            matching.push_back(request.at("params"));
    }
    return matching;
}

QCoro::Task<> ScriptedAgent::start(QString, QString)
{
    if (m_open)
        throw ValidationFailure(QStringLiteral("Соединение уже открыто"));
    m_open = true;
    ++m_starts;
    co_return;
}

QCoro::Task<JsonObject> ScriptedAgent::request(QString method, JsonObject params)
{
    requireOpen();
    // Recorded before the answer is worked out, so an answer can already find its own request in
    // requests().
    const Json sent(std::move(params));
    m_requests.push_back(Json{{"method", method.toStdString()}, {"params", sent}});
    auto reply = std::make_shared<PendingReply>();
    m_pending.push_back(reply);
    const auto scripted = m_scripted.find(method);
    if (scripted == m_scripted.end())
        reply->succeed(unscriptedResult(method));
    else if (!scripted->second)
        m_held.push_back(reply);
    else
        settle(*reply, scripted->second, sent);

    // The agent may be destroyed while this coroutine is suspended. The local shared_ptr keeps the
    // reply alive for take(), and the null check keeps the erase away from a member that is gone.
    QPointer<ScriptedAgent> self(this);
    co_await *reply;
    if (self)
        std::erase(self->m_pending, reply);
    co_return reply->take();
}

void ScriptedAgent::respond(const Json &id, JsonObject result)
{
    requireOpen();
    m_answers.push_back(Json{{"id", id}, {"result", std::move(result)}});
}

void ScriptedAgent::unsupported(const Json &id)
{
    requireOpen();
    m_answers.push_back(Json{{"id", id}, {"refused", true}});
}

void ScriptedAgent::close()
{
    // Also run by the destructor. A repeated close finds both lists empty and fails nothing more.
    m_open = false;
    failPending(QStringLiteral("Соединение закрыто"));
}

void ScriptedAgent::afterReply(std::function<void()> step)
{
    if (m_deferred)
        m_deferred->push_back(std::move(step));
    else
        step();
}

void ScriptedAgent::settle(PendingReply &reply, const Answer &answer, const Json &params)
{
    // Collects what the answer sends, to be run in order once the reply is settled, whether the
    // answer returned or threw.
    std::vector<std::function<void()>> deferred;
    m_deferred = &deferred;
    try {
        reply.succeed(answer(params));
    } catch (...) {
        reply.fail(std::current_exception());
    }
    // Reached on both paths because the catch takes every exception. The pointer must not outlive
    // the local vector, and the steps below now send at once.
    m_deferred = nullptr;
    // The requester resumes from the event loop ahead of what these send.
    for (const auto &step : deferred)
        step();
}

void ScriptedAgent::requireOpen() const
{
    if (!m_open)
        throw RpcFailure(QStringLiteral("Codex не подключён"));
}

void ScriptedAgent::failPending(const QString &text)
{
    // Held replies are in m_pending as well, so this list is only dropped and each reply is failed
    // once, below.
    m_held.clear();
    for (const auto &reply : std::exchange(m_pending, {}))
        reply->fail(std::make_exception_ptr(RpcFailure(text)));
}

} // namespace brevanta::test
