/*
 * Keeps the known conversations in the order they were made, together with one shared selection
 * and its revision. A computer's snapshot adds a conversation through observe() and ensure();
 * find() and resolve() look it up, select() moves the selection, and view() shapes a snapshot into
 * what a device sees of one conversation. select() stores an id that current() looks up later, so
 * an id without a conversation reads as no selection.
 */
#include "local_relay/relay_conversations.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"

namespace brevanta::local_relay {

void RelayConversations::observe(const QString &host, const Json &snapshot)
{
    const QString project = jsonMemberText(snapshot, "selected_id");
    const QString thread = jsonMemberText(snapshot, "thread_id");
    if (!project.isEmpty() && !thread.isEmpty())
        ensure(host, project, thread);
}

const RelayConversations::Conversation &RelayConversations::ensure(const QString &host, const QString &project, const QString &thread)
{
    for (const Conversation &known : m_conversations) {
        if (known.host == host && known.project == project && known.thread == thread)
            return known;
    }
    // The references and pointers this class returns point into the vector, so adding an entry may
    // leave earlier ones dangling: don't hold them across ensure() or observe().
    m_conversations.push_back({idOf(host, project, thread), host, project, thread});
    return m_conversations.back();
}

// The JSON array keeps the parts apart, so that "a", "bc" and "ab", "c" hash differently.
QString RelayConversations::idOf(const QString &host, const QString &project, const QString &thread)
{
    // Named by what it is, so that a relay started again gives the same thread the same id and a
    // device's kept selection still opens it.
    return sha256Hex(QByteArray::fromStdString(Json::array({host, project, thread}).dump())).left(32);
}

const RelayConversations::Conversation *RelayConversations::find(const QString &id) const
{
    for (const Conversation &conversation : m_conversations) {
        if (conversation.id == id)
            return &conversation;
    }
    return nullptr;
}

const RelayConversations::Conversation *RelayConversations::resolve(const QString &host, const QString &project) const
{
    // Newest means made last: when threads A, B and then A again are observed, B is still the
    // answer.
    for (auto conversation = m_conversations.rbegin(); conversation != m_conversations.rend(); ++conversation) {
        if (conversation->host == host && conversation->project == project)
            return &*conversation;
    }
    return nullptr;
}

const RelayConversations::Conversation *RelayConversations::current() const
{
    return m_current ? find(*m_current) : nullptr;
}

std::optional<qint64> RelayConversations::select(const QString &id, const Json &request)
{
    const QString requestId = jsonMemberText(request, "request_id");
    // Tested before the revision: a client that moved 4 to 5 and resends the same request, still
    // expecting 4, gets 5 instead of a stale answer.
    if (!requestId.isEmpty() && requestId == m_lastRequest && m_current == id)
        return m_revision;
    if (const auto expected = jsonMemberAs<std::int64_t>(request, "expected_revision"); expected && *expected != m_revision)
        return std::nullopt;
    if (m_current != id) {
        m_current = id;
        ++m_revision;
    }
    m_lastRequest = requestId;
    return m_revision;
}

Json RelayConversations::view(const Conversation &conversation, const Json &snapshot, bool online) const
{
    Json view = snapshot.is_object() ? snapshot : Json::object();
    const bool shown = jsonMemberText(view, "selected_id") == conversation.project
                       && jsonMemberText(view, "thread_id") == conversation.thread;
    // Another thread's messages must not appear under this conversation, so they are emptied; the
    // snapshot's remaining keys stay.
    if (!shown) {
        view["messages"] = Json::array();
        view["requests"] = Json::array();
        view["busy"] = false;
    }
    view.erase("type");
    view["conversation_id"] = conversation.id;
    view["host_id"] = conversation.host;
    view["selected_id"] = conversation.project;
    view["thread_id"] = conversation.thread;
    view["online"] = online;
    view["selection_revision"] = m_revision;
    return view;
}

} // namespace brevanta::local_relay
