#include "app/network/relay_reply.h"

#include "app/common/failures.h"

namespace brevanta {

namespace {

constexpr std::size_t relayReplyCap = std::size_t(32) << 20;

const QString badReplyText = QStringLiteral("Некорректный ответ сервера");

// The text a failed status shows: the relay's `detail`, or the texts for its absence and for a
// field-validation reply. A blank text counts as absent, so that a failure never shows nothing.
QString failureDetail(const Json &reply)
{
    const QString absent = QStringLiteral("Ошибка сервера");
    const Json *detail = jsonMember(reply, "detail");
    if (detail && detail->is_array())
        return QStringLiteral("Проверьте имя аккаунта, пароль и название устройства.");
    if (!detail || detail->is_null())
        return absent;
    if (detail->is_string()) {
        const QString text = QString::fromStdString(detail->get<std::string>());
        return text.trimmed().isEmpty() ? absent : text;
    }
    return QString::fromStdString(plainJson(*detail));
}

Json decodeReply(const QByteArray &bytes)
{
    try {
        return parseJson(bytes, relayReplyCap);
    } catch (const ValidationFailure &) {
        throw ValidationFailure(badReplyText);
    }
}

} // namespace

JsonObject relayReply(int status, const QByteArray &body)
{
    Json reply = decodeReply(body);
    // Redirects are not followed: a 3xx fails like an error status.
    if (status >= 300)
        throw RelayFailure(status, failureDetail(reply));
    if (reply.is_array())
        return JsonObject{{"items", std::move(reply)}};
    if (!reply.is_object())
        throw ValidationFailure(badReplyText);
    return std::move(reply.get_ref<JsonObject &>());
}

} // namespace brevanta
