#pragma once

#include "app/common/clock.h"
#include "app/common/completion.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace brevanta {

// One WebSocket of a computer's bridge to the relay, for one connection attempt: opened once,
// never reopened. It reports text messages and the end of the connection; what they mean is the
// link's business.
class BridgeSocket : public QObject
{
    Q_OBJECT

public:
    explicit BridgeSocket(Clock &clock, QObject *parent = nullptr);
    ~BridgeSocket() override;

    // Opens the socket to `address` with no subprotocol and no extra headers; fails with the
    // socket's error, or when it is not open within `limit`.
    QCoro::Task<> open(QUrl address, std::chrono::milliseconds limit);
    // Sends a protocol-level ping every `interval` of real time and drops the connection when the
    // pong of the previous ping has not arrived by the next one.
    void keepAlive(std::chrono::milliseconds interval);
    // Writes one text message; false when it could not be written.
    bool sendText(const QString &text);
    // Ends the connection at once without a close code: what was written before still goes out,
    // no close frame is sent and none is awaited; lost() is not emitted for it.
    void close();
    // The relay's close code, none when it gave none.
    std::optional<int> closeCode() const;

signals:
    void textReceived(const QString &text);
    // The connection ended or failed after it was open; emitted once.
    void lost();

private:
    QCoro::Task<> opened();
    void endOpening(std::optional<QString> failure);
    void reportLost();
    void pingOrDrop();

    Clock &m_clock;
    QWebSocket m_socket;
    Completion m_opening;
    std::optional<QString> m_openFailure;
    bool m_open = false;
    bool m_ended = false;
    bool m_pongPending = false;
    OwnedTimer m_pingTimer;
};

} // namespace brevanta
