/*
 * Turns raw bytes into one HTTP request and builds the reply to it, with no socket of its own, so
 * the caller can try again on a growing buffer.
 */
#include "tests/support/app/loopback_http_request.h"

#include <QList>

namespace brevanta::test {

std::optional<LoopbackHttpRequest> completeHttpRequest(const QByteArray &buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    LoopbackHttpRequest request;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const qsizetype colon = lines[index].indexOf(':');
        // Only the first colon divides, so a value may hold others; a line without a name is
        // skipped.
        if (colon > 0)
            request.headers[lines[index].left(colon).trimmed().toLower()] = lines[index].mid(colon + 1).trimmed();
    }
    const auto length = request.headers.find("content-length");
    const qsizetype bodySize = length == request.headers.end() ? 0 : length->second.toLongLong();
    // The 4 is the blank line's bytes: a 60-byte head with Content-Length 10 needs 74.
    if (buffer.size() < headEnd + 4 + bodySize)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, bodySize);
    return request;
}

QByteArray closingJsonReply(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace brevanta::test
