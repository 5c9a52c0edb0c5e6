#include "tests/support/app/speech_service_double.h"

#include "tests/support/app/loopback_http_request.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace brevanta::test {

SpeechServiceDouble::SpeechServiceDouble(QByteArray token)
    : m_token(std::move(token))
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

QUrl SpeechServiceDouble::base() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
}

void SpeechServiceDouble::setHealth(int status, const Json &body)
{
    m_health = {status, QByteArray::fromStdString(body.dump())};
}

void SpeechServiceDouble::setRecognition(int status, const Json &body)
{
    m_recognition = {status, QByteArray::fromStdString(body.dump())};
}

void SpeechServiceDouble::setRecognitionBody(int status, QByteArray body)
{
    m_recognition = {status, std::move(body)};
}

std::vector<SpeechServiceDouble::Request> SpeechServiceDouble::requestsTo(const QByteArray &path) const
{
    std::vector<Request> found;
    for (const Request &request : m_requests) {
        if (request.path == path)
            found.push_back(request);
    }
    return found;
}

void SpeechServiceDouble::read(QTcpSocket *socket)
{
    QByteArray &buffer = m_incoming[socket];
    buffer += socket->readAll();
    const std::optional<LoopbackHttpRequest> complete = completeHttpRequest(buffer);
    if (!complete)
        return;
    const Request request{complete->method, complete->target, complete->headers, complete->body};
    m_incoming.erase(socket);
    m_requests.push_back(request);
    const Reply reply = replyTo(request);
    socket->write(closingJsonReply(reply.status, reply.body));
    socket->disconnectFromHost();
}

SpeechServiceDouble::Reply SpeechServiceDouble::replyTo(const Request &request) const
{
    if (request.method == "GET" && request.path == "/health")
        return m_health;
    if (request.method != "POST" || request.path != "/transcribe")
        return {404, R"({"detail":"not found"})"};
    const auto authorization = request.headers.find("authorization");
    if (authorization == request.headers.end() || authorization->second != "Bearer " + m_token)
        return {401, R"({"detail":"bad token"})"};
    return m_recognition;
}

} // namespace brevanta::test
