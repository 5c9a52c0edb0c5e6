/*
 * Copies a thread's finished visible messages to the relay in batches. A tick that passes the
 * checks starts a pass, which reads the thread, fills a batch until the next message no longer
 * fits, and posts it. The key of the mirrored state is recorded after the final batch, so a broken
 * pass is repeated from the first message. After every wait the code checks that the object still
 * exists before it touches a member.
 */
#include "app/network/conversation_archive_sync.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/control/visible_messages.h"
#include "app/network/archive_batch.h"

#include <QPointer>

namespace brevanta {

namespace {

constexpr qint64 passSpacingMs = 15'000;

QString archivedKey(const ConversationArchiveSync::Conversation &conversation)
{
    // Scope `s`, thread `t` and signature `u9|12` give `s|t|u9|12`. Title, model and effort are
    // not in the key, so a change in them alone starts no pass.
    return conversation.scope + QLatin1Char('|') + conversation.threadId + QLatin1Char('|') + conversation.signature;
}

} // namespace

ConversationArchiveSync::ConversationArchiveSync(Link link, Clock &clock)
    : m_link(std::move(link))
    , m_clock(clock)
{
}

void ConversationArchiveSync::dispose()
{
    m_disposed = true;
}

bool ConversationArchiveSync::stopped(const Conversation &conversation) const
{
    return m_disposed || !m_link.current(conversation.scope, conversation.projectId, conversation.threadId);
}

QCoro::Task<> ConversationArchiveSync::tick(Conversation conversation)
{
    if (m_disposed || m_running || m_lastArchivedKey == archivedKey(conversation))
        co_return;
    if (m_nextStartMs && m_clock.wallMs() < *m_nextStartMs)
        co_return;
    m_running = true;
    QPointer<ConversationArchiveSync> self(this);
    QCoro::Task<> passing = pass(std::move(conversation));
    co_await passing;
    // pass() lets no std::exception out, so the flag is cleared after a failed pass too.
    if (self)
        m_running = false;
}

QCoro::Task<> ConversationArchiveSync::pass(Conversation conversation)
{
    // Counted from the start of the pass and set before any wait, so a failed pass is spaced as
    // well: one begun at 100,000 ms allows the next from 115,000 ms.
    m_nextStartMs = m_clock.wallMs() + passSpacingMs;
    QPointer<ConversationArchiveSync> self(this);
    bool failed = false;
    try {
        // upload() and flush() take the conversation by reference; it lives in this coroutine's
        // own parameter until they finish.
        QCoro::Task<> uploading = upload(conversation);
        co_await uploading;
    } catch (const std::exception &) {
        failed = true;
    }
    // A failure is not shown: it only lets the screens look again, and the next tick retries.
    if (self && failed && !m_disposed)
        m_link.changed();
}

QCoro::Task<> ConversationArchiveSync::upload(const Conversation &conversation)
{
    QPointer<ConversationArchiveSync> self(this);
    QCoro::Task<Json> reading = m_link.readThread(conversation.threadId);
    const Json thread = co_await reading;
    if (!self || stopped(conversation))
        co_return;

    const JsonObject base{{"project_id", conversation.projectId},
                          {"thread_id", conversation.threadId},
                          {"title", conversation.title.isEmpty() ? QStringLiteral("Разговор") : conversation.title},
                          {"model", conversation.model},
                          {"effort", conversation.effort}};
    JsonArray batch;
    for (const Json &message : terminalVisibleMessages(thread)) {
        // A message too large for the archive is left out; the rest still goes.
        if (!archivableMessage(message))
            continue;
        // If messages 1 to 3 fill the batch, they are sent when 4 comes up, and 4 then opens the
        // next batch.
        if (!joinsBatch(base, batch, message)) {
            QCoro::Task<> flushing = flush(conversation, base, batch);
            co_await flushing;
            if (!self)
                co_return;
        }
        // flush() returns with the batch still full when the conversation moved, so the pass must
        // end here before another message is added to it.
        if (stopped(conversation))
            co_return;
        batch.push_back(message);
    }
    // With nothing left this sends no request, and the key is still recorded below, so a thread
    // without messages is not read again until its signature changes.
    QCoro::Task<> flushing = flush(conversation, base, batch);
    co_await flushing;
    // A selection that moved while the last batch was on its way leaves the key unrecorded too.
    if (!self || stopped(conversation))
        co_return;
    m_lastArchivedKey = archivedKey(conversation);
    m_link.changed();
}

QCoro::Task<> ConversationArchiveSync::flush(const Conversation &conversation, const JsonObject &base, JsonArray &batch)
{
    if (batch.empty() || stopped(conversation))
        co_return;
    QPointer<ConversationArchiveSync> self(this);
    JsonObject body = base;
    // Copied, not moved: the batch is emptied only after the reply has been accepted.
    body["messages"] = batch;
    QCoro::Task<JsonObject> posting = m_link.call(QStringLiteral("/api/conversations/archive"), std::move(body));
    const JsonObject reply = co_await posting;
    if (!self || stopped(conversation))
        co_return;
    // A reply without a text `id` counts as a failure: the throw ends the pass with the key
    // unrecorded, and a later tick sends everything again.
    if (!jsonMemberAs<std::string>(Json(reply), "id"))
        throw ValidationFailure(QStringLiteral("Некорректный ответ сервера"));
    batch.clear();
}

} // namespace brevanta
