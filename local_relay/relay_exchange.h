#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

namespace brevanta::local_relay {

using RelayHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One HTTP request as the relay double received it.
struct RelayRequest
{
    QString method;
    // As sent, still percent-encoded, without the query: "/kelvaro/api/me".
    QString path;
    // The text after "?", as sent; empty when there is none.
    QString query;
    // In the order sent.
    RelayHeaders headers;
    QByteArray body;
    // The body's length, also where the double kept no body (RelayDouble::setKeptBodyLimit).
    qint64 bodySize = 0;
    // The path segments that the "*" segments of the answering route matched.
    QStringList captures;

    // The first header of that name, in any case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The body as JSON; a ValidationFailure, which the double answers with 400, when it is not.
    Json json() const;
    // The body as a JSON object; a ValidationFailure when it is not one.
    Json object() const;
};

// What the relay double does with one request.
struct RelayReply
{
    int status = 200;
    RelayHeaders headers;
    QByteArray body;
    // Answer this long after the request arrived, on the double's clock.
    std::chrono::milliseconds delay{0};
    // Close the connection without answering.
    bool drop = false;
    // Never answer, and hold the connection open.
    bool silent = false;
    // Send the body in chunked transfer coding, declaring no Content-Length unless `declaredLength`
    // names one.
    bool chunked = false;
    // The Content-Length to declare in place of the body's own length.
    std::optional<qint64> declaredLength;
    // Send only this many bytes of the body as framed, then hold the connection open in silence.
    std::optional<qint64> stallAfter;

    static RelayReply json(const Json &body, int status = 200);
    static RelayReply raw(int status, QByteArray body, QByteArray contentType);
    // A 3xx with its Location and an empty JSON object.
    static RelayReply redirect(int status, const QString &location);
    static RelayReply dropped();
    static RelayReply silence();
    // `body` in chunked coding: without a declared length, or declaring `declared`.
    static RelayReply chunkedBody(QByteArray body, std::optional<qint64> declared = std::nullopt);
    // `body` with its length declared, of which only the first `sent` bytes go out.
    static RelayReply stalled(QByteArray body, qint64 sent);
    // The relay's answer to a path it does not serve.
    static RelayReply notFound();
};

} // namespace brevanta::local_relay
