#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <chrono>
#include <memory>

namespace brevanta::local_relay {

// One client connected to the relay double's `bridge` WebSocket: it counts the text frames the
// client sent, records them when asked to, and lets the test send frames, close with a code or
// drop the connection. It holds its client to bounds: a first frame no larger than a request
// without a sign-in may be, later frames and messages no larger than the application's, a message
// begun finished within a deadline, and output that the client leaves unread neither past a cap
// nor stalled past that deadline; a client past them is cut off.
class RelayBridge : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        // The clock of the deadline.
        Clock &clock;
        // How long a message may take from its first frame to its last, and how long output may
        // wait without any of it going.
        std::chrono::milliseconds deadline;
        // The most bytes that may wait unsent.
        qint64 unsent;
    };

    // With `recording`, every text frame received is kept for received(). `transport` is the
    // connection `socket` runs on, whose unsent bytes count; when none is given, the socket's own.
    RelayBridge(QWebSocket *socket, QSslSocket *transport, bool recording, Limits limits);
    ~RelayBridge() override;

    // The upgrade request as the client sent it.
    QNetworkRequest request() const;
    // Every text frame received, in order, on a recording bridge; empty otherwise.
    const QStringList &received() const { return m_received; }
    // How many text frames arrived, recorded or not.
    qsizetype frameCount() const { return m_frameCount; }
    // Received frame `index` as JSON; a ValidationFailure when it is not.
    Json receivedJson(qsizetype index) const;
    // A frame's text as JSON; a ValidationFailure when it is not.
    static Json frameJson(const QString &text);
    bool isOpen() const;
    void send(const Json &frame);
    // Sends `frame` in answer to one a client may send again and again, such as a ping, unless the
    // answer before it is still waiting to go: a client that reads none holds no more of them.
    void answer(const Json &frame);
    void sendText(const QString &text);
    void close(int code, const QString &reason);
    // Cuts the connection without a close frame.
    void drop();

signals:
    // Frame number frameCount() arrived.
    void textReceived(const QString &text);
    void disconnected();
    // The client went past one of the bridge's bounds and was cut off: `reason` in words.
    void cutOff(const QString &reason);

private:
    qint64 unsentBytes() const;
    // A frame of a message arrived: the message's deadline runs until its last.
    void frameArrived(bool last);
    // Cuts the client off once its unsent output passes the cap; else the output's deadline runs
    // while any of it waits.
    void checkOutput();
    // Some output went: the deadline starts over while more waits.
    void outputWent();
    void cut(const QString &reason);

    std::unique_ptr<QWebSocket> m_socket;
    QPointer<QSslSocket> m_transport;
    bool m_recording;
    Limits m_limits;
    QStringList m_received;
    qsizetype m_frameCount = 0;
    // An answer went out after the output last drained.
    bool m_answerWaits = false;
    std::unique_ptr<Timer> m_messageWait;
    std::unique_ptr<Timer> m_outputWait;
};

} // namespace brevanta::local_relay
