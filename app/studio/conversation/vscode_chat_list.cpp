/*
 * Merges two lists of VS Code chats into one, matches a chat against a search query, and turns its
 * time and turn status into display text. The functions are independent of each other and keep no
 * state. Missing or malformed members mostly become a fallback text or an empty result, so callers
 * can pass chats as they were received.
 */
#include "app/studio/conversation/vscode_chat_list.h"

#include "app/common/json_members.h"
#include "app/common/outside_numbers.h"

#include <QDateTime>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace brevanta {

namespace {

// The key under which a chat is merged; a chat without an id goes under "null".
QString idOf(const Json &chat)
{
    const Json *id = jsonMember(chat, "id");
    return id ? jsonTextForm(*id) : QStringLiteral("null");
}

std::optional<QDateTime> parsedTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Index 10 is the place right after "yyyy-MM-dd": "2024-05-01 12:30" becomes
    // "2024-05-01T12:30". The size check leaves a bare date as it is.
    QString isoForm = trimmed;
    // A date and a time apart by a space, as well as by "T".
    if (isoForm.size() > 10 && isoForm.at(10) == QLatin1Char(' '))
        isoForm[10] = QLatin1Char('T');
    QDateTime parsed = QDateTime::fromString(isoForm, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(isoForm, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

JsonArray mergeVscodeChats(const Json &snapshotChats, const JsonArray &catalog)
{
    // The map sorts by id, so the order of first appearance is kept separately. A snapshot of a, b
    // and a catalogue of b, c give a, b, c, with b holding the members of both.
    std::vector<QString> order;
    std::map<QString, Json> byId;
    const auto enter = [&](const QString &id) -> Json & {
        const auto [place, added] = byId.try_emplace(id, Json::object());
        if (added)
            order.push_back(id);
        return place->second;
    };
    if (snapshotChats.is_array()) {
        for (const Json &chat : snapshotChats) {
            // A whole assignment: of two snapshot chats with one id, the later leaves nothing of
            // the earlier. The catalogue loop below goes key by key instead, so snapshot members
            // that the catalogue lacks survive.
            if (chat.is_object())
                enter(idOf(chat)) = chat;
        }
    }
    for (const Json &chat : catalog) {
        if (!chat.is_object())
            continue;
        Json &merged = enter(idOf(chat));
        for (const auto &[key, value] : chat.items())
            merged[key] = value;
    }
    JsonArray chats;
    chats.reserve(order.size());
    // Each id was entered in the order once, so no chat is moved out twice.
    for (const QString &id : order)
        chats.push_back(std::move(byId[id]));
    return chats;
}

bool vscodeChatMatches(const Json &chat, const QString &query)
{
    const QString wanted = query.trimmed().toLower();
    if (wanted.isEmpty())
        return true;
    // A chat without a name is searched as "null", the same text its card shows as the title.
    QStringList parts{jsonMemberTextForm(chat, "name").value_or(QStringLiteral("null"))};
    if (const Json *messages = jsonMember(chat, "messages"); messages && messages->is_array()) {
        for (const Json &message : *messages)
            parts.push_back(jsonMemberTextForm(message, "text").value_or(QStringLiteral("null")));
    }
    return parts.join(QLatin1Char(' ')).toLower().contains(wanted);
}

QString chatTime(const Json &value)
{
    std::optional<QDateTime> time;
    if (value.is_number()) {
        // Numbers that give no calendar time end as an empty text here, before a date is built
        // from them.
        const std::optional<qint64> unixMs = calendarMilliseconds(value.get<double>());
        if (!unixMs)
            return {};
        time = QDateTime::fromMSecsSinceEpoch(*unixMs);
    } else {
        time = parsedTime(jsonTextForm(value));
    }
    if (!time || !time->isValid())
        return {};
    const QDateTime local = time->toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    // Day, month, hour and minute are padded, the year is not: 5 March 2024, 9:07 gives
    // "05.03.2024 · 09:07".
    return twoDigits(date.day()) + QLatin1Char('.') + twoDigits(date.month()) + QLatin1Char('.')
           + QString::number(date.year()) + QStringLiteral(" · ") + twoDigits(clock.hour()) + QLatin1Char(':')
           + twoDigits(clock.minute());
}

QString turnStatusWord(const Json &status)
{
    if (status == "completed")
        return QStringLiteral("завершён");
    if (status == "interrupted")
        return QStringLiteral("прерван");
    if (status == "failed")
        return QStringLiteral("ошибка");
    if (status == "inProgress")
        return QStringLiteral("был в работе");
    // Also reached by a null status, which callers pass when the chat has none.
    return QStringLiteral("нет данных");
}

} // namespace brevanta
