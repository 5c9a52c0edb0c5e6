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

// The transport of a stand-in for a local service of this user on 127.0.0.1 at a free port: it
// writes its connection file into a folder on request, refuses a request without its bearer token
// (401), records every request, and lets a test replace the answer of one path or hold it
// unanswered. What the endpoints answer is the subclass's replyTo().
class LocalServiceDouble : public QObject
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

    struct Reply
    {
        int status = 200;
        QByteArray body;
    };

    LocalServiceDouble(QString directory, QByteArray token);

    quint16 port() const { return m_server.serverPort(); }
    const QString &directory() const { return m_directory; }
    // Writes local-connection.json (mode 600) with this port and token; the content may be given.
    void writeConnection();
    void writeConnection(const QByteArray &content);
    void removeConnection();

    // Answers the path (without query) with this status and body, raw, from now on.
    void answer(const QByteArray &path, int status, const QByteArray &body);
    // Leaves requests to the path unanswered.
    void hold(const QByteArray &path);
    // Closes every open connection unanswered, as a service that stops does: a held request fails.
    void dropConnections();

    const std::vector<Request> &requests() const { return m_requests; }
    // The requests to `path` (without query), oldest first.
    std::vector<Request> requestsTo(const QByteArray &path) const;

    static QByteArray dumped(const Json &value);

protected:
    // The answer to an authorised request that no test replaced.
    virtual Reply replyTo(const Request &request) = 0;

private:
    void read(QTcpSocket *socket);

    QString m_directory;
    QByteArray m_token;
    QTcpServer m_server;
    std::map<QByteArray, Reply> m_answers;
    std::vector<QByteArray> m_held;
    std::map<QTcpSocket *, QByteArray> m_incoming;
    std::vector<Request> m_requests;
};

} // namespace brevanta::test
