#pragma once

#include <QByteArray>

#include <map>
#include <optional>

namespace brevanta::test {

// One HTTP/1.1 request as a loopback double on the event loop receives it.
struct LoopbackHttpRequest
{
    QByteArray method;
    // The path with its query, as sent.
    QByteArray target;
    // Names in lower case.
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;
};

// The request at the front of `buffer` once its head and its Content-Length of body have all
// arrived, else none and the buffer is left for more.
std::optional<LoopbackHttpRequest> completeHttpRequest(const QByteArray &buffer);

// The bytes of a JSON reply with `status` and `body` that closes its connection.
QByteArray closingJsonReply(int status, const QByteArray &body);

} // namespace brevanta::test
