/*
 * Turns the two texts a local service hands over, its connection file and a reply body, into
 * checked values. Both go through one JSON step that words a refusal for the page, and the shape
 * checks come after it. Nothing is read or sent here; the callers pass in the bytes.
 */
#include "app/integrations/local_service_reply.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"

namespace brevanta {

namespace {

// The JSON reader's refusal, as a text the page shows.
Json parsedJson(const QByteArray &bytes, qint64 limit)
{
    // Only a ValidationFailure is translated; any other exception passes through unchanged.
    try {
        return parseJson(bytes, std::size_t(limit));
    } catch (const ValidationFailure &refused) {
        throw LocalServiceFailure(refused.message());
    }
}

} // namespace

LocalServiceConnection readLocalConnection(const QByteArray &text, const LocalServiceRules &rules)
{
    const Json settings = parsedJson(text, LocalServiceClient::largestConnectionFile);
    if (!settings.is_object())
        throw ValidationFailure(QStringLiteral("Настройка службы не является объектом JSON"));
    const std::optional<std::int64_t> port = jsonMemberAs<std::int64_t>(settings, "port");
    const Json *token = jsonMember(settings, "token");
    // The range is checked on the 64-bit value, so the narrowing to int below cannot change it:
    // 65535 passes, 65536 fails.
    if (!port || *port < 1 || *port > 65535 || !token || !token->is_string())
        throw LocalServiceFailure(rules.badSetting);
    return {int(*port), QString::fromStdString(token->get<std::string>())};
}

JsonObject localServiceReply(int status, const QByteArray &body, const LocalServiceRules &rules)
{
    const Json reply = parsedJson(body, rules.replyCap);
    if (!reply.is_object())
        throw ValidationFailure(QStringLiteral("Ожидался объект JSON"));
    const JsonObject &answer = reply.get_ref<const JsonObject &>();
    // The status is looked at only after the body has parsed as an object, so a status 500 with a
    // plain text body fails as bad JSON and not through errorText.
    if (status != 200) {
        const auto error = answer.find("error");
        throw LocalServiceFailure(rules.errorText(error == answer.end() ? QStringLiteral("null") : jsonTextForm(error->second)));
    }
    return answer;
}

} // namespace brevanta
