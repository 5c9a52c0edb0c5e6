#include "tests/support/app/history_pages.h"

#include "app/common/failures.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace brevanta::test {

namespace {

QCoro::Task<JsonObject> answer(JsonObject reply, std::shared_ptr<Completion> gate)
{
    if (gate)
        co_await *gate;
    co_return reply;
}

QCoro::Task<JsonObject> refuse(QString message)
{
    throw ValidationFailure(message);
    co_return JsonObject();
}

} // namespace

HistoryPages::HistoryPages(QString conversationId)
    : m_conversationId(std::move(conversationId))
{
}

void HistoryPages::addMessages(int count, const std::string &textPrefix, bool pending)
{
    for (int index = 0; index < count; ++index) {
        const std::int64_t sequence = std::int64_t(m_items.size()) + 1;
        Json item{{"sequence", sequence},
                  {"item_id", "item-" + std::to_string(sequence)},
                  {"role", sequence % 2 ? "user" : "assistant"},
                  {"text", textPrefix + std::to_string(sequence)}};
        if (pending)
            item["pending"] = true;
        m_items.push_back(std::move(item));
    }
}

void HistoryPages::addMessage(Json item)
{
    item["sequence"] = std::int64_t(m_items.size()) + 1;
    m_items.push_back(std::move(item));
}

std::function<QCoro::Task<JsonObject>(QString path)> HistoryPages::loader()
{
    return [this](QString path) -> QCoro::Task<JsonObject> {
        m_paths.push_back(path);
        try {
            JsonObject page = reply(path);
            if (tamper)
                tamper(page);
            return answer(std::move(page), m_gate);
        } catch (const Failure &failure) {
            return refuse(failure.message());
        }
    };
}

JsonObject HistoryPages::reply(const QString &path) const
{
    const QUrl url(path);
    const QString expected = QStringLiteral("/api/conversations/")
                             + QString::fromLatin1(QUrl::toPercentEncoding(m_conversationId, "!*'()"))
                             + QStringLiteral("/messages");
    if (url.path(QUrl::FullyEncoded) != expected)
        throw ValidationFailure(QStringLiteral("Нет такого разговора"));
    const QUrlQuery query(url.query());
    const bool backward = query.hasQueryItem(QStringLiteral("before"));
    const std::int64_t cursor =
        query.queryItemValue(backward ? QStringLiteral("before") : QStringLiteral("after")).toLongLong();
    JsonArray candidates;
    for (const Json &item : m_items) {
        const auto sequence = item.at("sequence").get<std::int64_t>();
        if (backward ? cursor == 0 || sequence < cursor : sequence > cursor)
            candidates.push_back(item);
    }
    const auto take = std::min<std::size_t>(candidates.size(), std::size_t(limit));
    JsonArray items = backward ? JsonArray(candidates.end() - take, candidates.end())
                               : JsonArray(candidates.begin(), candidates.begin() + take);
    const auto total = std::int64_t(m_items.size());
    JsonObject page{{"conversation_id", m_conversationId}, {"total", total}};
    if (backward) {
        const std::int64_t next = items.empty() ? 1 : items.front().at("sequence").get<std::int64_t>();
        page["items"] = std::move(items);
        page["has_more"] = next > 1;
        page["direction"] = "backward";
        page["next_before"] = next;
    } else {
        const std::int64_t next = items.empty() ? cursor : items.back().at("sequence").get<std::int64_t>();
        page["items"] = std::move(items);
        page["has_more"] = next < total;
        page["next_after"] = next;
    }
    return page;
}

void HistoryPages::hold()
{
    if (!m_gate || m_gate->completed())
        m_gate = std::make_shared<Completion>();
}

void HistoryPages::release()
{
    if (m_gate)
        m_gate->complete();
    m_gate.reset();
}

std::string textOfUnits(std::int64_t units, char fill)
{
    return std::string(std::size_t(units), fill);
}

} // namespace brevanta::test
