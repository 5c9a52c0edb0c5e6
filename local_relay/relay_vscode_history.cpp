/*
 * Moves each mirrored chat through a cycle of states and hands its finished history to the
 * archive. catalogue() adds or refreshes chats, load() queues one and raises its generation,
 * work() lists it for its computer, and begin(), batch() and finish() carry the upload. The
 * generation ties a begin to the load that asked for it, and the upload id ties batches and the
 * finish to the latest begin. Messages wait in the chat until finish(), charged under a key that
 * dropUpload() releases. Chats are added but not removed, so the indexes in m_chatPlaces stay
 * valid.
 */
#include "local_relay/relay_vscode_history.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "local_relay/relay_fields.h"

#include <QUrlQuery>

#include <algorithm>
#include <map>

namespace brevanta::local_relay {

namespace {

constexpr int catalogueProtocol = 1;
constexpr std::size_t cataloguePage = 100;

const QString chatNotFound = QStringLiteral("Чат не найден");
const QString uploadOutdated = QStringLiteral("Загрузка истории устарела");

// A computer's chat, as the index of the chats knows it.
QString chatKey(const QString &host, const QString &thread)
{
    // The line feed keeps the two parts apart: without a separator, "a" with "bc" and "ab" with
    // "c" would share one key.
    return host + u'\n' + thread;
}

QString catalogueQuery(const RelayRequest &request, const char *key)
{
    // Full decoding turns percent escapes back into characters, so the value compares equal to an
    // id that a computer posted as JSON. A key the query lacks gives an empty string.
    return QUrlQuery(request.query).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

} // namespace

RelayVscodeHistory::RelayVscodeHistory(RelayDouble &relay, RelayAccess access, RelayHistoryArchive &archive,
                                       std::function<bool(const QString &host)> online)
    : m_access(std::move(access))
    , m_archive(archive)
    , m_online(std::move(online))
{
    relay.route("POST", "/api/vscode-history/catalog", [this](const RelayRequest &request) { return catalogue(request); });
    relay.route("GET", "/api/vscode-history/catalog", [this](const RelayRequest &request) { return catalogPage(request); });
    relay.route("GET", "/api/vscode-history/resolve", [this](const RelayRequest &request) { return resolve(request); });
    relay.route("GET", "/api/vscode-history/work", [this](const RelayRequest &request) { return work(request); });
    relay.route("POST", "/api/vscode-history/*/load", [this](const RelayRequest &request) { return load(request); });
    relay.route("POST", "/api/vscode-history/*/begin", [this](const RelayRequest &request) { return begin(request); });
    relay.route("POST", "/api/vscode-history/*/batch", [this](const RelayRequest &request) { return batch(request); });
    relay.route("POST", "/api/vscode-history/*/finish", [this](const RelayRequest &request) { return finish(request); });
}

bool RelayVscodeHistory::readable(const RelayRequest &request, const QString &host) const
{
    const QString caller = m_access.caller(request);
    // The empty caller is ruled out first, because an account lookup may have a default:
    // RelayWorld::accountOf() answers `firstAccount` for a device it has no entry for.
    return !caller.isEmpty() && m_access.accountOf(caller) == m_access.accountOf(host);
}

RelayVscodeHistory::Chat *RelayVscodeHistory::chatOf(const RelayRequest &request, RelayReply &refusal, bool anyDevice)
{
    const QString caller = m_access.caller(request);
    if (caller.isEmpty()) {
        refusal = relayRefusal(401, relayNotSignedIn);
        return nullptr;
    }
    const QString id = request.captures.at(0);
    // Without `anyDevice` the chat's own computer alone matches, and a chat the caller may not
    // have gives the same 404 as an unknown id. The pointer returned goes into m_chats, so it
    // holds until catalogue() next adds a chat.
    const auto found = std::find_if(m_chats.begin(), m_chats.end(), [&](const Chat &chat) {
        return chat.conversation == id && (anyDevice ? readable(request, chat.host) : chat.host == caller);
    });
    if (found == m_chats.end()) {
        refusal = relayRefusal(404, chatNotFound);
        return nullptr;
    }
    return &*found;
}

RelayVscodeHistory::Chat *RelayVscodeHistory::uploadingChat(const RelayRequest &request, RelayReply &refusal)
{
    Chat *chat = chatOf(request, refusal);
    // An idle chat has an empty upload id, so emptiness is tested first. Otherwise a request that
    // names no upload could match a chat that has none.
    if (chat && (chat->upload.isEmpty() || jsonMemberText(request.object(), "upload_id") != chat->upload)) {
        refusal = relayRefusal(409, uploadOutdated);
        return nullptr;
    }
    return chat;
}

Json RelayVscodeHistory::view(const QString &id, const RelayRequest &request) const
{
    const auto found = std::find_if(m_chats.begin(), m_chats.end(), [&](const Chat &chat) { return chat.conversation == id; });
    if (found == m_chats.end() || !readable(request, found->host))
        return Json();
    Json view{{"conversation_id", id},
              {"host_id", found->host},
              {"thread_id", found->thread},
              {"title", found->entry.value("title", Json())},
              {"vscode_history", 1},
              {"history_state", found->state},
              {"history_mutable", true},
              {"cached_history", true},
              {"messages", Json::array()},
              {"busy", false},
              {"online", m_online(found->host)},
              {"security_core_required", true}};
    m_archive.describe(id, view);
    if (found->state == u"error")
        view["history_error"] = "Компьютер не передал переписку. Повторите загрузку.";
    return view;
}

RelayReply RelayVscodeHistory::catalogue(const RelayRequest &request)
{
    const QString host = m_access.caller(request);
    if (host.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    const Json items = request.object().value("items", Json());
    // Every item is checked before any is kept, so that a refused catalogue changes nothing.
    if (!items.is_array() || !std::all_of(items.begin(), items.end(), [](const Json &item) { return item.is_object(); }))
        relay_fields::refuse("items", QStringLiteral("должно быть списком чатов"));
    for (const Json &item : items)
        relay_fields::required(item, "thread_id");
    // The weight handed over is the computer's total after this update, not the increase, under
    // one key per computer. Room is asked for before the first chat changes, so a refusal leaves
    // the catalogue as it was.
    if (!m_access.keepsCatalogue(m_access.accountOf(host), QStringLiteral("vscode-catalogue/") + host, catalogueWeight(host, items)))
        return RelayBudget::refusal();
    Json known = Json::array();
    for (const Json &item : items) {
        const QString thread = jsonMemberText(item, "thread_id");
        const QString key = chatKey(host, thread);
        if (!m_chatPlaces.contains(key)) {
            // The same chat of the same computer is the same conversation after a restart too.
            const QString conversation = sha256Hex((host + u'|' + thread).toUtf8()).left(32);
            // The index is noted before the push, when the size is the place the new chat will
            // get. A thread listed twice in one catalogue finds that place the second time, and
            // its last entry stays. Chats the catalogue leaves out are kept unchanged.
            m_chatPlaces.insert(key, m_chats.size());
            m_chats.push_back(Chat{host, thread, conversation, Json::object()});
        }
        Chat *chat = &m_chats[m_chatPlaces.value(key)];
        chat->entry = {{"project_id", item.value("project_id", Json())},
                       {"title", item.value("title", Json())},
                       {"archived", item.value("archived", Json(false))},
                       {"native_revision", item.value("native_revision", Json(""))}};
        // A history uploaded at "r1" turns stale once the computer lists "r2", and the next load()
        // then queues it again. A chat in another state is left alone here, since finish() makes
        // the same comparison when its upload ends.
        if (chat->state == u"ready" && jsonMemberText(chat->entry, "native_revision") != chat->uploaded)
            chat->state = QStringLiteral("stale");
        known.push_back({{"id", thread}, {"conversation_id", chat->conversation}});
    }
    return RelayReply::json({{"protocol", catalogueProtocol}, {"items", known}});
}

qint64 RelayVscodeHistory::catalogueWeight(const QString &host, const Json &items) const
{
    // Thread to the bytes of what is held of it, the catalogue's items over the chats kept: the
    // chat, its thread in it and in the index, and what is said of it.
    std::map<QString, qint64> sizes;
    // A QString character takes two bytes and the thread is held twice, which gives the factor of
    // four: a thread of 36 characters counts 144 bytes on top of the chat and its entry.
    const auto chatBytes = [](const QString &thread, const Json &said) {
        return qint64(sizeof(Chat)) + 4 * qint64(thread.size()) + RelayBudget::held(said);
    };
    for (const Chat &chat : m_chats) {
        if (chat.host == host)
            sizes[chat.thread] = chatBytes(chat.thread, chat.entry);
    }
    for (const Json &item : items) {
        const QString thread = jsonMemberText(item, "thread_id");
        // Assignment replaces the size of a thread already kept, so nothing counts twice: chats a
        // and b kept, with items b and c, give the sum of a, b and c, with b at its new size.
        sizes[thread] = chatBytes(thread, item);
    }
    qint64 bytes = 0;
    for (const auto &[thread, size] : sizes)
        bytes += size;
    return bytes;
}

RelayReply RelayVscodeHistory::catalogPage(const RelayRequest &request) const
{
    const QString host = catalogueQuery(request, "host_id");
    if (!readable(request, host))
        return relayRefusal(m_access.caller(request).isEmpty() ? 401 : 404, QStringLiteral("Компьютер не найден"));
    const QString cursor = catalogueQuery(request, "cursor");
    // An empty cursor means the first page and counts as valid. For other text toULongLong()
    // clears the flag when it is no whole number or does not fit.
    bool number = cursor.isEmpty();
    const std::size_t offset = cursor.isEmpty() ? 0 : cursor.toULongLong(&number);
    if (!number)
        return relayRefusal(400, QStringLiteral("Некорректная страница каталога"));
    Json items = Json::array();
    std::size_t index = 0;
    bool more = false;
    for (const Chat &chat : m_chats) {
        if (chat.host != host)
            continue;
        // Told apart from the offset, not added to it: a cursor near the largest number would wrap.
        if (index >= offset && index - offset >= cataloguePage) {
            more = true;
            break;
        }
        // The index counts this computer's chats, skipped ones included. With 250 of them and
        // cursor 100, indexes 0 to 99 are passed over, 100 to 199 are listed, and index 200 sets
        // `more`, so the next cursor is 200.
        if (index++ < offset)
            continue;
        items.push_back({{"id", chat.thread},
                         {"vscode_id", chat.thread},
                         {"project_id", chat.entry.value("project_id", Json())},
                         {"name", chat.entry.value("title", Json())},
                         {"archived", chat.entry.value("archived", Json(false))},
                         {"updated_at", chat.entry.value("native_revision", Json())},
                         {"conversation_id", chat.conversation}});
    }
    Json page{{"protocol", catalogueProtocol}, {"items", items}};
    // The sum cannot wrap here, because `more` is set when a chat really stands at or past that
    // index.
    if (more)
        page["next_cursor"] = QString::number(offset + cataloguePage);
    return RelayReply::json(page);
}

RelayReply RelayVscodeHistory::resolve(const RelayRequest &request) const
{
    const QString host = catalogueQuery(request, "host_id");
    const QString thread = catalogueQuery(request, "thread_id");
    if (m_access.caller(request).isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    const auto found = m_chatPlaces.constFind(chatKey(host, thread));
    if (found == m_chatPlaces.constEnd() || !readable(request, host))
        return relayRefusal(404, chatNotFound);
    return RelayReply::json({{"host_id", host}, {"thread_id", thread}, {"conversation_id", m_chats[*found].conversation}});
}

RelayReply RelayVscodeHistory::work(const RelayRequest &request) const
{
    const QString host = m_access.caller(request);
    if (host.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    Json items = Json::array();
    for (const Chat &chat : m_chats) {
        // Loading chats are listed along with queued ones, so a computer whose upload broke off
        // finds the chat again and may begin anew with the same generation.
        if (chat.host == host && (chat.state == u"queued" || chat.state == u"loading"))
            items.push_back({{"conversation_id", chat.conversation}, {"generation", chat.generation}, {"thread_id", chat.thread}});
    }
    return RelayReply::json({{"protocol", catalogueProtocol}, {"items", items}});
}

RelayReply RelayVscodeHistory::load(const RelayRequest &request)
{
    RelayReply refusal;
    Chat *chat = chatOf(request, refusal, true);
    if (!chat)
        return refusal;
    const bool force = jsonMemberTrue(request.object(), "force");
    // A history that is there and current is read as it is, unless the reader asks for it anew.
    if (chat->state != u"queued" && (force || (chat->state != u"ready" && chat->state != u"loading"))) {
        // Raising the generation makes a begin that carries the earlier number fail with 409.
        // Asking again for a chat already queued changes nothing, so repeated loads share one
        // generation.
        chat->state = QStringLiteral("queued");
        ++chat->generation;
    }
    return RelayReply::json({{"ok", true}, {"history_state", chat->state}});
}

RelayReply RelayVscodeHistory::begin(const RelayRequest &request)
{
    RelayReply refusal;
    Chat *chat = chatOf(request, refusal);
    if (!chat)
        return refusal;
    if ((chat->state != u"queued" && chat->state != u"loading") || request.object().value("generation", Json()) != chat->generation)
        return relayRefusal(409, uploadOutdated);
    chat->state = QStringLiteral("loading");
    // The counter is shared by all chats and goes up at each begin, so a batch that still names an
    // earlier upload is refused by uploadingChat().
    chat->upload = QStringLiteral("upload-%1").arg(++m_lastUpload);
    // The revision is noted at the start, not at the end. If the catalogue moves to another one
    // during the upload, finish() sees the difference and marks the history stale.
    chat->uploading = jsonMemberText(chat->entry, "native_revision");
    // A begin may come over an unfinished upload; emptying both groups makes the first batch of
    // each start at offset 0 again.
    dropUpload(*chat);
    return RelayReply::json({{"conversation_id", chat->conversation}, {"generation", chat->generation}, {"upload_id", chat->upload}});
}

RelayReply RelayVscodeHistory::batch(const RelayRequest &request)
{
    RelayReply refusal;
    Chat *chat = uploadingChat(request, refusal);
    if (!chat)
        return refusal;
    const Json body = request.object();
    std::vector<Json> &group = jsonMemberTrue(body, "pending") ? chat->pending : chat->terminal;
    const Json messages = body.value("messages", Json());
    if (!messages.is_array() || !std::all_of(messages.begin(), messages.end(), &RelayHistoryArchive::keepable))
        relay_fields::refuse("messages", QStringLiteral("должно быть списком сообщений с «item_id», «role» и «text»"));
    // Pending and finished messages are counted apart, each group with its own offsets. After a
    // batch of 50 the next one for that group must say 50; a repeated or skipped batch gets 409
    // and adds nothing.
    if (body.value("offset", Json()) != Json(group.size()))
        return relayRefusal(409, QStringLiteral("Пропущена часть истории"));
    // What the upload holds so far counts against the account's histories until it finishes.
    const std::vector<Json> arrived(messages.begin(), messages.end());
    const qint64 held = RelayHistoryArchive::weight(chat->terminal) + RelayHistoryArchive::weight(chat->pending);
    // One key covers both groups, so the weight is that of the whole upload with the new messages.
    // The group grows after the room is granted, and a refused batch leaves it unchanged.
    if (!m_access.keepsHistory(m_access.accountOf(chat->host), uploadKey(*chat), held + RelayHistoryArchive::weight(arrived)))
        return RelayBudget::refusal();
    group.insert(group.end(), arrived.begin(), arrived.end());
    return RelayReply::json(Json::object());
}

QString RelayVscodeHistory::uploadKey(const Chat &chat)
{
    // This key differs from the "history/" key of a finished history, so during a reload the
    // earlier history and the new upload are both charged.
    return QStringLiteral("history-upload/") + chat.conversation;
}

void RelayVscodeHistory::dropUpload(Chat &chat)
{
    // The upload id is left to the callers: begin() has already set a new one here, and finish()
    // has cleared it.
    chat.terminal.clear();
    chat.pending.clear();
    m_access.release(m_access.accountOf(chat.host), uploadKey(chat));
}

RelayReply RelayVscodeHistory::finish(const RelayRequest &request)
{
    RelayReply refusal;
    Chat *chat = uploadingChat(request, refusal);
    if (!chat)
        return refusal;
    const Json body = request.object();
    // Cleared before the outcome is known, so a second finish or a late batch under this id gets
    // 409 however this one ends.
    chat->upload.clear();
    // Both groups count towards `expected`: 40 finished and 2 pending messages need 42. A missing
    // `expected` is null and equals no number.
    const bool whole = body.value("expected", Json()) == Json(chat->terminal.size() + chat->pending.size());
    if (jsonMemberTrue(body, "failed") || !whole) {
        chat->state = QStringLiteral("error");
        dropUpload(*chat);
        // A failure the computer reports itself, with a count that agrees, is accepted with an
        // empty object; a wrong count is a 409 whether or not it reported a failure.
        return whole ? RelayReply::json(Json::object()) : relayRefusal(409, QStringLiteral("Переданы не все сообщения"));
    }
    std::vector<Json> messages = std::move(chat->terminal);
    for (Json &message : chat->pending) {
        message["pending"] = true;
        messages.push_back(std::move(message));
    }
    // The upload's charge is released before the history's room is asked for, so that the same
    // messages do not count twice against the account.
    dropUpload(*chat);
    if (!m_access.keepsHistory(m_access.accountOf(chat->host), QStringLiteral("history/") + chat->conversation,
                               RelayHistoryArchive::weight(messages))) {
        // The archive has not been touched at this point, so the history it held before is still
        // there. The uploaded messages are gone, and a new load() has to ask for them again.
        chat->state = QStringLiteral("error");
        return RelayBudget::refusal();
    }
    m_archive.replace(chat->conversation, std::move(messages));
    chat->uploaded = chat->uploading;
    chat->state = jsonMemberText(chat->entry, "native_revision") == chat->uploaded ? QStringLiteral("ready") : QStringLiteral("stale");
    return RelayReply::json(Json::object());
}

} // namespace brevanta::local_relay
