#pragma once

#include "app/common/clock.h"
#include "local_relay/relay_exchange.h"

#include <QByteArray>
#include <QObject>
#include <QSslSocket>

#include <chrono>
#include <memory>
#include <optional>

namespace brevanta::local_relay {

class RelayDouble;

// One accepted TLS connection of the relay double: reads one HTTP/1.1 request with a bounded
// head and body, has the double answer it, writes the reply and closes, or, on a double that
// keeps connections alive, reads the next request. A WebSocket upgrade to the bridge is handed
// back to the double untouched.
class RelayConnection : public QObject
{
    Q_OBJECT

public:
    // Lives as a child of `socket`.
    RelayConnection(QSslSocket *socket, RelayDouble &relay);
    ~RelayConnection() override;

    // Whether it still waits for its handshake or a whole request, or for a client to leave:
    // such a connection is the first let go when the relay has no place for a new one.
    bool waiting() const { return !m_answering; }
    // Whether its TLS handshake ended.
    bool handshaken() const { return m_socket->isEncrypted(); }
    // Cuts the connection at once.
    void close();

private:
    void readAvailable();
    bool readHead();
    void readBody();
    // Under a read pace: what may still be read of the body in this share, waiting for the next
    // share once it is spent.
    qint64 paceAllowance(qint64 wanted);
    void spend(qint64 read);
    void answer(const RelayReply &reply);
    void write(const RelayReply &reply);
    // Hands the socket more of the reply as it drains, so that a large body is never buffered
    // whole twice; once all of it went, closes or takes the next request, unless the reply stalls.
    void feed();
    // Closes the connection when what it still has to send of its reply makes no progress within
    // the double's request timeout: a client that reads nothing holds its place no longer.
    void awaitProgress();
    void takeNextRequest();
    // Closes the connection unless a whole request, head and body, arrives within the double's
    // request timeout, however it trickles.
    void awaitRequest();
    // Closes the connection `after` this long, telling `reason` when given.
    void closeLater(const QString &reason, std::chrono::milliseconds after);
    // Answers a request it will not read on, and drains the rest so that closing the
    // connection cannot reset the answer away.
    void refuse(int status, const char *detail);
    void refuse(const RelayReply &reply);

    QSslSocket *m_socket;
    RelayDouble &m_relay;
    std::optional<RelayRequest> m_request;
    qint64 m_bodyLength = 0;
    bool m_draining = false;
    // From a whole request until its reply went.
    bool m_answering = false;
    std::unique_ptr<Timer> m_delay;
    // Runs while the connection waits for its handshake, for a whole request, or for a refused
    // client to leave.
    std::unique_ptr<Timer> m_headWait;
    // The bytes the read pace still allows before the next share, and its timer.
    qint64 m_allowance = 0;
    std::unique_ptr<Timer> m_pace;
    // Runs while some of the reply waits to go, from the last of it that went.
    std::unique_ptr<Timer> m_progressWait;
    // The reply's bytes after its head, how many went, and how many may go.
    QByteArray m_out;
    qint64 m_written = 0;
    qint64 m_end = 0;
    bool m_closeAtEnd = true;
};

} // namespace brevanta::local_relay
