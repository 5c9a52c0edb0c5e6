/*
 * Serves a chat already held in memory through the same status and page functions that a
 * relay-backed history offers. The local factory numbers the messages from 1 and freezes them in a
 * shared history, which both functions read. A page request is parsed from the query of a
 * relay-style path, and its cursor is a sequence number that walks either back from the newest
 * message or forward from the oldest.
 */
#include "app/network/vscode_history_source.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/whole_match.h"
#include "app/network/network_link.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace brevanta {

namespace {

constexpr std::size_t pageItemLimit = 40;
constexpr std::size_t pageByteLimit = 6 * 1024 * 1024;

// Messages carry the sequences 1 to n in list order once numbered has run. The cursors and
// has_more in localPage rely on there being no gaps.
struct LocalHistory
{
    QString conversationId;
    JsonArray messages;
};

// Each message copied with its 1-based place in the list.
JsonArray numbered(JsonArray messages)
{
    std::int64_t sequence = 0;
    for (Json &message : messages)
        message["sequence"] = ++sequence;
    return messages;
}

JsonObject localStatus(const LocalHistory &history)
{
    const bool pending = std::any_of(history.messages.begin(), history.messages.end(),
                                     [](const Json &message) { return jsonMemberTrue(message, "pending"); });
    // The total counts pending messages as well as finished ones, and "messages" stays empty
    // because the texts are handed out by localPage.
    return {{"conversation_id", history.conversationId},
            {"history_paging", "before-v1"},
            {"history_state", "ready"},
            {"archive_total", history.messages.size()},
            {"history_mutable", true},
            {"history_pending_revision", "local"},
            {"history_has_pending", pending},
            {"cached_history", true},
            {"messages", Json::array()}};
}

std::int64_t pageCursor(const QUrlQuery &query, const QString &key)
{
    // An absent cursor reads as 0, which for a forward request means from the first message on.
    if (!query.hasQueryItem(key))
        return 0;
    // Digits only: the number reader alone would take " 5", "5 " or "+5" as 5.
    const QString text = query.queryItemValue(key, QUrl::FullyDecoded);
    bool integer = false;
    const std::int64_t cursor = text.toLongLong(&integer);
    // An empty value or one too large for 64 bits fails the conversion, and "-5" converts but
    // fails the pattern.
    if (!integer || !matchesWhole(text, QStringLiteral("[0-9]+")))
        throw ValidationFailure(QStringLiteral("Некорректный запрос страницы истории"));
    return cursor;
}

std::int64_t sequenceOf(const Json &message)
{
    return message.at("sequence").get<std::int64_t>();
}

// Up to 40 candidates in the order given, within 6 MiB of JSON, the first one whatever its size.
JsonArray takePage(const std::vector<const Json *> &candidates)
{
    JsonArray items;
    std::size_t bytes = 0;
    for (const Json *candidate : candidates) {
        if (items.size() == pageItemLimit)
            break;
        const std::size_t size = plainJson(*candidate).size();
        // Stops at the first message that does not fit and tries no smaller one after it, so a
        // page has no gaps for the cursor to jump over. With sizes of 4, 3 and 1 MiB, only the
        // first is taken.
        if (!items.empty() && bytes + size > pageByteLimit)
            break;
        bytes += size;
        items.push_back(*candidate);
    }
    return items;
}

JsonObject localPage(const LocalHistory &history, const QString &path)
{
    const QUrlQuery query(QUrl(path).query());
    // "before" wins when both keys are present, and a path with neither is a forward request from
    // the start. A "limit" in the path is not read.
    const bool backward = query.hasQueryItem(QStringLiteral("before"));
    const std::int64_t cursor = pageCursor(query, backward ? QStringLiteral("before") : QStringLiteral("after"));
    std::vector<const Json *> candidates;
    for (const Json &message : history.messages) {
        const std::int64_t sequence = sequenceOf(message);
        // With 100 messages, before=61 selects 1 to 60, while before=0 selects all of them and so
        // yields the newest page.
        if (backward ? (cursor == 0 || sequence < cursor) : sequence > cursor)
            candidates.push_back(&message);
    }
    // Newest first, so the limits in takePage drop the messages farthest from the cursor. For
    // before=61 the page keeps 60 down to 21, and the second reversal returns it as 21 to 60.
    if (backward)
        std::reverse(candidates.begin(), candidates.end());
    JsonArray items = takePage(candidates);
    if (backward)
        std::reverse(items.begin(), items.end());

    const auto total = std::int64_t(history.messages.size());
    JsonObject page{{"conversation_id", history.conversationId}, {"total", total}};
    if (backward) {
        // Read before the items are moved into the page. The oldest sequence on the page is the
        // next cursor: 21 means more remain, while 1 or an empty page ends the walk.
        const std::int64_t next = items.empty() ? 1 : sequenceOf(items.front());
        page["items"] = std::move(items);
        page["has_more"] = next > 1;
        page["direction"] = "backward";
        page["next_before"] = next;
    } else {
        // An empty page repeats the cursor, so a reader that has reached the end can ask again
        // from the same place. With 100 messages, after=95 gives 96 to 100, next_after 100 and no
        // more.
        const std::int64_t next = items.empty() ? cursor : sequenceOf(items.back());
        page["items"] = std::move(items);
        page["has_more"] = next < total;
        page["next_after"] = next;
    }
    return page;
}

// Coroutines of their own, so that the frames hold the history and not the lambda that made them.
QCoro::Task<JsonObject> statusOf(std::shared_ptr<const LocalHistory> history)
{
    co_return localStatus(*history);
}

QCoro::Task<JsonObject> pageOf(std::shared_ptr<const LocalHistory> history, QString path)
{
    co_return localPage(*history, path);
}

} // namespace

VscodeHistorySource VscodeHistorySource::local(QString conversationId, JsonArray messages, std::function<bool()> valid,
                                               NetworkLink *link)
{
    auto history = std::make_shared<const LocalHistory>(LocalHistory{conversationId, numbered(std::move(messages))});
    VscodeHistorySource source;
    source.id = QStringLiteral("local:") + conversationId;
    source.valid = std::move(valid);
    // Each call hands its task a share of the history, so a task still running stays valid after
    // the source is destroyed. The load function is left empty here, and calling an empty
    // std::function throws.
    source.status = [history] { return statusOf(history); };
    source.page = [history](QString path) { return pageOf(history, std::move(path)); };
    source.link = link;
    return source;
}

} // namespace brevanta
