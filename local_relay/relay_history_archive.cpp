/*
 * Keeps each conversation's messages in memory, merges newly archived ones into them and cuts them
 * into pages. Merging only returns a new history; it is stored, and the revision moved on, when
 * the caller passes it to replace(). Views and pages are worked out afresh from the stored list at
 * each call, and a message's sequence is its position there, not something stored.
 */
#include "local_relay/relay_history_archive.h"

#include "app/common/json_members.h"
#include "local_relay/relay_budget.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace brevanta::local_relay {

namespace {

constexpr int defaultPage = 40;
constexpr int largestPage = 100;

// Gives `otherwise` for a missing key but nullopt for text that is no number or is negative, so
// that page() can tell a default from a malformed query.
std::optional<qint64> pageQueryNumber(const QUrlQuery &query, const QString &key, qint64 otherwise)
{
    if (!query.hasQueryItem(key))
        return otherwise;
    bool number = false;
    const qint64 value = query.queryItemValue(key).toLongLong(&number);
    return number && value >= 0 ? std::optional(value) : std::nullopt;
}

} // namespace

bool RelayHistoryArchive::keepable(const Json &message)
{
    const QString role = jsonMemberText(message, "role");
    // The text must be there as a string. merged() reads "item_id" with at(), which throws when it
    // is missing, so messages need this check first.
    return !jsonMemberText(message, "item_id").isEmpty() && (role == u"user" || role == u"assistant")
           && jsonMemberAs<std::string>(message, "text").has_value();
}

std::vector<Json> RelayHistoryArchive::merged(const QString &conversation, const Json &messages) const
{
    std::vector<Json> kept = m_messages.value(conversation);
    // Item id to its place, so that a long history merges in one pass.
    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t index = 0; index < kept.size(); ++index)
        places.emplace(kept[index].at("item_id").dump(), index);
    for (const Json &message : messages) {
        // kept.size() is the index a new message is about to get. With a, b kept, merging a
        // changed b and a new c gives a, changed b, c; an id repeated within `messages` ends with
        // its last version.
        const auto [place, added] = places.emplace(message.at("item_id").dump(), kept.size());
        if (added)
            kept.push_back(message);
        else
            kept[place->second] = message;
    }
    return kept;
}

qint64 RelayHistoryArchive::weight(const std::vector<Json> &messages)
{
    qint64 bytes = 0;
    for (const Json &message : messages)
        bytes += RelayBudget::held(message);
    return bytes;
}

void RelayHistoryArchive::replace(const QString &conversation, std::vector<Json> messages)
{
    m_messages[conversation] = std::move(messages);
    // Moves on even when the new messages equal the old; a conversation never replaced reads as
    // revision 0.
    ++m_revisions[conversation];
}

std::vector<Json> RelayHistoryArchive::counted(const QString &conversation, bool pending) const
{
    std::vector<Json> messages;
    for (const Json &message : m_messages.value(conversation)) {
        if (pending || !jsonMemberTrue(message, "pending"))
            messages.push_back(message);
    }
    return messages;
}

void RelayHistoryArchive::describe(const QString &conversation, Json &view) const
{
    // The archive's total is what pages count by default, its finished messages; the history's
    // counts an unfinished turn too, as pages asked with "include_pending=1" do.
    const std::vector<Json> &messages = m_messages.value(conversation);
    const auto pending = std::count_if(messages.begin(), messages.end(), [](const Json &message) {
        return jsonMemberTrue(message, "pending");
    });
    view["history_paging"] = "before-v1";
    view["history_total"] = std::int64_t(messages.size());
    // With 5 messages of which 2 are pending, the history total is 5 and this one 3.
    view["archive_total"] = std::int64_t(messages.size()) - std::int64_t(pending);
    view["history_has_pending"] = pending > 0;
    view["history_pending_revision"] = QString::number(m_revisions.value(conversation));
}

Json RelayHistoryArchive::page(const QString &conversation, const QUrlQuery &query) const
{
    // "after" decides the direction by being there, so a "before" beside it is ignored.
    const bool backward = !query.hasQueryItem(QStringLiteral("after"));
    const std::optional<qint64> cursor = pageQueryNumber(query, backward ? QStringLiteral("before") : QStringLiteral("after"), 0);
    const std::optional<qint64> limit = pageQueryNumber(query, QStringLiteral("limit"), defaultPage);
    if (!cursor || !limit || *limit < 1)
        return Json();
    const std::vector<Json> messages = counted(conversation, query.queryItemValue(QStringLiteral("include_pending")) == u"1");
    const auto total = qint64(messages.size());
    // A limit above the largest page is cut down to it, not refused.
    const qint64 size = std::min<qint64>(*limit, largestPage);
    // Sequences run from 1; a backward page ends below its cursor (the newest when it is 0).
    const qint64 end = backward ? (*cursor == 0 ? total : std::min(*cursor - 1, total)) : std::min(*cursor + size, total);
    // The range is [first, end), counted from 0. With 100 messages, before=61 and limit=40 give
    // end 60 and first 20, so sequences 21 to 60; with 50 messages, after=40 gives 41 to 50.
    const qint64 first = backward ? std::max<qint64>(end - size, 0) : std::min(*cursor, total);
    Json items = Json::array();
    for (qint64 index = first; index < end; ++index) {
        Json item = messages[std::size_t(index)];
        // Pending messages stand last in the history, so a finished one has the same number
        // whether or not they are counted.
        item["sequence"] = index + 1;
        items.push_back(item);
    }
    Json page{{"conversation_id", conversation}, {"total", total}, {"items", items}};
    if (backward) {
        page["has_more"] = first > 0;
        page["direction"] = "backward";
        // Stays at 1 or above, since a cursor of 0 would ask for the newest page again; before=1
        // gives an empty page.
        page["next_before"] = items.empty() ? qint64(1) : first + 1;
    } else {
        page["has_more"] = end < total;
        // An empty page hands the cursor back unchanged, so a client that polls at the end keeps
        // its place.
        page["next_after"] = items.empty() ? *cursor : end;
    }
    return page;
}

} // namespace brevanta::local_relay
