#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <deque>
#include <map>
#include <optional>
#include <vector>

class QTcpSocket;

namespace brevanta::local_relay {

// A stand-in for the model endpoint the agent calls: POST /v1/responses on 127.0.0.1 at a free
// port, each request answered with the next answer the test queued, as server-sent events.
// A request with nothing queued gets the standing answer, when there is one, else HTTP 500; one
// with a head or body over its limits gets 413 before the body is read.
class FakeModelServer : public QObject
{
    Q_OBJECT

public:
    FakeModelServer();

    quint16 port() const { return m_server.serverPort(); }

    // An assistant message `itemId` streamed as `deltas`, then the response completed.
    void answerText(const QString &itemId, const QStringList &deltas);
    // A call of the shell tool with `arguments` (`cmd` and any more); the agent answers it in a
    // second request.
    void answerToolCall(const QString &callId, const Json &arguments);
    // The message started with one delta, then the stream left open until the agent lets go.
    void answerStalled(const QString &itemId, const QString &delta);
    // A bare HTTP status.
    void answerStatus(int status);
    // A JSON body: the server also stands in for other loopback services the agent calls.
    void answerJson(const Json &body);
    // From now on, a request with nothing queued is answered with an assistant message of
    // `deltas`, its id `idPrefix` and the number of such answers given before: a server left
    // running answers for as long as it runs.
    void answerEveryRequestWithText(const QString &idPrefix, const QStringList &deltas);

    // Every request body received while recording, in order.
    const std::vector<Json> &requests() const { return m_requests; }
    // Off: no request is kept, so that a server left running holds nothing of them. On by default.
    void setRecording(bool recording) { m_recording = recording; }

signals:
    void requestReceived();

private:
    struct Answer
    {
        int status = 200;
        QByteArray events;
        bool keepOpen = false;
        QByteArray contentType = "text/event-stream";
    };

    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket);
    static Answer textAnswer(const QString &itemId, const QStringList &deltas);
    Answer nextAnswer();

    QTcpServer m_server;
    std::deque<Answer> m_answers;
    struct StandingText
    {
        QString idPrefix;
        QStringList deltas;
        quint64 given = 0;
    };
    std::optional<StandingText> m_standing;
    std::vector<Json> m_requests;
    bool m_recording = true;
    // Request bytes read so far, per connection not yet answered.
    std::map<QTcpSocket *, QByteArray> m_incoming;
};

} // namespace brevanta::local_relay
