#include "app/control/conversation_scrollback.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace brevanta {

namespace {

constexpr std::size_t pageLimit = 100;

const QString unconfirmedPage = QStringLiteral("Неподтверждённая страница истории");
const QString wrongOrder = QStringLiteral("Неверный порядок истории");
const QString outsideRequest = QStringLiteral("Страница за пределами запроса");
const QString tooManyItems = QStringLiteral("Слишком много сообщений в странице");
const QString notAdvancing = QStringLiteral("История не продвигается");
const QString historyShrank = QStringLiteral("Завершённая история неожиданно уменьшилась");
const QString unconfirmedBounds = QStringLiteral("Неподтверждённые границы истории");
const QString repeatedItem = QStringLiteral("Повтор идентификатора сообщения");
const QString storedChanged = QStringLiteral("Сохранённое сообщение неожиданно изменилось");

// A page refused by one of the page rules, with the rule's reason.
struct PageRejection
{
    QString reason;
};

[[noreturn]] void reject(const QString &reason)
{
    throw PageRejection{reason};
}

bool knownPhase(const Json *phase)
{
    return phase && phase->is_string()
           && (*phase == "commentary" || *phase == "partial_answer" || *phase == "final_answer");
}

bool conversationRole(const Json *role)
{
    return role && role->is_string() && (*role == "user" || *role == "assistant");
}

// The length in UTF-16 code units of UTF-8 text: one per code point, two beyond the basic plane.
std::int64_t utf16Length(const std::string &text)
{
    std::int64_t units = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if ((value & 0xC0) != 0x80)
            ++units;
        if (value >= 0xF0)
            ++units;
    }
    return units;
}

std::int64_t costOf(const std::string &text)
{
    return 2 * utf16Length(text) + 256;
}

std::string signatureOf(const Json &role, const Json &text)
{
    return sha256Hex(QByteArray::fromStdString(plainJson(Json::array({role, text})))).toStdString();
}

std::string identityOf(const Json &message)
{
    if (const auto archived = jsonMemberAs<std::string>(message, "archive_item_id"); archived && !archived->empty())
        return "archive:" + *archived;
    const auto itemId = jsonMemberAs<std::string>(message, "itemId");
    const auto role = jsonMemberAs<std::string>(message, "role");
    if (itemId && !itemId->empty())
        return "native:" + role.value_or(std::string()) + ":" + *itemId;
    return {};
}

std::string_view kindOf(std::string_view identity)
{
    return identity.substr(0, identity.find(':'));
}

bool flagged(const Json &message, std::string_view key)
{
    const Json *value = jsonMember(message, key);
    return value && value->is_boolean() && value->get<bool>();
}

QString pagePath(const QString &conversationId, HistoryDirection direction, std::int64_t cursor)
{
    // Encoded as a URI component is: everything but letters, digits and "-_.!~*'()".
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(conversationId, "!*'()"));
    const QString key = direction == HistoryDirection::Newer ? QStringLiteral("after") : QStringLiteral("before");
    return QStringLiteral("/api/conversations/") + encoded + QStringLiteral("/messages?") + key + QLatin1Char('=')
           + QString::number(cursor) + QStringLiteral("&limit=40");
}

} // namespace

const QString &ConversationScrollback::loadFailureText()
{
    static const QString text =
        QStringLiteral("Не удалось загрузить историю. Уже полученные сообщения сохранены на экране.");
    return text;
}

ConversationScrollback::ConversationScrollback(Loader loader, ScopeReader scopeReader, Budgets budgets, QObject *parent)
    : QObject(parent)
    , m_loader(std::move(loader))
    , m_scopeReader(std::move(scopeReader))
    , m_budgets(budgets)
{
}

void ConversationScrollback::observe(const std::optional<QString> &scope, const Json &view)
{
    if (m_disposed)
        return;
    const Json *conversationId = jsonMember(view, "conversation_id");
    if (!scope || !conversationId || !conversationId->is_string()) {
        reset();
        return;
    }
    if (scope != m_scope) {
        reset();
        m_scope = scope;
        m_conversationId = QString::fromStdString(conversationId->get<std::string>());
    }
    m_paging = jsonMemberAs<std::string>(view, "history_paging") == "before-v1";

    if (const auto total = jsonMemberAs<std::int64_t>(view, "archive_total")) {
        if (*total > m_knownTotal) {
            m_knownTotal = *total;
        } else if (*total < m_knownTotal && flagged(view, "history_mutable") && highestSettled().value_or(0) <= *total) {
            m_knownTotal = *total;
            for (auto entry = m_pages.upper_bound(*total); entry != m_pages.end();)
                entry = erase(entry);
        }
    }
    if (const auto revision = jsonMemberAs<std::string>(view, "history_pending_revision");
        revision && revision != m_pendingRevision) {
        m_pendingRevision = revision;
        m_refreshPending = m_loaded;
    }

    JsonArray incoming;
    if (!(flagged(view, "cached_history") && m_paging)) {
        if (const Json *messages = jsonMember(view, "messages"); messages && messages->is_array())
            incoming = messages->get<JsonArray>();
    }
    mergeLive(std::move(incoming));
    m_mergedCache.reset();

    if (m_paging && !m_loading) {
        if (!m_loaded)
            latest();
        else if (m_following && hasNewer())
            newer();
        else if (m_following && m_refreshPending)
            start(HistoryDirection::Refresh);
    }
}

void ConversationScrollback::mergeLive(JsonArray incoming)
{
    // A message that is back unchanged keeps the signature and cost worked out before: hashing
    // every message of a long conversation on each refresh costs far more than comparing it.
    std::unordered_map<std::string_view, const Entry *> known;
    for (const Entry &entry : m_live) {
        if (!entry.identity.empty())
            known[entry.identity] = &entry;
    }
    std::vector<Json> messages;
    std::vector<Entry> entries;
    for (Json &message : incoming) {
        const Json *text = jsonMember(message, "text");
        const Json *role = jsonMember(message, "role");
        if (!text || !text->is_string() || !conversationRole(role))
            continue;
        Entry entry;
        entry.identity = identityOf(message);
        const auto previous = entry.identity.empty() ? known.end() : known.find(entry.identity);
        if (previous != known.end() && jsonMember(*previous->second->message, "role") &&
            *jsonMember(*previous->second->message, "role") == *role &&
            *jsonMember(*previous->second->message, "text") == *text) {
            entry.signature = previous->second->signature;
            entry.cost = previous->second->cost;
        } else {
            entry.signature = signatureOf(*role, *text);
            entry.cost = costOf(text->get<std::string>());
        }
        message["_signature"] = entry.signature;
        entries.push_back(std::move(entry));
        messages.push_back(std::move(message));
    }

    const auto same = [](const Entry &a, const Entry &b) {
        if (!a.identity.empty() && !b.identity.empty()) {
            if (a.identity == b.identity)
                return true;
            if (kindOf(a.identity) == kindOf(b.identity))
                return false;
        }
        return a.signature == b.signature;
    };
    const std::size_t stored = m_live.size();
    std::size_t overlap = std::min(stored, entries.size());
    for (; overlap > 0; --overlap) {
        bool matches = true;
        for (std::size_t j = 0; j < overlap && matches; ++j)
            matches = same(m_live[stored - overlap + j], entries[j]);
        if (matches)
            break;
    }

    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (j < overlap) {
            Entry &previous = m_live[stored - overlap + j];
            if (const Json *key = jsonMember(*previous.message, "history_key"))
                messages[j]["history_key"] = *key;
            m_liveCost += entries[j].cost - previous.cost;
            entries[j].message = std::make_shared<const Json>(std::move(messages[j]));
            previous = std::move(entries[j]);
            continue;
        }
        messages[j]["history_key"] =
            entries[j].identity.empty() ? "temporary:" + std::to_string(m_temporaryCounter++) : entries[j].identity;
        entries[j].message = std::make_shared<const Json>(std::move(messages[j]));
        m_liveCost += entries[j].cost;
        m_live.push_back(std::move(entries[j]));
    }
    while (m_live.size() > 1 && m_liveCost > m_budgets.live) {
        m_liveCost -= m_live.front().cost;
        m_live.pop_front();
    }
}

const ConversationScrollback::Messages &ConversationScrollback::messages() const
{
    if (!m_mergedCache)
        m_mergedCache = merged();
    return *m_mergedCache;
}

ConversationScrollback::Messages ConversationScrollback::merged() const
{
    Messages result;
    if (!m_following || m_pages.empty() || m_live.empty()) {
        if (m_following && m_pages.empty()) {
            result.reserve(m_live.size());
            for (const Entry &entry : m_live)
                result.push_back(entry.message);
            return result;
        }
        result.reserve(m_pages.size());
        for (const auto &[sequence, entry] : m_pages)
            result.push_back(entry.message);
        return result;
    }

    std::vector<const Entry *> archive;
    archive.reserve(m_pages.size());
    for (const auto &[sequence, entry] : m_pages) {
        entry.position = archive.size();
        archive.push_back(&entry);
    }

    result.reserve(archive.size() + m_live.size());
    std::map<std::pair<const Json *, const Json *>, MergeMemo> memo;
    std::size_t cursor = 0;
    Messages holding;
    for (const Entry &live : m_live) {
        std::optional<std::size_t> position;
        if (!live.identity.empty()) {
            // Should the relay repeat an item, the newest copy counts.
            const auto [first, last] = m_byIdentity.equal_range(live.identity);
            for (auto hit = first; hit != last; ++hit)
                position = std::max(position.value_or(0), hit->second->position);
        }
        if (!position && kindOf(live.identity) != "archive") {
            // The first entry with the same signature not before the cursor.
            const auto [first, last] = m_bySignature.equal_range(live.signature);
            for (auto hit = first; hit != last; ++hit) {
                if (hit->second->position >= cursor && (!position || hit->second->position < *position))
                    position = hit->second->position;
            }
        }
        if (!position || *position < cursor) {
            holding.push_back(live.message);
            continue;
        }
        for (; cursor < *position; ++cursor)
            result.push_back(archive[cursor]->message);
        result.insert(result.end(), holding.begin(), holding.end());
        holding.clear();

        const Entry &stored = *archive[*position];
        const auto key = std::make_pair(live.message.get(), stored.message.get());
        const auto remembered = m_mergeMemo.find(key);
        std::shared_ptr<const Json> combined =
            remembered != m_mergeMemo.end() ? remembered->second.result : combine(live, stored);
        memo.emplace(key, MergeMemo{live.message, stored.message, combined});
        result.push_back(std::move(combined));
        cursor = *position + 1;
    }
    for (; cursor < archive.size(); ++cursor)
        result.push_back(archive[cursor]->message);
    result.insert(result.end(), holding.begin(), holding.end());
    // Only the merges of this list are kept, each holding its two sources so their addresses stay theirs.
    m_mergeMemo = std::move(memo);
    return result;
}

std::shared_ptr<const Json> ConversationScrollback::combine(const Entry &live, const Entry &stored)
{
    Json merged = *live.message;
    for (const auto &[key, value] : stored.message->items())
        merged[key] = value;
    const Json &liveMessage = *live.message;
    if (const Json *phase = jsonMember(liveMessage, "phase"); phase && phase->is_string())
        merged["phase"] = *phase;
    const bool liveStreaming = flagged(liveMessage, "streaming");
    if (!liveStreaming)
        merged["text"] = liveMessage.at("text");
    merged["streaming"] = false;
    if (stored.pending) {
        const std::string &liveText = liveMessage.at("text").get_ref<const std::string &>();
        const std::string &storedText = stored.message->at("text").get_ref<const std::string &>();
        if (utf16Length(liveText) >= utf16Length(storedText)) {
            merged["text"] = liveText;
            merged["streaming"] = liveStreaming;
        }
    }
    return std::make_shared<const Json>(std::move(merged));
}

std::optional<std::int64_t> ConversationScrollback::firstSequence() const
{
    return m_pages.empty() ? std::nullopt : std::optional(m_pages.begin()->first);
}

std::optional<std::int64_t> ConversationScrollback::lastSequence() const
{
    return m_pages.empty() ? std::nullopt : std::optional(m_pages.rbegin()->first);
}

bool ConversationScrollback::hasOlder() const
{
    return m_paging && (!m_loaded || firstSequence().value_or(1) > 1);
}

bool ConversationScrollback::hasNewer() const
{
    return m_paging && m_loaded && lastSequence().value_or(0) < m_knownTotal;
}

QCoro::Task<> ConversationScrollback::latest()
{
    return fetch(HistoryDirection::Tail);
}

void ConversationScrollback::older()
{
    start(m_loaded ? HistoryDirection::Older : HistoryDirection::Tail);
}

void ConversationScrollback::newer()
{
    start(HistoryDirection::Newer);
}

void ConversationScrollback::retry()
{
    start(m_lastDirection);
}

void ConversationScrollback::reset()
{
    ++m_generation;
    m_error.reset();
    m_conversationId.reset();
    m_scope.reset();
    m_pendingRevision.reset();
    m_mergedCache.reset();
    m_mergeMemo.clear();
    clearPages();
    m_live.clear();
    m_liveCost = 0;
    m_knownTotal = 0;
    m_loaded = false;
    m_paging = false;
    m_loading = false;
    m_refreshPending = false;
    m_following = true;
}

void ConversationScrollback::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    reset();
}

void ConversationScrollback::start(HistoryDirection direction)
{
    QCoro::Task<> fetching = fetch(direction);
}

void ConversationScrollback::signalChange()
{
    m_mergedCache.reset();
    if (!m_disposed)
        emit changed();
}

bool ConversationScrollback::current(quint64 generation, const std::optional<QString> &scope) const
{
    return !m_disposed && m_generation == generation && m_scope == scope && m_scopeReader() == scope;
}

void ConversationScrollback::settleDropped(quint64 generation, bool refreshWasPending)
{
    // A reset has left loading to the new state; otherwise nothing else would ever clear it.
    if (m_disposed || m_generation != generation)
        return;
    m_loading = false;
    // The refresh this fetch took over is still due when the same scope comes back.
    m_refreshPending = m_refreshPending || refreshWasPending;
    signalChange();
}

std::optional<std::int64_t> ConversationScrollback::highestSettled() const
{
    for (auto entry = m_pages.rbegin(); entry != m_pages.rend(); ++entry) {
        if (!entry->second.pending)
            return entry->first;
    }
    return std::nullopt;
}

QCoro::Task<> ConversationScrollback::fetch(HistoryDirection direction)
{
    if (m_disposed || m_loading || !m_scope || !m_conversationId || !m_paging)
        co_return;
    if ((direction == HistoryDirection::Older && !hasOlder()) || (direction == HistoryDirection::Newer && !hasNewer()))
        co_return;
    const quint64 generation = m_generation;
    const std::optional<QString> scope = m_scope;
    const QString conversationId = *m_conversationId;
    const bool keepFollowing = m_following && direction == HistoryDirection::Newer;
    const bool before = direction != HistoryDirection::Newer;
    std::int64_t cursor = 0;
    if (direction == HistoryDirection::Older)
        cursor = firstSequence().value_or(0);
    else if (direction == HistoryDirection::Newer)
        cursor = lastSequence().value_or(0);
    m_lastDirection = direction;
    const bool refreshWasPending = m_refreshPending;
    if (direction == HistoryDirection::Tail || direction == HistoryDirection::Refresh)
        m_refreshPending = false;
    const std::optional<std::int64_t> lastBefore = lastSequence();
    m_loading = true;
    m_error.reset();
    signalChange();

    QPointer<ConversationScrollback> self(this);
    bool failed = false;
    try {
        QCoro::Task<JsonObject> loading = m_loader(pagePath(conversationId, direction, cursor));
        const JsonObject page = co_await std::move(loading);
        if (!self || !current(generation, scope)) {
            if (self)
                settleDropped(generation, refreshWasPending);
            co_return;
        }
        std::int64_t total = 0;
        std::map<std::int64_t, Entry> entries = validatedPage(page, before, cursor, conversationId, total);
        if (direction == HistoryDirection::Tail)
            clearPages();
        for (auto &[sequence, entry] : entries)
            store(sequence, std::move(entry));
        m_knownTotal = std::max(m_knownTotal, total);
        m_loaded = true;
        trim(direction == HistoryDirection::Older);
        m_following = keepFollowing || m_pages.empty() || lastSequence().value_or(0) >= m_knownTotal;
    } catch (const PageRejection &rejection) {
        failed = true;
        if (self)
            m_lastRejection = rejection.reason;
    } catch (...) {
        failed = true;
    }
    if (!self || !current(generation, scope)) {
        if (self)
            settleDropped(generation, refreshWasPending);
        co_return;
    }
    if (failed)
        m_error = loadFailureText();
    m_loading = false;
    signalChange();
    if (m_error)
        co_return;
    // A page that did not move the last sequence ends the chain: a view counting messages its
    // pages leave out would otherwise have it ask again without end.
    const bool advanced = lastSequence() != lastBefore;
    if (direction == HistoryDirection::Newer && m_following && hasNewer() && advanced)
        start(HistoryDirection::Newer);
    else if (m_following && !hasNewer() && m_refreshPending)
        start(HistoryDirection::Refresh);
}

std::map<std::int64_t, ConversationScrollback::Entry>
ConversationScrollback::validatedPage(const JsonObject &page, bool before, std::int64_t cursor,
                                      const QString &conversationId, std::int64_t &total) const
{
    const Json reply(page);
    const Json *items = jsonMember(reply, "items");
    const auto pageTotal = jsonMemberAs<std::int64_t>(reply, "total");
    const Json *hasMore = jsonMember(reply, "has_more");
    if (jsonMemberAs<QString>(reply, "conversation_id") != conversationId || !items || !items->is_array() || !pageTotal
        || !hasMore || !hasMore->is_boolean())
        reject(unconfirmedPage);
    if (before && jsonMemberAs<std::string>(reply, "direction") != "backward")
        reject(unconfirmedPage);

    std::map<std::int64_t, Entry> entries;
    std::int64_t previous = 0;
    for (const Json &item : *items) {
        const auto sequence = item.is_object() ? jsonMemberAs<std::int64_t>(item, "sequence") : std::nullopt;
        const Json *itemId = jsonMember(item, "item_id");
        const Json *text = jsonMember(item, "text");
        if (!sequence || *sequence <= previous || !itemId || !itemId->is_string() || !text || !text->is_string())
            reject(wrongOrder);
        const Json *role = jsonMember(item, "role");
        if (!conversationRole(role))
            reject(wrongOrder);
        if (before ? cursor > 0 && *sequence >= cursor : *sequence <= cursor)
            reject(outsideRequest);
        previous = *sequence;

        const std::string &id = itemId->get_ref<const std::string &>();
        Entry entry;
        entry.itemId = id;
        entry.identity = "archive:" + id;
        entry.signature = signatureOf(*role, *text);
        entry.cost = costOf(text->get_ref<const std::string &>());
        entry.pending = flagged(item, "pending");
        Json message{{"sequence", *sequence}, {"role", *role},           {"text", *text},
                     {"itemId", id},          {"archive_item_id", id}, {"history_key", entry.identity}};
        if (entry.pending)
            message["pending"] = true;
        if (const Json *phase = jsonMember(item, "phase"); knownPhase(phase)) {
            message["phase"] = *phase;
        } else if (const auto storedEntry = m_pages.find(*sequence);
                   storedEntry != m_pages.end() && storedEntry->second.itemId == id) {
            if (const Json *storedPhase = jsonMember(*storedEntry->second.message, "phase"); knownPhase(storedPhase))
                message["phase"] = *storedPhase;
        }
        message["_signature"] = entry.signature;
        entry.message = std::make_shared<const Json>(std::move(message));
        entries.emplace(*sequence, std::move(entry));
    }
    if (items->size() > pageLimit)
        reject(tooManyItems);
    const auto next = jsonMemberAs<std::int64_t>(reply, before ? "next_before" : "next_after");
    if (!next)
        reject(notAdvancing);
    if (!entries.empty() && *next != (before ? entries.begin()->first : entries.rbegin()->first))
        reject(notAdvancing);
    if (entries.empty() && hasMore->get<bool>())
        reject(notAdvancing);
    if (highestSettled().value_or(0) > *pageTotal)
        reject(historyShrank);
    if (*pageTotal < 0 || (entries.empty() && *pageTotal != 0)
        || (!entries.empty() && entries.rbegin()->first > *pageTotal))
        reject(unconfirmedBounds);
    std::set<std::string_view> ids;
    for (const auto &[sequence, entry] : entries) {
        if (!ids.insert(entry.itemId).second)
            reject(repeatedItem);
    }
    for (const auto &[sequence, entry] : entries) {
        const auto storedEntry = m_pages.find(sequence);
        if (storedEntry == m_pages.end() || storedEntry->second.pending)
            continue;
        if (storedEntry->second.itemId != entry.itemId || storedEntry->second.signature != entry.signature || entry.pending)
            reject(storedChanged);
    }
    total = *pageTotal;
    return entries;
}

void ConversationScrollback::trim(bool fromNewest)
{
    while (m_pages.size() > 1 && m_archiveCost > m_budgets.archive)
        erase(fromNewest ? std::prev(m_pages.end()) : m_pages.begin());
}

void ConversationScrollback::store(std::int64_t sequence, Entry entry)
{
    if (const auto stored = m_pages.find(sequence); stored != m_pages.end())
        erase(stored);
    m_archiveCost += entry.cost;
    const Entry &placed = m_pages.emplace(sequence, std::move(entry)).first->second;
    m_byIdentity.emplace(placed.identity, &placed);
    m_bySignature.emplace(placed.signature, &placed);
}

std::map<std::int64_t, ConversationScrollback::Entry>::iterator
ConversationScrollback::erase(std::map<std::int64_t, Entry>::iterator stored)
{
    const Entry *entry = &stored->second;
    for (auto *index : {&m_byIdentity, &m_bySignature}) {
        const auto [first, last] = index->equal_range(index == &m_byIdentity ? entry->identity : entry->signature);
        for (auto hit = first; hit != last; ++hit) {
            if (hit->second == entry) {
                index->erase(hit);
                break;
            }
        }
    }
    m_archiveCost -= entry->cost;
    return m_pages.erase(stored);
}

void ConversationScrollback::clearPages()
{
    m_pages.clear();
    m_byIdentity.clear();
    m_bySignature.clear();
    m_archiveCost = 0;
}

} // namespace brevanta
