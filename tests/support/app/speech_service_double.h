#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <map>
#include <vector>

class QTcpSocket;

namespace brevanta::test {

// A stand-in for the computer's local speech-recognition service on 127.0.0.1 at a free port:
// GET /health answers the scripted health reply; POST /transcribe answers 401 unless it carries
// the expected bearer token, else the scripted recognition reply. Every request is recorded.
class SpeechServiceDouble : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        std::map<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    explicit SpeechServiceDouble(QByteArray token);

    QUrl base() const;

    void setHealth(int status, const Json &body);
    void setRecognition(int status, const Json &body);
    // The recognition reply's body as given, which need not be JSON.
    void setRecognitionBody(int status, QByteArray body);

    const std::vector<Request> &requests() const { return m_requests; }
    // The requests to `path` ("/health", "/transcribe").
    std::vector<Request> requestsTo(const QByteArray &path) const;

private:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };

    void read(QTcpSocket *socket);
    Reply replyTo(const Request &request) const;

    QTcpServer m_server;
    QByteArray m_token;
    Reply m_health{200, R"({"ok":true,"local":true})"};
    Reply m_recognition{200, R"({"text":""})"};
    std::map<QTcpSocket *, QByteArray> m_incoming;
    std::vector<Request> m_requests;
};

} // namespace brevanta::test
