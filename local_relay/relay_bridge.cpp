#include "local_relay/relay_bridge.h"

#include <QWebSocketProtocol>

namespace brevanta::local_relay {

namespace {

// As the application's bridge: a longer frame or message closes the bridge before it is held whole.
constexpr std::size_t frameLimit = 32 * 1024 * 1024;

} // namespace

RelayBridge::RelayBridge(QWebSocket *socket, bool recording)
    : m_socket(socket)
    , m_recording(recording)
{
    m_socket->setParent(nullptr);
    m_socket->setMaxAllowedIncomingFrameSize(frameLimit);
    m_socket->setMaxAllowedIncomingMessageSize(frameLimit);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        ++m_frameCount;
        if (m_recording)
            m_received.append(text);
        emit textReceived(text);
    });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &RelayBridge::disconnected);
}

RelayBridge::~RelayBridge() = default;

QNetworkRequest RelayBridge::request() const
{
    return m_socket->request();
}

Json RelayBridge::receivedJson(qsizetype index) const
{
    return frameJson(m_received.at(index));
}

Json RelayBridge::frameJson(const QString &text)
{
    return parseJson(text.toUtf8(), frameLimit);
}

bool RelayBridge::isOpen() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RelayBridge::send(const Json &frame)
{
    sendText(QString::fromStdString(plainJson(frame)));
}

void RelayBridge::sendText(const QString &text)
{
    m_socket->sendTextMessage(text);
}

void RelayBridge::close(int code, const QString &reason)
{
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void RelayBridge::drop()
{
    m_socket->abort();
}

} // namespace brevanta::local_relay
