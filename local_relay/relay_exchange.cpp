/*
 * Reads the parts of a received request and builds the replies that routes give. Reading a body as
 * an object goes through the plain JSON reading, and both report a bad body by throwing
 * ValidationFailure. The reply factories only fill in a RelayReply: nothing is sent here, and
 * flags such as drop or silent are instructions for the code that serves it.
 */
#include "local_relay/relay_exchange.h"

#include "app/common/failures.h"

namespace brevanta::local_relay {

namespace {

// Twice the double's default body limit of 32 MiB, so it matters only once setBodyLimit() has
// raised that one.
constexpr std::size_t jsonBodyLimit = 64 * 1024 * 1024;

} // namespace

QByteArray RelayRequest::header(QByteArrayView name) const
{
    // Where a name is repeated the first match wins, and an absent header looks the same as an
    // empty one.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

Json RelayRequest::json() const
{
    try {
        return parseJson(body, jsonBodyLimit);
    } catch (const ValidationFailure &failure) {
        // Thrown again as the same type, so that the double still answers 400.
        throw ValidationFailure(QStringLiteral("Тело запроса не прочитано: %1").arg(failure.message()));
    }
}

Json RelayRequest::object() const
{
    Json parsed = json();
    if (!parsed.is_object())
        throw ValidationFailure(QStringLiteral("Тело запроса должно быть объектом JSON"));
    return parsed;
}

RelayReply RelayReply::json(const Json &body, int status)
{
    return raw(status, QByteArray::fromStdString(plainJson(body)), "application/json");
}

RelayReply RelayReply::raw(int status, QByteArray body, QByteArray contentType)
{
    RelayReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

RelayReply RelayReply::redirect(int status, const QString &location)
{
    RelayReply reply = json(Json::object(), status);
    reply.headers.append({"Location", location.toUtf8()});
    return reply;
}

RelayReply RelayReply::dropped()
{
    RelayReply reply;
    reply.drop = true;
    return reply;
}

RelayReply RelayReply::silence()
{
    RelayReply reply;
    reply.silent = true;
    return reply;
}

RelayReply RelayReply::chunkedBody(QByteArray body, std::optional<qint64> declared)
{
    RelayReply reply = raw(200, std::move(body), "application/octet-stream");
    reply.chunked = true;
    // Not checked against the body: a route may declare 10 for a body of 4 bytes.
    reply.declaredLength = declared;
    return reply;
}

RelayReply RelayReply::stalled(QByteArray body, qint64 sent)
{
    RelayReply reply = raw(200, std::move(body), "application/octet-stream");
    reply.stallAfter = sent;
    return reply;
}

RelayReply RelayReply::notFound()
{
    return json({{"detail", "Not Found"}}, 404);
}

} // namespace brevanta::local_relay
