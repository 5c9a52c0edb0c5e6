/*
 * Wraps one WebSocket client, hands its text messages on as signals and holds it to bounds in both
 * directions. Incoming frames drive one timer, for a message left unfinished, and unsent output
 * drives another, for a client that accepts nothing. Sending a text is followed by a check of what
 * still waits, and a deadline or cap that is passed ends in one place, which tells the reason and
 * then aborts the socket.
 */
#include "local_relay/relay_bridge.h"

#include <QWebSocketProtocol>

namespace brevanta::local_relay {

namespace {

// As the application's bridge: a longer frame or message closes the bridge before it is held whole.
constexpr std::size_t frameLimit = 32 * 1024 * 1024;
// Until its first frame names a sign-in, a bridge brings no more than a request without one.
constexpr std::size_t firstFrameLimit = 64 * 1024;

} // namespace

RelayBridge::RelayBridge(QWebSocket *socket, QSslSocket *transport, bool recording, Limits limits)
    : m_socket(socket)
    , m_transport(transport)
    , m_recording(recording)
    , m_limits(limits)
    , m_messageWait(limits.clock.makeTimer())
    , m_outputWait(limits.clock.makeTimer())
{
    // The unique_ptr owns the socket from here on; a parent left in place could delete it a second
    // time.
    m_socket->setParent(nullptr);
    m_socket->setMaxAllowedIncomingFrameSize(firstFrameLimit);
    m_socket->setMaxAllowedIncomingMessageSize(firstFrameLimit);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        ++m_frameCount;
        if (m_recording)
            m_received.append(text);
        emit textReceived(text);
        // Raised only after the receivers have handled the first frame, and not when one of them
        // closed the bridge over it.
        if (m_frameCount == 1 && isOpen()) {
            m_socket->setMaxAllowedIncomingFrameSize(frameLimit);
            m_socket->setMaxAllowedIncomingMessageSize(frameLimit);
        }
    });
    connect(m_socket.get(), &QWebSocket::textFrameReceived, this, [this](const QString &, bool last) { frameArrived(last); });
    connect(m_socket.get(), &QWebSocket::binaryFrameReceived, this, [this](const QByteArray &, bool last) { frameArrived(last); });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &RelayBridge::disconnected);
    m_messageWait->setSingleShot(true);
    connect(m_messageWait.get(), &Timer::timeout, this, [this] {
        cut(QStringLiteral("мост не закончил сообщение за %1 с, соединение закрыто").arg(m_limits.deadline.count() / 1000.0));
    });
    m_outputWait->setSingleShot(true);
    connect(m_outputWait.get(), &Timer::timeout, this, [this] {
        cut(QStringLiteral("клиент моста ничего не принял за %1 с, соединение закрыто").arg(m_limits.deadline.count() / 1000.0));
    });
    if (m_transport) {
        // After the socket read: what it answered by itself, such as a pong, counts too.
        connect(m_transport, &QSslSocket::readyRead, this, &RelayBridge::checkOutput);
        connect(m_transport, &QSslSocket::encryptedBytesWritten, this, &RelayBridge::outputWent);
        connect(m_transport, &QSslSocket::bytesWritten, this, &RelayBridge::outputWent);
    } else {
        connect(m_socket.get(), &QWebSocket::bytesWritten, this, &RelayBridge::outputWent);
    }
}

// Members go in reverse order, so m_outputWait is gone before m_socket flushes; outputWent() must
// not be reached by then.
RelayBridge::~RelayBridge()
{
    // The socket flushes its transport as it goes, after the rest of the bridge went.
    if (m_transport)
        m_transport->disconnect(this);
}

QNetworkRequest RelayBridge::request() const
{
    return m_socket->request();
}

// `index` must be below received().size(), which stays 0 on a bridge that does not record.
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

qint64 RelayBridge::unsentBytes() const
{
    if (!m_transport)
        return m_socket->bytesToWrite();
    // Bytes wait in two places under TLS: plain ones not yet encrypted, and encrypted ones not yet
    // sent.
    return m_transport->bytesToWrite() + m_transport->encryptedBytesToWrite();
}

void RelayBridge::send(const Json &frame)
{
    sendText(QString::fromStdString(plainJson(frame)));
}

void RelayBridge::answer(const Json &frame)
{
    if (m_answerWaits)
        return;
    // Set before sending, so that a drain signalled during the send clears it and is not
    // overwritten.
    m_answerWaits = true;
    send(frame);
}

void RelayBridge::sendText(const QString &text)
{
    m_socket->sendTextMessage(text);
    // This may cut the client off, so the bridge can be closed by the time a send returns.
    checkOutput();
}

void RelayBridge::close(int code, const QString &reason)
{
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void RelayBridge::drop()
{
    m_messageWait->stop();
    m_outputWait->stop();
    m_socket->abort();
}

// Later fragments do not extend the deadline: with 10 s, fragments at 0, 4 and 8 s still end in a
// cut at 10 s.
void RelayBridge::frameArrived(bool last)
{
    if (last)
        m_messageWait->stop();
    else if (!m_messageWait->isActive())
        m_messageWait->start(m_limits.deadline);
}

void RelayBridge::checkOutput()
{
    const qint64 unsent = unsentBytes();
    if (unsent > m_limits.unsent) {
        cut(QStringLiteral("клиент моста не принял %1 байт, больше допустимых %2, соединение закрыто").arg(unsent).arg(m_limits.unsent));
        return;
    }
    // A running deadline is left alone, since sending more is no sign that the client accepts
    // anything.
    if (unsent > 0 && !m_outputWait->isActive())
        m_outputWait->start(m_limits.deadline);
}

void RelayBridge::outputWent()
{
    if (unsentBytes() > 0) {
        m_outputWait->start(m_limits.deadline);
        return;
    }
    m_outputWait->stop();
    m_answerWaits = false;
}

void RelayBridge::cut(const QString &reason)
{
    if (!isOpen())
        return;
    // Told before the abort, so the reason comes ahead of disconnected(); a receiver must not
    // delete the bridge here, as drop() still runs on it.
    emit cutOff(reason);
    drop();
}

} // namespace brevanta::local_relay
