/*
 * Plays a streaming model endpoint over plain HTTP on a loopback port. Tests queue complete
 * answers ahead of time as ready-made bytes in m_answers; accept() wires up each connection,
 * read() gathers bytes in m_incoming until one request is complete, and answer() takes the next
 * answer and writes it. Each connection carries one request: its buffer is dropped and its reading
 * handler is disconnected before the reply goes out. Answers are handed out in the order in which
 * requests complete, whatever their paths or contents.
 */
#include "local_relay/fake_model_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <stdexcept>

namespace brevanta::local_relay {

namespace {

constexpr auto responseId = "resp_fake";

// Frames one event: the type goes both on the event line and into the JSON, and the blank line
// ends it. For example, "response.created" becomes "event: response.created", then "data: {...}",
// then an empty line.
QByteArray serverSentEvent(const char *type, Json data)
{
    data["type"] = type;
    return QByteArray("event: ") + type + "\ndata: " + QByteArray::fromStdString(plainJson(data)) + "\n\n";
}

QByteArray responseCreated()
{
    return serverSentEvent("response.created", Json::object({{"response", Json::object({{"id", responseId}})}}));
}

QByteArray messageAdded(const QString &itemId)
{
    return serverSentEvent("response.output_item.added",
                           Json::object({{"output_index", 0},
                                         {"item", Json::object({{"type", "message"}, {"role", "assistant"}, {"id", itemId}, {"content", Json::array()}})}}));
}

QByteArray textDelta(const QString &itemId, const QString &delta)
{
    return serverSentEvent("response.output_text.delta",
                           Json::object({{"item_id", itemId}, {"output_index", 0}, {"content_index", 0}, {"delta", delta}}));
}

QByteArray itemDone(Json item)
{
    return serverSentEvent("response.output_item.done", Json::object({{"output_index", 0}, {"item", std::move(item)}}));
}

QByteArray responseCompleted()
{
    const Json usage = Json::object({{"input_tokens", 10},
                                     {"input_tokens_details", Json::object({{"cached_tokens", 0}})},
                                     {"output_tokens", 2},
                                     {"output_tokens_details", Json::object({{"reasoning_tokens", 0}})},
                                     {"total_tokens", 12}});
    return serverSentEvent("response.completed", Json::object({{"response", Json::object({{"id", responseId}, {"usage", usage}})}}));
}

constexpr qint64 modelHeadLimit = 64 * 1024;
constexpr qint64 modelBodyLimit = 64 * 1024 * 1024;

// The Content-Length of a request head; 0 when it has none, -1 when it is no number.
qint64 contentLength(const QByteArray &head)
{
    // The trim also drops the carriage return left by splitting at line feeds, so "Content-Length:
    // 12" gives 12. A negative number comes back as it is, and read() refuses it like -1.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool number = false;
            const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&number);
            return number ? length : -1;
        }
    }
    return 0;
}

// Answers a request too large to read and closes once the answer went; what the client still
// sends is read and dropped, so that closing cannot reset the answer away.
void refuseLargeModelRequest(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    socket->readAll();
    socket->write("HTTP/1.1 413 Content Too Large\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                  "Connection: close\r\n\r\n{}");
}

} // namespace

FakeModelServer::FakeModelServer()
{
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the fake model server cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &FakeModelServer::accept);
}

FakeModelServer::Answer FakeModelServer::textAnswer(const QString &itemId, const QStringList &deltas)
{
    QByteArray events = responseCreated() + messageAdded(itemId);
    for (const QString &delta : deltas)
        events += textDelta(itemId, delta);
    // The finished item repeats the whole text, so it must equal the deltas joined: "Hel" and "lo"
    // end as "Hello".
    const Json content = Json::array({Json::object({{"type", "output_text"}, {"text", deltas.join(QString())}})});
    events += itemDone(Json::object({{"type", "message"}, {"role", "assistant"}, {"id", itemId}, {"content", content}}));
    return {200, events + responseCompleted(), false};
}

void FakeModelServer::answerText(const QString &itemId, const QStringList &deltas)
{
    m_answers.push_back(textAnswer(itemId, deltas));
}

void FakeModelServer::answerEveryRequestWithText(const QString &idPrefix, const QStringList &deltas)
{
    m_standing = StandingText{idPrefix, deltas, 0};
}

FakeModelServer::Answer FakeModelServer::nextAnswer()
{
    if (!m_answers.empty()) {
        Answer next = std::move(m_answers.front());
        m_answers.pop_front();
        return next;
    }
    // The counter rises after use, so the prefix "demo-" gives demo-0, then demo-1. Queued answers
    // do not advance it.
    if (m_standing)
        return textAnswer(m_standing->idPrefix + QString::number(m_standing->given++), m_standing->deltas);
    return {500, QByteArray(), false};
}

void FakeModelServer::answerToolCall(const QString &callId, const Json &arguments)
{
    // The arguments travel as JSON text inside a string, not as a nested object. A callId of "c1"
    // gives the item id "fc_c1", while call_id stays "c1".
    const Json call = Json::object({{"type", "function_call"},
                                    {"id", "fc_" + callId.toStdString()},
                                    {"call_id", callId},
                                    {"name", "exec_command"},
                                    {"arguments", plainJson(arguments)}});
    m_answers.push_back({200, responseCreated() + itemDone(call) + responseCompleted(), false});
}

void FakeModelServer::answerStalled(const QString &itemId, const QString &delta)
{
    // There is no item-done or completed event here, and the final true keeps answer() from
    // closing the connection.
    m_answers.push_back({200, responseCreated() + messageAdded(itemId) + textDelta(itemId, delta), true});
}

void FakeModelServer::answerStatus(int status)
{
    m_answers.push_back({status, QByteArray(), false});
}

void FakeModelServer::answerJson(const Json &body)
{
    m_answers.push_back({200, QByteArray::fromStdString(plainJson(body)), false, "application/json"});
}

void FakeModelServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Moves the socket from m_server to this object. m_incoming is destroyed before m_server,
        // so a socket deleted along with m_server would run the erase below on a map that is
        // already gone.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_incoming.erase(socket); });
    }
}

void FakeModelServer::read(QTcpSocket *socket)
{
    QByteArray &buffer = m_incoming[socket];
    // Reads no more than fills the buffer to both limits plus the four separator bytes, 67174404
    // in all, so a client cannot make it grow further.
    buffer += socket->read(qMax<qint64>(0, modelHeadLimit + 4 + modelBodyLimit - buffer.size()));
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // Until the head is complete the length counts as 0, and only the head limit applies. A
    // declared body of 67108864 bytes passes; one byte more is refused before it is read.
    const qint64 length = headEnd < 0 ? 0 : contentLength(buffer.left(headEnd));
    if ((headEnd < 0 && buffer.size() > modelHeadLimit) || length < 0 || length > modelBodyLimit) {
        m_incoming.erase(socket);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        refuseLargeModelRequest(socket);
        return;
    }
    if (headEnd < 0 || buffer.size() - (headEnd + 4) < length)
        return;
    Json request = parseJson(buffer.mid(headEnd + 4), std::size_t(modelBodyLimit));
    if (m_recording)
        m_requests.push_back(std::move(request));
    // Ends the life of the buffer reference, so nothing below may use it. With the handler gone
    // too, later bytes on this connection cannot take a second answer from the queue.
    m_incoming.erase(socket);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    answer(socket);
    // Comes last, so a listener finds the request already recorded and its answer already taken.
    emit requestReceived();
}

void FakeModelServer::answer(QTcpSocket *socket)
{
    const Answer next = nextAnswer();
    if (next.status != 200) {
        socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(next.status)
                      + " Failure\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        socket->disconnectFromHost();
        return;
    }
    // No Content-Length is sent, so closing the connection marks the end of the body.
    // disconnectFromHost() lets pending bytes go out first; with keepOpen the client sees a
    // response that has not ended.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + next.contentType + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    socket->write(next.events);
    if (!next.keepOpen)
        socket->disconnectFromHost();
}

} // namespace brevanta::local_relay
