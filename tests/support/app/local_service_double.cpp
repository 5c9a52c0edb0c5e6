/*
 * Serves HTTP on the loopback interface from the test's own event loop, one request to a
 * connection. Bytes gather in a buffer for each socket until completeHttpRequest() finds a whole
 * request, which is then recorded and either held, refused, given a replaced answer or passed to
 * the subclass's replyTo(). The event loop must run for any of this to happen.
 */
#include "tests/support/app/local_service_double.h"

#include "tests/support/app/loopback_http_request.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <iterator>

namespace brevanta::test {

Json LocalServiceDouble::Request::json() const
{
    // Exceptions are off here: a body that is not JSON gives a discarded value.
    return Json::parse(body.toStdString(), nullptr, false);
}

QByteArray LocalServiceDouble::Request::header(const QByteArray &lowerName) const
{
    // The match is exact, so the name must be given in lower case; an absent header and an empty
    // one look alike here, and hasHeader() tells them apart.
    const auto found = headers.find(lowerName);
    return found == headers.end() ? QByteArray() : found->second;
}

LocalServiceDouble::LocalServiceDouble(QString directory, QByteArray token)
    : m_directory(std::move(directory))
    , m_token(std::move(token))
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] { m_incoming.erase(socket); });
        }
    });
}

QByteArray LocalServiceDouble::dumped(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

void LocalServiceDouble::writeConnection()
{
    writeConnection(dumped({{"port", port()}, {"token", m_token.toStdString()}}));
}

void LocalServiceDouble::writeConnection(const QByteArray &content)
{
    QFile file(m_directory + QStringLiteral("/local-connection.json"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void LocalServiceDouble::removeConnection()
{
    QFile::remove(m_directory + QStringLiteral("/local-connection.json"));
}

void LocalServiceDouble::answer(const QByteArray &path, int status, const QByteArray &body)
{
    m_answers[path] = {status, body};
}

void LocalServiceDouble::hold(const QByteArray &path)
{
    m_held.push_back(path);
}

void LocalServiceDouble::dropConnections()
{
    // Accepted sockets are children of the server. Aborting one only queues its deletion, so the
    // list stays valid through the loop.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        socket->abort();
}

std::vector<LocalServiceDouble::Request> LocalServiceDouble::requestsTo(const QByteArray &path) const
{
    std::vector<Request> found;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(found),
                 [&path](const Request &request) { return request.path() == path; });
    return found;
}

void LocalServiceDouble::read(QTcpSocket *socket)
{
    QByteArray &buffer = m_incoming[socket];
    buffer += socket->readAll();
    const std::optional<LoopbackHttpRequest> complete = completeHttpRequest(buffer);
    if (!complete)
        return;
    // Copied out before the erase below, which ends the buffer that the reference names.
    const Request request{complete->method, complete->target, complete->headers, complete->body};
    m_incoming.erase(socket);
    // Recorded before the hold and the token are looked at, so held and refused requests show up
    // in requests() too.
    m_requests.push_back(request);
    if (std::find(m_held.begin(), m_held.end(), request.path()) != m_held.end())
        return;
    Reply reply{401, R"({"error":"unauthorized"})"};
    // The token comes first: a replaced answer is also given only to an authorised request.
    if (request.header("authorization") == "Bearer " + m_token) {
        const auto answer = m_answers.find(request.path());
        reply = answer != m_answers.end() ? answer->second : replyTo(request);
    }
    socket->write(closingJsonReply(reply.status, reply.body));
    socket->disconnectFromHost();
}

} // namespace brevanta::test
