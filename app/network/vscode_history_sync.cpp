/*
 * Uploads the chats of this computer to the relay in passes started by tick. A pass refreshes the
 * chat list, posts the catalog if it changed, asks the relay which conversations it wants, and
 * sends each one as begin, batches and finish. Every pass is tied to the scope it started with:
 * after a suspension the code checks that the object still exists and that the scope is the same,
 * and otherwise ends through QuietEnd. Ordinary failures are swallowed too, and a later pass
 * starts over.
 */
#include "app/network/vscode_history_sync.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/control/visible_messages.h"
#include "app/network/archive_batch.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace brevanta {

namespace {

// Counted from the start of a pass: one begun at 10000 ms lets the next begin at 13000, or as soon
// as it ends if it takes longer.
constexpr qint64 historyPassSpacingMs = 3'000;
// A catalog of 250 chats goes out as requests of 100, 100 and 50.
constexpr std::size_t catalogChunk = 100;

// Thrown where a pass stops because its scope moved or the uploader went: nothing is reported.
struct QuietEnd
{
};

void requireProtocol(const JsonObject &reply, const char *failure)
{
    // A missing member reads as null, so no check here can read past the end of the reply.
    if (jsonMemberOrNull(Json(reply), "protocol") != 1)
        throw ValidationFailure(QString::fromUtf8(failure));
}

// A missing member or one that is not an array gives an empty list, so callers can loop over the
// result without checking the reply.
JsonArray listOf(const JsonObject &reply, const char *key)
{
    const auto member = reply.find(key);
    return member != reply.end() && member->second.is_array() ? member->second.get<JsonArray>() : JsonArray();
}

// A blank or non-text name gets a fixed title. The revision is always sent as text: a string as it
// is, another value as its JSON, and a missing or null one as an empty string.
Json catalogItem(const Json &chat)
{
    const Json *name = jsonMember(chat, "name");
    const bool named = name && name->is_string() && !QString::fromStdString(name->get<std::string>()).trimmed().isEmpty();
    const Json *revision = jsonMember(chat, "updated_at");
    std::string nativeRevision;
    if (revision && revision->is_string())
        nativeRevision = revision->get<std::string>();
    else if (revision && !revision->is_null())
        nativeRevision = plainJson(*revision);
    return Json{{"thread_id", chat.value("id", Json())},
                {"project_id", chat.value("project_id", Json())},
                {"title", named ? *name : Json("Чат VS Code")},
                {"archived", jsonMemberTrue(chat, "archived")},
                {"native_revision", nativeRevision}};
}

// The accepted id is placed into request paths by uploadConversation, so only 32 lowercase hex
// digits pass; a slash or a capital letter does not.
bool relayConversationId(const Json &value)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

// One set covers both groups, so an id that is both finished and pending is refused as well. A
// missing item_id reads as null, which makes two messages without ids duplicates of each other.
void requireDistinctItems(const JsonArray &terminal, const JsonArray &pending)
{
    std::set<std::string> seen;
    for (const JsonArray *group : {&terminal, &pending}) {
        for (const Json &message : *group) {
            if (!seen.insert(plainJson(message.value("item_id", Json()))).second)
                throw ValidationFailure(QStringLiteral("Неоднозначные ID исходной истории"));
        }
    }
}

} // namespace

VscodeHistorySync::VscodeHistorySync(Link link, Clock &clock)
    : m_link(std::move(link))
    , m_clock(clock)
{
}

// Does not cancel a request in flight; a running pass stops at its next requireCurrent, and tick
// starts no new one.
void VscodeHistorySync::dispose()
{
    m_disposed = true;
}

// Reads members, so after a suspension the caller must test its QPointer before calling this.
void VscodeHistorySync::requireCurrent(const QString &scope) const
{
    if (m_disposed || m_link.scope() != scope)
        throw QuietEnd{};
}

bool VscodeHistorySync::hasChat(const Json &threadId)
{
    const JsonArray &chats = m_link.chats();
    return std::any_of(chats.begin(), chats.end(), [&](const Json &chat) { return chat.value("id", Json()) == threadId; });
}

QCoro::Task<> VscodeHistorySync::tick()
{
    const std::optional<QString> scope = m_link.scope();
    if (m_disposed || m_running || !scope)
        co_return;
    if (m_nextRunMs && m_clock.wallMs() < *m_nextRunMs)
        co_return;
    m_running = true;
    // Set before the pass runs, so a pass that fails at once is spaced like any other.
    m_nextRunMs = m_clock.wallMs() + historyPassSpacingMs;
    QPointer<VscodeHistorySync> self(this);
    try {
        QCoro::Task<> passing = pass(*scope);
        co_await passing;
    } catch (const QuietEnd &) {
    } catch (const std::exception &) {
        // Retried from the start by a later pass.
    }
    // The object may have been destroyed during the pass, so this comes before any member is
    // touched.
    if (!self)
        co_return;
    m_running = false;
    // Announced after a failed pass too, since part of the catalog or some conversations may
    // already have gone through. A changed scope gets no notice from the old pass.
    if (!m_disposed && m_link.scope() == scope)
        m_link.changed();
}

QCoro::Task<> VscodeHistorySync::pass(QString scope)
{
    QPointer<VscodeHistorySync> self(this);
    m_link.ensureOwner();
    QCoro::Task<> refreshing = m_link.refreshChats();
    co_await refreshing;
    if (!self)
        throw QuietEnd{};
    requireCurrent(scope);
    QCoro::Task<> cataloguing = uploadCatalog(scope);
    // Awaited before the work list is requested, so a catalog that fails ends the pass and no
    // conversation is uploaded.
    co_await cataloguing;

    QCoro::Task<JsonObject> asking = m_link.call(QStringLiteral("/api/vscode-history/work"), std::nullopt);
    const JsonObject work = co_await asking;
    if (!self)
        throw QuietEnd{};
    requireCurrent(scope);
    // An older relay without the work list is not a failure of this computer.
    if (work.find("protocol") == work.end() || work.at("protocol") != 1)
        co_return;
    // A work item listed again is taken up once per pass.
    std::set<std::string> taken;
    // Duplicates are recognised by the whole item, so the same conversation listed with two
    // generations is taken up twice.
    for (const Json &item : listOf(work, "items")) {
        requireCurrent(scope);
        if (!item.is_object() || !relayConversationId(item.value("conversation_id", Json()))
            || !taken.insert(plainJson(item)).second)
            continue;
        try {
            QCoro::Task<> uploading = uploadConversation(scope, item);
            co_await uploading;
        } catch (const QuietEnd &) {
            throw;
        } catch (const std::exception &) {
            // A conversation that cannot be read or sent waits for a later pass; the next one goes on.
        }
        if (!self)
            throw QuietEnd{};
    }
}

QCoro::Task<> VscodeHistorySync::uploadCatalog(QString scope)
{
    JsonArray items;
    for (const Json &chat : m_link.chats())
        items.push_back(catalogItem(chat));
    // The scope is part of the signature, so the same chats are posted again after a move to
    // another scope.
    const QString signature = scope + QLatin1Char('|') + QString::fromStdString(plainJson(items));
    if (signature == m_lastCatalog)
        co_return;
    QPointer<VscodeHistorySync> self(this);
    for (std::size_t offset = 0; offset < items.size(); offset += catalogChunk) {
        const JsonArray chunk(items.begin() + std::ptrdiff_t(offset),
                              items.begin() + std::ptrdiff_t(std::min(offset + catalogChunk, items.size())));
        QCoro::Task<JsonObject> posting = m_link.call(QStringLiteral("/api/vscode-history/catalog"), JsonObject{{"items", chunk}});
        const JsonObject reply = co_await posting;
        if (!self)
            throw QuietEnd{};
        requireCurrent(scope);
        requireProtocol(reply, "Обновите сервер истории");
        for (const Json &known : listOf(reply, "items")) {
            if (!known.is_object())
                continue;
            m_link.linkConversation(known.value("id", Json()), known.value("conversation_id", Json()));
        }
    }
    // Remembered only once every chunk was accepted. If the second of three fails, a later pass
    // sends all three again.
    m_lastCatalog = signature;
}

QCoro::Task<> VscodeHistorySync::uploadConversation(QString scope, Json work)
{
    QPointer<VscodeHistorySync> self(this);
    const QString id = QString::fromStdString(work.at("conversation_id").get<std::string>());
    QCoro::Task<JsonObject> beginning
        = m_link.call(QStringLiteral("/api/vscode-history/%1/begin").arg(id), JsonObject{{"generation", work.value("generation", Json())}});
    // The reply to begin is the base of every batch and finish body, so it must be obtained first
    // and carried unchanged through the upload.
    const JsonObject ticket = co_await beginning;
    if (!self)
        throw QuietEnd{};
    requireCurrent(scope);
    const Json threadId = work.value("thread_id", Json());
    // The relay may still want a chat that is no longer in the list. The exchange is closed as
    // failed with 0 messages, so the begun upload is not left open.
    if (!hasChat(threadId)) {
        QCoro::Task<> finishing = finish(id, ticket, 0, true);
        co_await finishing;
        co_return;
    }

    std::int64_t expected = 0;
    std::exception_ptr failure;
    try {
        if (!threadId.is_string())
            throw ValidationFailure(QStringLiteral("Некорректный ответ сервера"));
        QCoro::Task<Json> reading = m_link.readThread(QString::fromStdString(threadId.get<std::string>()));
        const Json thread = co_await reading;
        if (!self)
            throw QuietEnd{};
        requireCurrent(scope);
        JsonArray terminal = terminalVisibleMessages(thread);
        JsonArray pending = pendingVisibleMessages(thread);
        // Set before the checks that may throw, so a failure report carries the real count: 5
        // finished and 2 pending messages give 7. If reading the thread fails, it stays 0.
        expected = std::int64_t(terminal.size() + pending.size());
        requireDistinctItems(terminal, pending);
        QCoro::Task<> sendingTerminal = sendMessages(scope, id, ticket, std::move(terminal), false);
        co_await sendingTerminal;
        QCoro::Task<> sendingPending = sendMessages(scope, id, ticket, std::move(pending), true);
        co_await sendingPending;
        if (!self)
            throw QuietEnd{};
        requireCurrent(scope);
    } catch (const QuietEnd &) {
        // Needed ahead of the catch-all below, which would otherwise store the quiet end as a
        // failure of the conversation.
        throw;
    } catch (...) {
        // C++ does not allow co_await inside a handler, so the exception is kept and finish is
        // awaited after the try block.
        failure = std::current_exception();
    }
    // The relay hears of a failure before the next conversation, unless the scope moved meanwhile.
    if (failure && !self)
        throw QuietEnd{};
    if (failure && (m_disposed || m_link.scope() != scope))
        std::rethrow_exception(failure);
    QCoro::Task<> finishing = finish(id, ticket, expected, bool(failure));
    co_await finishing;
    // Rethrown after the report, so pass skips to the next conversation.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VscodeHistorySync::sendMessages(QString scope, QString id, JsonObject ticket, JsonArray messages, bool pending)
{
    QPointer<VscodeHistorySync> self(this);
    JsonArray batch;
    std::int64_t offset = 0;
    // The lambda's coroutine works on this frame's variables by reference, so each flush has to be
    // awaited before the function goes on or returns.
    auto flush = [&]() -> QCoro::Task<> {
        if (batch.empty())
            co_return;
        requireCurrent(scope);
        JsonObject body = ticket;
        body["pending"] = pending;
        body["offset"] = offset;
        body["messages"] = batch;
        QCoro::Task<JsonObject> posting = m_link.call(QStringLiteral("/api/vscode-history/%1/batch").arg(id), std::move(body));
        co_await posting;
        if (!self)
            throw QuietEnd{};
        // Advances only after the post succeeded and counts within one group. Five finished
        // messages sent as 3 and 2 have offsets 0 and 3, and the pending group starts again at 0.
        offset += std::int64_t(batch.size());
        batch.clear();
    };
    for (const Json &message : messages) {
        // A message is never cut down: the conversation is reported failed instead.
        if (!archivableMessage(message))
            throw ValidationFailure(QStringLiteral("Сообщение превышает размер архива; укороченная копия не создаётся"));
        // A message that does not fit sends the collected batch first and then opens the next one,
        // so the order is kept.
        if (!joinsBatch(ticket, batch, message)) {
            QCoro::Task<> flushing = flush();
            co_await flushing;
        }
        requireCurrent(scope);
        batch.push_back(message);
    }
    // Sends the last, partly filled batch; for an empty group it posts nothing.
    QCoro::Task<> flushing = flush();
    co_await flushing;
}

QCoro::Task<> VscodeHistorySync::finish(QString id, JsonObject ticket, std::int64_t expected, bool failed)
{
    ticket["expected"] = expected;
    if (failed)
        ticket["failed"] = true;
    // The ticket is this function's own copy, so it can be extended and moved away. No member is
    // used after the await, so no lifetime check is needed here.
    QCoro::Task<JsonObject> posting = m_link.call(QStringLiteral("/api/vscode-history/%1/finish").arg(id), std::move(ticket));
    co_await posting;
}

} // namespace brevanta
