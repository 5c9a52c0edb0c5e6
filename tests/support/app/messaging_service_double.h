#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <map>
#include <vector>

class QTcpSocket;

namespace brevanta::test {

// A stand-in for the local messaging service on 127.0.0.1 at a free port. It writes its
// connection file into a folder on request, refuses a request without its bearer token (401), and
// serves the endpoints the settings page calls from a small state of its own: the status
// (accounts and providers), the outbox, contacts, chat history, uploads, drafts and confirmations.
// A test may replace the answer of one path, or hold it unanswered. Every request is recorded.
class MessagingServiceDouble : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        // The path with its query, as sent.
        QByteArray target;
        std::map<QByteArray, QByteArray> headers;
        QByteArray body;

        QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
        Json json() const;
        bool hasHeader(const QByteArray &lowerName) const { return headers.count(lowerName) > 0; }
        QByteArray header(const QByteArray &lowerName) const;
    };

    explicit MessagingServiceDouble(QString directory, QByteArray token = QByteArrayLiteral("service-token"));

    quint16 port() const { return m_server.serverPort(); }
    // Writes local-connection.json (mode 600) with this port and token; the content may be given.
    void writeConnection();
    void writeConnection(const QByteArray &content);
    void removeConnection();

    // The state the endpoints serve and change.
    Json status = Json::object();
    JsonArray outbox;
    JsonArray contacts;
    JsonArray history;
    // The `state` that "POST /api/telegram/login" answers; "ready" connects Telegram.
    QString loginState = QStringLiteral("ready");

    // Answers the path (without query) with this status and body, raw, from now on.
    void answer(const QByteArray &path, int status, const QByteArray &body);
    // Leaves requests to the path unanswered.
    void hold(const QByteArray &path);

    const std::vector<Request> &requests() const { return m_requests; }
    // The requests to `path` (without query), oldest first.
    std::vector<Request> requestsTo(const QByteArray &path) const;
    // A small PNG as standard base64 behind a data-URL prefix.
    static QString samplePng();

private:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };

    void read(QTcpSocket *socket);
    Reply replyTo(const Request &request);
    Json &provider(const std::string &messenger);
    Json *account(const std::string &messenger);

    QString m_directory;
    QByteArray m_token;
    QTcpServer m_server;
    std::map<QByteArray, Reply> m_answers;
    std::vector<QByteArray> m_held;
    std::map<QTcpSocket *, QByteArray> m_incoming;
    std::vector<Request> m_requests;
    int m_counter = 0;
};

} // namespace brevanta::test
