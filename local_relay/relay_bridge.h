#pragma once

#include "app/common/json.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <memory>

namespace brevanta::test {

// One client connected to the relay double's `bridge` WebSocket: it records every text frame
// the client sent, and lets the test send frames, close with a code or drop the connection.
class RelayBridge : public QObject
{
    Q_OBJECT

public:
    explicit RelayBridge(QWebSocket *socket);
    ~RelayBridge() override;

    // The upgrade request as the client sent it.
    QNetworkRequest request() const;
    // Every text frame received, in order.
    const QStringList &received() const { return m_received; }
    // Received frame `index` as JSON; a ValidationFailure when it is not.
    Json receivedJson(qsizetype index) const;
    bool isOpen() const;

    void send(const Json &frame);
    void sendText(const QString &text);
    void close(int code, const QString &reason);
    // Cuts the connection without a close frame.
    void drop();

signals:
    void textReceived();
    void disconnected();

private:
    std::unique_ptr<QWebSocket> m_socket;
    QStringList m_received;
};

} // namespace brevanta::test
