#include "tests/support/app/speech_service_double.h"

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
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const qsizetype colon = lines[index].indexOf(':');
        if (colon > 0)
            request.headers[lines[index].left(colon).trimmed().toLower()] = lines[index].mid(colon + 1).trimmed();
    }
    const qsizetype length = request.headers.count("content-length") ? request.headers["content-length"].toLongLong() : 0;
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    m_incoming.erase(socket);
    m_requests.push_back(request);
    const Reply reply = replyTo(request);
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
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
