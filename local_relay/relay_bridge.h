#pragma once

#include "app/common/json.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <memory>

namespace brevanta::local_relay {

// One client connected to the relay double's `bridge` WebSocket: it counts the text frames the
// client sent, records them when asked to, and lets the test send frames, close with a code or
// drop the connection.
class RelayBridge : public QObject
{
    Q_OBJECT

public:
    // With `recording`, every text frame received is kept for received().
    RelayBridge(QWebSocket *socket, bool recording);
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
    void sendText(const QString &text);
    void close(int code, const QString &reason);
    // Cuts the connection without a close frame.
    void drop();

signals:
    // Frame number frameCount() arrived.
    void textReceived(const QString &text);
    void disconnected();

private:
    std::unique_ptr<QWebSocket> m_socket;
    bool m_recording;
    QStringList m_received;
    qsizetype m_frameCount = 0;
};

} // namespace brevanta::local_relay
