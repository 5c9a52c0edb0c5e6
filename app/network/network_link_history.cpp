/*
 * Reads VS Code chat history for display and wires up the two archive uploaders. vscodeHistory
 * yields a relay source when the link is signed in, trusted and knows a host, and otherwise a
 * local one read through m_host, unless the link is control-only. Sources remember the
 * historyIdentity string from the start of the lookup and stop being valid once it changes, which
 * keeps one account's messages out of another's view. The uploaders are created on first use and
 * reach the link through callbacks, with scope strings naming whose archive they work on.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/control/visible_messages.h"
#include "app/network/archive_owner.h"
#include "app/network/conversation_archive_sync.h"
#include "app/network/vscode_history_sync.h"
#include "app/relay/relay_path.h"

#include <QDateTime>
#include <QPointer>

#include <memory>
#include <set>

namespace brevanta {

namespace {

constexpr qint64 freshChatsMs = 30'000;
// More catalogue pages than any computer's chats fill.
constexpr std::size_t catalogPageLimit = 1000;

const QString accountChangedText = QStringLiteral("Изменился аккаунт");
const QString sourceChangedText = QStringLiteral("Изменился источник истории");

// Writes an absent value as the word "null", so joined keys keep the same number of fields.
QString optionalText(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("null"));
}

// A query value encoded as a form component: space as "+".
QString queryComponent(const QString &value)
{
    // A real plus is already %2B by the time spaces are replaced, so the two cannot be confused:
    // "a b+c" becomes "a+b%2Bc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value)).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

// A chat's "vscode_id" wins over its "id", even when null.
QString chatThreadId(const Json &chat)
{
    const char *key = jsonMember(chat, "vscode_id") ? "vscode_id" : "id";
    return jsonMemberTextForm(chat, key).value_or(QString());
}

// The relay's conversation status with the archive count and the last load failure folded in.
JsonObject historyStatus(JsonObject reply, const std::optional<QString> &loadFailure)
{
    const auto total = reply.find("history_total");
    if (total != reply.end() && total->second.is_number_integer())
        reply["archive_total"] = total->second;
    if (loadFailure) {
        reply["history_error"] = *loadFailure;
        const auto state = reply.find("history_state");
        // A history that is already "ready" keeps that state and only gains history_error; a
        // missing state, or one such as "loading", becomes "error".
        if (state == reply.end() || state->second != "ready")
            reply["history_state"] = "error";
    }
    return reply;
}

// What the relay form of a VS Code history source holds; its operations are coroutines of their
// own, so that their frames keep it alive and not the source that made them.
struct RelayHistory
{
    QPointer<NetworkLink> link;
    QString identity;
    QString conversationId;
    // The last failure of a whole-history load, shown through the status.
    std::optional<QString> loadFailure;

    bool valid() const
    {
        // The link pointer is tested first because the other checks go through it. The identity is
        // rebuilt on each call, so a change of account, device or trust is noticed without a
        // signal.
        return link && !link->disposed() && link->historyIdentity() == identity && link->signedIn() && link->trusted();
    }
    void requireValid(const QString &failure) const
    {
        if (!valid())
            throw ValidationFailure(failure);
    }
    QString conversationPath() const { return QStringLiteral("/api/conversations/") + conversationId; }
};

QCoro::Task<JsonObject> relayStatus(std::shared_ptr<RelayHistory> history)
{
    history->requireValid(accountChangedText);
    QCoro::Task<JsonObject> asking = history->link->call(history->conversationPath());
    JsonObject reply = co_await asking;
    // Checked again after the wait, because the account may have changed while the request was out
    // and the reply would belong to the former one.
    history->requireValid(accountChangedText);
    co_return historyStatus(std::move(reply), history->loadFailure);
}

QCoro::Task<JsonObject> relayPage(std::shared_ptr<RelayHistory> history, QString path)
{
    // Checked before anything is sent: a page of another conversation is never asked for.
    if (!history->valid() || !path.startsWith(history->conversationPath() + QStringLiteral("/messages?")))
        throw ValidationFailure(sourceChangedText);
    // Appending with "&" is correct only because the check above has made sure that the path
    // already holds "/messages?".
    QCoro::Task<JsonObject> asking = history->link->call(path + QStringLiteral("&include_pending=1"));
    JsonObject reply = co_await asking;
    history->requireValid(accountChangedText);
    co_return reply;
}

QCoro::Task<> relayLoad(std::shared_ptr<RelayHistory> history, bool force)
{
    // Stands outside the try, so a changed account is thrown to the caller and not stored as a
    // load failure.
    history->requireValid(accountChangedText);
    try {
        QCoro::Task<JsonObject> loading = history->link->call(
            QStringLiteral("/api/vscode-history/") + history->conversationId + QStringLiteral("/load"), JsonObject{{"force", force}});
        co_await loading;
        history->loadFailure.reset();
    } catch (const Failure &failure) {
        // The failure is kept and not rethrown: the load finishes normally, and relayStatus shows
        // the text until a later load succeeds and clears it.
        history->loadFailure = QStringLiteral("Не удалось загрузить всю переписку: ") + failure.message();
    }
}

} // namespace

QString NetworkLink::historyIdentity() const
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Gives, for example, base|net1|dev1|true|true. Signing out turns the fourth field to false,
    // so every source made before it fails its comparison.
    return QStringList{m_base.toString(), optionalText(m_networkId), optionalText(m_deviceId), flag(m_signedIn), flag(m_trusted)}.join(
        QLatin1Char('|'));
}

std::optional<QString> NetworkLink::historyScope() const
{
    // Sign-in and trust are conditions here and not fields as in historyIdentity: a scope exists
    // only while both hold.
    if (m_disposed || m_controlOnly || !m_connected || !m_signedIn || !m_trusted || !m_networkId)
        return std::nullopt;
    return m_base.toString() + QLatin1Char('|') + *m_networkId + QLatin1Char('|') + optionalText(m_deviceId);
}

QString NetworkLink::archiveOwnerScope() const
{
    // Leaves out the device id, so a new device id in the same network still counts as the same
    // archive owner.
    return m_base.toString() + QLatin1Char('|') + optionalText(m_networkId);
}

// --- Uploaders -------------------------------------------------------------------------------

ConversationArchiveSync &NetworkLink::conversationArchive()
{
    // Created once and then reused. The callbacks capture a plain this, which fits because the
    // link itself owns the uploader.
    if (!m_conversationArchive) {
        ConversationArchiveSync::Link wiring{
            relayCall(),
            [this](QString threadId) { return readArchivedThread(std::move(threadId)); },
            [this] { notifyListeners(); },
            [this](const QString &scope, const QString &projectId, const QString &threadId) {
                return archiveCurrent(scope, projectId, threadId);
            },
        };
        m_conversationArchive = std::make_unique<ConversationArchiveSync>(std::move(wiring), m_clock);
    }
    return *m_conversationArchive;
}

VscodeHistorySync &NetworkLink::vscodeArchive()
{
    if (!m_vscodeArchive) {
        VscodeHistorySync::Link wiring{
            relayCall(),
            [this] { return historyScope(); },
            [this]() -> const JsonArray & { return m_host->vscodeChats(); },
            [this](const Json &threadId, const Json &conversationId) {
                m_host->linkVscodeConversation(threadId, conversationId);
            },
            [this](QString threadId) { return m_host->readVscodeThread(std::move(threadId)); },
            [this] {
                // The test has to come first: without a network archiveOwnerScope would still
                // return a string, ending in "null", and that would be passed on as the owner.
                if (!historyScope())
                    throw ValidationFailure(QStringLiteral("Нет привязки истории"));
                ensureArchiveOwner(profileDirectory(), archiveOwnerScope());
            },
            [this] { return refreshStaleVscodeChats(); },
            [this] { notifyListeners(); },
        };
        m_vscodeArchive = std::make_unique<VscodeHistorySync>(std::move(wiring), m_clock);
    }
    return *m_vscodeArchive;
}

QCoro::Task<> NetworkLink::tickConversationArchive()
{
    // An unsuitable moment is no error for a periodic tick, so it returns quietly, as it does when
    // the host has no conversation to archive.
    if (m_controlOnly || !m_connected || !m_networkId)
        co_return;
    std::optional<ConversationArchiveSync::Conversation> conversation = m_host->archivableConversation();
    if (!conversation)
        co_return;
    // Must come from the same function that archiveCurrent compares against; a scope of another
    // form would never match there.
    conversation->scope = archiveOwnerScope();
    QCoro::Task<> ticking = conversationArchive().tick(std::move(*conversation));
    co_await ticking;
}

QCoro::Task<Json> NetworkLink::readArchivedThread(QString threadId)
{
    // Unlike the tick, this throws, because the caller expects a thread and an empty result could
    // pass for one.
    if (!m_networkId || !m_signedIn || !m_trusted)
        throw ValidationFailure(QStringLiteral("Сеть ещё не подтверждена"));
    // Done before the read, so an exception here stops the pass before the agent is asked for the
    // thread.
    ensureArchiveOwner(profileDirectory(), archiveOwnerScope());
    QCoro::Task<JsonObject> reading = m_host->readAgentThread(threadId);
    const Json reply(co_await reading);
    JsonField<JsonObject> thread = jsonField<JsonObject>(reply, "thread");
    // A reply without its thread is no empty conversation: the pass fails and records nothing.
    if (!thread.present())
        throw RpcFailure(QStringLiteral("Codex не вернул разговор"));
    co_return Json(std::move(thread.value));
}

bool NetworkLink::archiveCurrent(const QString &scope, const QString &projectId, const QString &threadId) const
{
    // The scope is rebuilt and compared, so work begun under another base or network stops being
    // current even if the same conversation is still on screen.
    return !m_disposed && !m_controlOnly && scope == archiveOwnerScope() && m_host->showsConversation(projectId, threadId);
}

QCoro::Task<> NetworkLink::refreshStaleVscodeChats()
{
    if (const std::optional<QString> checkedAt = m_host->vscodeCheckedAt()) {
        const QDateTime checked = QDateTime::fromString(*checkedAt, Qt::ISODateWithMs);
        // A time ahead of the clock counts as fresh too.
        if (checked.isValid() && (m_clock.wallMs() - checked.toMSecsSinceEpoch()) / 1000 < freshChatsMs / 1000)
            co_return;
    }
    QCoro::Task<> refreshing = m_host->refreshVscodeChats();
    co_await refreshing;
}

// --- Reading VS Code history -----------------------------------------------------------------

QCoro::Task<JsonArray> NetworkLink::vscodeCatalog(QString hostId)
{
    // Taken before the first request and compared after every page, so one catalogue never mixes
    // entries from two accounts.
    const QString identity = historyIdentity();
    QPointer<NetworkLink> self(this);
    JsonArray entries;
    std::set<std::string> seenEntries;
    std::set<QString> seenCursors;
    std::optional<QString> cursor;
    bool added = false;
    do {
        QString path = QStringLiteral("/api/vscode-history/catalog?host_id=") + queryComponent(hostId);
        if (cursor)
            path += QStringLiteral("&cursor=") + queryComponent(*cursor);
        QCoro::Task<JsonObject> asking = call(path);
        const Json page(co_await asking);
        if (!self || m_disposed || historyIdentity() != identity)
            throw ValidationFailure(accountChangedText);
        // A reply without "protocol" reads as null, which is not 1, and is refused like one with a
        // different number.
        if (page.value("protocol", Json()) != 1)
            throw ValidationFailure(QStringLiteral("Обновите сервер полной истории"));
        added = false;
        if (const Json *items = jsonMember(page, "items"); items && items->is_array()) {
            for (const Json &item : *items) {
                // Entries are compared by their whole serialised text. An item repeated on
                // overlapping pages is kept once, while two records of one chat that differ in a
                // field both stay.
                if (item.is_object() && seenEntries.insert(item.dump()).second) {
                    entries.push_back(item);
                    added = true;
                }
            }
        }
        const JsonField<QString> next = jsonField<QString>(page, "next_cursor");
        cursor = next.present() ? std::optional<QString>(next.value) : std::nullopt;
        // A cursor that was already followed would lead round in a circle, so it ends the read
        // with an error and not with a partial list.
        if (cursor && !seenCursors.insert(*cursor).second)
            throw ValidationFailure(QStringLiteral("Повтор страницы каталога"));
        // Counts distinct cursors: the 1001st throws before its page is requested.
        if (seenCursors.size() > catalogPageLimit)
            throw ValidationFailure(QStringLiteral("Каталог чатов слишком длинный"));
        // A relay that keeps giving cursors for pages that add nothing would page for ever.
    } while (cursor && added);
    co_return entries;
}

QCoro::Task<VscodeHistorySource> NetworkLink::vscodeHistory(Json chat, std::optional<QString> host)
{
    const QString chatId = chatThreadId(chat);
    const QString identity = historyIdentity();
    // An explicitly named host wins; otherwise the chat is looked up under this device's own id.
    const std::optional<QString> hostId = host ? host : m_deviceId;
    if (m_signedIn && m_trusted && hostId) {
        QCoro::Task<VscodeHistorySource> resolving = relayHistory(chatId, *hostId, identity);
        co_return co_await resolving;
    }
    // A control-only link has no local fallback. Other links reach the local read when they are
    // signed out, untrusted or without a host id.
    if (m_controlOnly)
        throw ValidationFailure(QStringLiteral("Войдите в свою сеть и подтвердите устройство"));
    QCoro::Task<VscodeHistorySource> reading = localHistory(chatId, identity);
    co_return co_await reading;
}

QCoro::Task<VscodeHistorySource> NetworkLink::relayHistory(QString chatId, QString host, QString identity)
{
    QPointer<NetworkLink> self(this);
    QCoro::Task<JsonObject> resolving = call(QStringLiteral("/api/vscode-history/resolve?host_id=") + queryComponent(host)
                                             + QStringLiteral("&thread_id=") + queryComponent(chatId));
    const Json resolved(co_await resolving);
    // The reply has to name the same thread and host that were asked for, so an answer about
    // another chat is not taken for this one.
    const QString conversationId = jsonField<QString>(resolved, "conversation_id").value;
    // The conversation id goes into relay paths: one of another shape is refused like a moved source.
    if (!self || m_disposed || historyIdentity() != identity || jsonField<QString>(resolved, "thread_id").value != chatId
        || jsonField<QString>(resolved, "host_id").value != host || !validRelayId(conversationId))
        throw ValidationFailure(sourceChangedText);

    // One state object is shared by all the callbacks below, which is how a failure recorded by
    // load appears in the next status.
    auto history = std::make_shared<RelayHistory>();
    history->link = this;
    history->identity = identity;
    history->conversationId = conversationId;
    VscodeHistorySource source;
    // The identity is part of the id, so the same conversation opened under another account or
    // trust state gets a different source id.
    source.id = QStringList{identity, host, conversationId}.join(QLatin1Char('|'));
    source.valid = [history] { return history->valid(); };
    source.status = [history] { return relayStatus(history); };
    source.page = [history](QString path) { return relayPage(history, std::move(path)); };
    source.load = [history](bool force) { return relayLoad(history, force); };
    source.link = this;
    co_return source;
}

QCoro::Task<VscodeHistorySource> NetworkLink::localHistory(QString chatId, QString identity)
{
    QPointer<NetworkLink> self(this);
    QCoro::Task<Json> reading = m_host->readVscodeThread(chatId);
    const Json thread = co_await reading;
    if (!self || historyIdentity() != identity)
        throw ValidationFailure(accountChangedText);
    JsonArray messages = terminalVisibleMessages(thread);
    // Taken by value because each message is marked and then moved. Pending messages follow the
    // finished ones, and the flag keeps them distinguishable in the joined list.
    for (Json pending : pendingVisibleMessages(thread)) {
        pending["pending"] = true;
        messages.push_back(std::move(pending));
    }
    // Asks for no sign-in or trust, since a local source also serves a signed-out link. Both flags
    // are still part of the identity, so signing in later makes this source invalid.
    const auto valid = [self, identity] { return self && !self->m_disposed && self->historyIdentity() == identity; };
    co_return VscodeHistorySource::local(chatId, std::move(messages), valid, this);
}

} // namespace brevanta
