// The relay conversations of the stateful relay, and the stop and reply of a job: what the
// remote control's screen reads and posts besides the computer's own view and "/api/commands".
#include "local_relay/relay_world.h"

#include "app/common/json_members.h"
#include "local_relay/relay_fields.h"

#include <QUrlQuery>

#include <algorithm>

namespace brevanta::local_relay {

void RelayWorld::routeConversations()
{
    m_relay.route("GET", "/api/conversations/*", [this](const RelayRequest &request) { return conversation(request); });
    // Added after the pattern above, so these two win over it.
    m_relay.route("GET", "/api/conversations/current",
                  [this](const RelayRequest &request) { return currentConversation(request); });
    m_relay.route("GET", "/api/conversations/resolve",
                  [this](const RelayRequest &request) { return resolveConversation(request); });
    m_relay.route("POST", "/api/conversations/*/select",
                  [this](const RelayRequest &request) { return selectConversation(request); });
    m_relay.route("POST", "/api/conversations/*/commands",
                  [this](const RelayRequest &request) { return submitToConversation(request); });
    m_relay.route("POST", "/api/conversations/archive",
                  [this](const RelayRequest &request) { return archiveConversation(request); });
    m_relay.route("GET", "/api/conversations/*/messages",
                  [this](const RelayRequest &request) { return conversationMessages(request); });
    // Both routes share one method and differ in the type the computer receives: a post to "reply"
    // goes out as an "approval" frame.
    m_relay.route("POST", "/api/jobs/*/stop", [this](const RelayRequest &request) { return forwardToJob(request, "stop"); });
    m_relay.route("POST", "/api/jobs/*/reply",
                  [this](const RelayRequest &request) { return forwardToJob(request, "approval"); });
}

// An account without conversations gets one shared empty object, so reading adds no entry to
// m_conversations. It is static because the method returns a reference.
const RelayConversations &RelayWorld::conversations(const QString &account) const
{
    static const RelayConversations none;
    const auto found = m_conversations.constFind(account);
    return found == m_conversations.constEnd() ? none : *found;
}

RelayConversations &RelayWorld::conversationsOf(const QString &device)
{
    // Unlike conversations(), this adds an empty entry for an account that has none. It takes a
    // device and finds the account itself, so do not pass it an account name.
    return m_conversations[accountOf(device)];
}

// A null conversation becomes the 404 here, which lets callers hand over the outcome of current(),
// find() or resolve() untested.
RelayReply RelayWorld::conversationReply(const QString &account, const RelayConversations::Conversation *conversation) const
{
    if (!conversation)
        return refused(404, QStringLiteral("Разговор не найден"));
    // A host with no snapshot yet gives a default value, so the view can still be built. Whether
    // the computer is online is passed apart from that, as a plain yes or no.
    Json view = conversations(account).view(*conversation, m_snapshots.value(conversation->host),
                                     liveBridge(conversation->host) != nullptr);
    view["security_core_required"] = true;
    m_archive.describe(conversation->id, view);
    return RelayReply::json(view);
}

RelayReply RelayWorld::currentConversation(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const QString account = accountOf(device);
    return conversationReply(account, conversations(account).current());
}

RelayReply RelayWorld::conversation(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    // The VS Code chats are asked first, and null means the id is not one of theirs. Only then is
    // it looked up among the account's own conversations.
    if (const Json chat = m_vscode.view(request.captures.at(0), request); !chat.is_null())
        return RelayReply::json(chat);
    const QString account = accountOf(device);
    return conversationReply(account, conversations(account).find(request.captures.at(0)));
}

// Here the caller is the computer itself: its device id becomes the conversation's host. The id
// comes from host, project and thread, so a later post for the same three adds to the same
// history.
RelayReply RelayWorld::archiveConversation(const RelayRequest &request)
{
    const QString host = caller(request);
    if (host.isEmpty())
        return refused(401, notSignedIn);
    const Json body = request.object();
    const QString project = relay_fields::required(body, "project_id", relay_fields::folderText);
    const QString thread = relay_fields::required(body, "thread_id");
    const Json messages = body.value("messages", Json());
    // An empty list passes, since there is no message to object to, and the conversation is still
    // created below.
    if (!messages.is_array() || !std::all_of(messages.begin(), messages.end(), &RelayHistoryArchive::keepable))
        relay_fields::refuse("messages", QStringLiteral("должно быть списком сообщений с «item_id», «role» и «text»"));
    const QString id = RelayConversations::idOf(host, project, thread);
    // The merged history is worked out before anything is stored, because the budget has to weigh
    // the whole of it and not just the messages in this post.
    std::vector<Json> history = m_archive.merged(id, messages);
    // The conversation it names is held too, history or not.
    const qint64 held = RelayHistoryArchive::weight(history) + RelayBudget::held(Json::array({project, thread}));
    // Asked before ensure() and replace(), so a refusal leaves neither a new conversation nor a
    // changed history behind.
    if (!m_history.take(accountOf(host), QStringLiteral("history/") + id, held))
        return RelayBudget::refusal();
    conversationsOf(host).ensure(host, project, thread);
    m_archive.replace(id, std::move(history));
    return RelayReply::json({{"id", id}});
}

RelayReply RelayWorld::conversationMessages(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const QString id = request.captures.at(0);
    // The archive is read by id alone and knows no account, so this check has to come before the
    // page is fetched. VS Code is asked only when the account has no such conversation.
    if (!conversations(accountOf(device)).find(id) && m_vscode.view(id, request).is_null())
        return refused(404, QStringLiteral("Разговор не найден"));
    const Json page = m_archive.page(id, QUrlQuery(request.query));
    // The conversation is known by this point, so a null page is answered as a bad query and not
    // as a missing conversation.
    return page.is_null() ? refused(400, QStringLiteral("Некорректный запрос страницы истории")) : RelayReply::json(page);
}

RelayReply RelayWorld::resolveConversation(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const QString account = accountOf(device);
    const QUrlQuery query(request.query);
    // Full decoding is needed because the default form keeps some escapes. A project folder named
    // "50%" arrives as "50%25" and would not match its stored name otherwise.
    return conversationReply(account, conversations(account).resolve(query.queryItemValue("host_id", QUrl::FullyDecoded),
                                                     query.queryItemValue("project_id", QUrl::FullyDecoded)));
}

RelayReply RelayWorld::selectConversation(const RelayRequest &request)
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const QString id = request.captures.at(0);
    // Looked up before select() so that an unknown id gets 404, while 409 is left for a choice
    // that can no longer be made as asked.
    if (!conversations(accountOf(device)).find(id))
        return refused(404, QStringLiteral("Разговор не найден"));
    const std::optional<qint64> revision = conversationsOf(device).select(id, request.object());
    // This tests whether there is a revision, not its value, so a revision of 0 would still count
    // as success.
    if (!revision)
        return refused(409, QStringLiteral("Выбор разговора изменился. Обновите список."));
    tell(QStringLiteral("Общий выбор: разговор %1").arg(id));
    return RelayReply::json({{"conversation_id", id}, {"selection_revision", *revision}});
}

RelayReply RelayWorld::submitToConversation(const RelayRequest &request)
{
    const QString sender = caller(request);
    if (sender.isEmpty())
        return refused(401, notSignedIn);
    // The frame starts as a copy of the whole body, so the task's own members travel on to the
    // computer. They are checked before anything is looked up.
    Json frame = request.object();
    checkTaskFields(frame);
    const RelayConversations::Conversation *conversation = conversations(accountOf(sender)).find(request.captures.at(0));
    if (!conversation)
        return refused(404, QStringLiteral("Разговор не найден"));
    // A task does not wait for a computer that is offline: it is refused before a job is made or
    // room for one is counted.
    if (!liveBridge(conversation->host))
        return refused(409, computerOffline);
    if (!roomForJob(accountOf(sender)))
        return refused(429, tooManyJobs);
    // The computer checks the task against the conversation's folder and thread, as the control
    // signed them from this conversation's view.
    frame["type"] = "command";
    // These are set after the body was copied in, so whatever the client sent under the same names
    // is overwritten by the caller's device and the stored conversation.
    frame["sender_id"] = sender;
    frame["host_id"] = conversation->host;
    frame["project_id"] = conversation->project;
    frame["conversation_id"] = conversation->id;
    frame["native_thread_id"] = conversation->thread;
    const QString id = startJob(accountOf(sender), conversation->host, std::move(frame));
    return RelayReply::json({{"job_id", id}, {"state", "queued"}});
}

// Passes a stop or an answer on to the computer running the job. It does not change the job's
// state itself, so the reply carries the state on record and not the outcome of the request.
RelayReply RelayWorld::forwardToJob(const RelayRequest &request, const char *type)
{
    const QString sender = caller(request);
    if (sender.isEmpty())
        return refused(401, notSignedIn);
    const QString id = request.captures.at(0);
    const Job *found = findJob(id);
    // A job of another account gets the same 404 as one that does not exist.
    if (!found || found->account != accountOf(sender))
        return refused(404, QStringLiteral("Задача не найдена"));
    if (endedStates.contains(found->state))
        return refused(409, QStringLiteral("Задача уже завершена"));
    RelayBridge *bridge = liveBridge(found->host);
    if (!bridge)
        return refused(409, computerOffline);
    Json frame = request.object();
    // Written over the client's body, so its own type, job_id or sender_id does not reach the
    // computer.
    frame["type"] = type;
    frame["job_id"] = id;
    frame["sender_id"] = sender;
    // Forwarded frames are kept only while the relay is recording; otherwise the list would grow
    // with each stop and reply.
    if (m_relay.recording())
        m_forwarded.push_back(frame);
    // The type is compared through the frame, which compares text. Comparing the `type` pointer
    // with "stop" would compare addresses.
    const QString what = frame.at("type") == "stop" ? QStringLiteral("остановку") : QStringLiteral("ответ на запрос");
    tell(QStringLiteral("Реле передаёт %1 задачи %2 компьютеру %3").arg(what, id, found->host));
    bridge->send(frame);
    return RelayReply::json({{"job_id", id}, {"state", found->state}});
}

} // namespace brevanta::local_relay
