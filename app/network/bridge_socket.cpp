#include "app/network/bridge_socket.h"

#include "app/common/failures.h"
#include "app/common/time_limit.h"
#include "app/common/toolkit_errors.h"
#include "app/network/bridge_frame.h"

#include <QNetworkRequest>

namespace brevanta {

namespace {

const QString openTimeout = QStringLiteral("Сервер не ответил на подключение за 15 секунд");

QString openingFailureText(const QWebSocket &socket)
{
    return QStringLiteral("Не удалось подключиться к серверу: %1").arg(socketErrorText(socket.error()));
}

} // namespace

BridgeSocket::BridgeSocket(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    // A longer frame or message closes the connection as its length is read, before it is buffered.
    m_socket.setMaxAllowedIncomingFrameSize(quint64(bridgeFrameLimit));
    m_socket.setMaxAllowedIncomingMessageSize(quint64(bridgeFrameLimit));
    connect(&m_socket, &QWebSocket::connected, this, [this] { endOpening(std::nullopt); });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &BridgeSocket::textReceived);
    connect(&m_socket, &QWebSocket::pong, this, [this] { m_pongPending = false; });
    // Qt 6.4 names the error signal error(); errorOccurred came later.
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] {
        if (!m_open)
            endOpening(openingFailureText(m_socket));
        else
            reportLost();
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        if (!m_open)
            endOpening(QStringLiteral("Сервер закрыл подключение"));
        else
            reportLost();
    });
}

BridgeSocket::~BridgeSocket()
{
    // The socket goes after this object's other members: it must reach none of them.
    QObject::disconnect(&m_socket, nullptr, this, nullptr);
}

QCoro::Task<> BridgeSocket::open(QUrl address, std::chrono::milliseconds limit)
{
    m_socket.open(QNetworkRequest(address));
    QCoro::Task<> opening = opened();
    QCoro::Task<> limited = withinTimeLimit(std::move(opening), m_clock, limit, openTimeout);
    co_await std::move(limited);
}

QCoro::Task<> BridgeSocket::opened()
{
    co_await m_opening;
    if (m_openFailure)
        throw Failure(*m_openFailure);
}

void BridgeSocket::endOpening(std::optional<QString> failure)
{
    if (m_opening.completed())
        return;
    m_open = !failure;
    m_openFailure = std::move(failure);
    m_opening.complete();
}

void BridgeSocket::keepAlive(std::chrono::milliseconds interval)
{
    // Real time, not the link's clock: pongs travel in real time, so a clock moved on by a test
    // would otherwise drop every bridge whose pong was still on its way.
    m_pingTimer = Clock::system().startTimer(interval, false);
    connect(m_pingTimer.get(), &Timer::timeout, this, &BridgeSocket::pingOrDrop);
}

void BridgeSocket::pingOrDrop()
{
    if (m_pongPending) {
        m_pingTimer.reset();
        m_socket.abort();
        reportLost();
        return;
    }
    m_pongPending = true;
    m_socket.ping();
}

bool BridgeSocket::sendText(const QString &text)
{
    if (!m_open || m_ended || !m_socket.isValid())
        return false;
    return m_socket.sendTextMessage(text) > 0;
}

void BridgeSocket::close()
{
    // An opening still awaited ends now instead of never.
    endOpening(QStringLiteral("Подключение закрыто"));
    m_ended = true;
    m_pingTimer.reset();
    // Frames written before the close are handed to the system first, which still delivers them;
    // abort() would drop them with the socket's buffer.
    m_socket.flush();
    // QWebSocket::close() always sends a close code (1000 when none is given); abort() ends the
    // connection without a close frame, so the relay gets no code.
    m_socket.abort();
}

std::optional<int> BridgeSocket::closeCode() const
{
    if (m_socket.closeReason().isEmpty() && m_socket.closeCode() == QWebSocketProtocol::CloseCodeNormal)
        return std::nullopt;
    return static_cast<int>(m_socket.closeCode());
}

void BridgeSocket::reportLost()
{
    if (std::exchange(m_ended, true))
        return;
    m_pingTimer.reset();
    emit lost();
}

} // namespace brevanta
