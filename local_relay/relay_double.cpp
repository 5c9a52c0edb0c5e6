/*
 * Runs an HTTPS relay on the local host that answers requests from registered routes and turns
 * upgrades on the bridge path into WebSocket bridges. acceptConnections() wraps each accepted
 * socket in a RelayConnection. An ordinary request is answered by respond(), which runs guard,
 * handler and settle step in that order. An upgrade goes through acceptBridge() to a
 * QWebSocketServer, whose finished handshakes adoptBridges() collects. Limits on connections and
 * bridges, and the wait for a bridge's first frame, bound what clients can hold open.
 */
#include "local_relay/relay_double.h"

#include "app/common/failures.h"
#include "local_relay/relay_connection.h"

#include <QSslConfiguration>
#include <QWebSocketProtocol>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace brevanta::local_relay {

namespace {

constexpr qint64 defaultBodyLimit = 32 * 1024 * 1024;
constexpr std::chrono::hours renewalCheckPeriod{1};
const QString basePath = QStringLiteral("/kelvaro/");
const QString bridgePath = QStringLiteral("/bridge");

// "/kelvaro/api/me" is the relay path "/api/me"; paths outside the base have none.
std::optional<QString> relayPath(const QString &path)
{
    if (!path.startsWith(basePath))
        return std::nullopt;
    // Keeps the base's closing slash as the start of the relay path: the base has 9 characters, so
    // "/kelvaro/api/me" is cut at 8 and gives "/api/me". "/kelvaro" without that slash is outside
    // the base.
    return path.mid(basePath.size() - 1);
}

} // namespace

RelayDouble::RelayDouble(Clock &clock)
    : m_clock(clock)
    , m_bodyLimit(defaultBodyLimit)
    , m_server(std::make_unique<RelayListener>())
    , m_bridgeServer(std::make_unique<QWebSocketServer>(QStringLiteral("relay double"), QWebSocketServer::NonSecureMode))
{
    // Port 0 lets the system pick a free port, which baseUrl() then reports.
    listen(0);
}

RelayDouble::RelayDouble(const std::filesystem::path &authorityFolder, quint16 port, Clock &clock)
    : m_clock(clock)
    , m_authority(authorityFolder, clock)
    , m_bodyLimit(defaultBodyLimit)
    , m_server(std::make_unique<RelayListener>())
    , m_bridgeServer(std::make_unique<QWebSocketServer>(QStringLiteral("relay double"), QWebSocketServer::NonSecureMode))
{
    listen(port);
    // Connections made after a renewal get the new certificate; those open keep theirs.
    m_renewal = m_clock.makeTimer();
    connect(m_renewal.get(), &Timer::timeout, this, [this] {
        // Replacing m_tls is enough, because acceptConnections() sets it on each socket it takes.
        if (m_authority.renewServerIfDue())
            m_tls = tlsConfiguration();
    });
    m_renewal->start(renewalCheckPeriod);
}

RelayDouble::PortTaken::PortTaken(quint16 port)
    : std::runtime_error("port " + std::to_string(port) + " on 127.0.0.1 is taken by another program")
    , m_port(port)
{
}

QSslConfiguration RelayDouble::tlsConfiguration() const
{
    QSslConfiguration tls = m_authority.serverConfiguration();
    // HTTP/1.1 only: a client that offers HTTP/2 falls back to it.
    tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    return tls;
}

void RelayDouble::listen(quint16 port)
{
    // Made before listening starts, so that the first connection already finds a certificate.
    m_tls = tlsConfiguration();
    connect(m_server.get(), &QTcpServer::newConnection, this, &RelayDouble::acceptConnections);
    // The bridge server is never told to listen; its sockets come from acceptBridge() once the
    // upgrade request has been read.
    connect(m_bridgeServer.get(), &QWebSocketServer::newConnection, this, &RelayDouble::adoptBridges);
    // A flood of connections must not leave the kernel dropping those of a signed-in client before
    // the relay sees them.
    m_server->setListenBacklogSize(1024);
    if (m_server->listen(QHostAddress::LocalHost, port))
        return;
    // Only a port the caller named can be reported as taken; with port 0, and for other errors,
    // the general failure below is thrown.
    if (port != 0 && m_server->serverError() == QAbstractSocket::AddressInUseError)
        throw PortTaken(port);
    throw std::runtime_error("relay double cannot listen: " + m_server->errorString().toStdString());
}

RelayDouble::~RelayDouble() = default;

QList<RelayRequest> RelayDouble::requestsTo(const QString &path, const QString &method) const
{
    // The path is given without the base, and an empty method matches any. Requests are kept only
    // while recording is on, so without it the result is empty.
    QList<RelayRequest> found;
    for (const RelayRequest &request : m_requests) {
        if (relayPath(request.path) == path && (method.isEmpty() || request.method == method))
            found.append(request);
    }
    return found;
}

QUrl RelayDouble::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(basePath));
}

QUrl RelayDouble::bridgeUrl() const
{
    // The leading slash is dropped so that the path resolves below the base, as "/kelvaro/bridge";
    // with it, the URL would lose the base.
    QUrl url = baseUrl().resolved(QUrl(bridgePath.mid(1)));
    url.setScheme(QStringLiteral("wss"));
    return url;
}

void RelayDouble::throttleReads(ReadPace pace)
{
    m_readPace = pace;
    // Accepted connections inherit both: the segment size announced to the client keeps its send
    // buffer small, and the receive buffer bounds what waits unread in the kernel.
    const int descriptor = int(m_server->socketDescriptor());
    const int segment = 1024;
    const int window = 16 * 1024;
    // Set on the listening socket, so these two options reach connections accepted from now on and
    // not those already open.
    if (setsockopt(descriptor, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0
        || setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0)
        throw std::runtime_error("relay double cannot throttle its connections");
}

void RelayDouble::route(const QString &method, const QString &pattern, RelayRoutes::Handler handler)
{
    m_routes.add(method, pattern, std::move(handler));
}

void RelayDouble::stop()
{
    for (const auto &bridge : m_bridges)
        bridge->drop();
    m_bridgeServer->close();
    m_server->close();
    // Closing the server only ends listening. Accepted sockets stay open as its children, so each
    // is aborted here.
    for (QSslSocket *socket : m_server->findChildren<QSslSocket *>())
        socket->abort();
}

QList<RelayBridge *> RelayDouble::bridges() const
{
    QList<RelayBridge *> all;
    for (const auto &bridge : m_bridges)
        all.append(bridge.get());
    return all;
}

void RelayDouble::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is emptied. The cast
    // relies on RelayListener making QSslSocket objects.
    while (m_server->hasPendingConnections()) {
        auto *socket = static_cast<QSslSocket *>(m_server->nextPendingConnection());
        // Connections still in their handshake are counted apart from those past it, so a flood of
        // unfinished handshakes can't push out established clients. With a limit of 100 there may
        // be 100 of each.
        const auto newcomers = std::count_if(m_connections.begin(), m_connections.end(),
                                             [](const RelayConnection *connection) { return !connection->handshaken(); });
        if (newcomers >= m_connectionLimit && !letGoOfOldestWaiting(false)) {
            socket->abort();
            socket->deleteLater();
            emit connectionClosed(QStringLiteral("открыто уже %1 соединений, новое закрыто").arg(m_connectionLimit));
            continue;
        }
        // Must be set before startServerEncryption(), whose handshake presents the certificate
        // from it.
        socket->setSslConfiguration(m_tls);
        // Lives as long as its socket, which the listener owns; it counts until the socket goes,
        // its handshake within the handshake time-out.
        new RelayConnection(socket, *this);
        socket->startServerEncryption();
    }
}

bool RelayDouble::placeHandshaken(RelayConnection *connection)
{
    // The connection asking is already in this count, hence "<=" below: with a limit of 2, the
    // third to finish its handshake makes 3 and something has to go.
    const auto handshaken = std::count_if(m_connections.begin(), m_connections.end(),
                                          [](const RelayConnection *each) { return each->handshaken(); });
    if (handshaken <= m_connectionLimit)
        return true;
    // The oldest one waiting may be the very connection being placed. False then tells the caller
    // that it has been closed.
    if (RelayConnection *gone = letGoOfOldestWaiting(true))
        return gone != connection;
    // None of the others is waiting for a request, so the newcomer gives way instead of a
    // connection at work.
    m_connections.removeOne(connection);
    connection->close();
    emit connectionClosed(QStringLiteral("открыто уже %1 соединений, новое закрыто").arg(m_connectionLimit));
    return false;
}

RelayConnection *RelayDouble::letGoOfOldestWaiting(bool handshaken)
{
    // The first match is taken as the oldest, which holds as long as m_connections stays in order
    // of arrival.
    const auto oldest = std::find_if(m_connections.begin(), m_connections.end(), [handshaken](const RelayConnection *connection) {
        return connection->waiting() && connection->handshaken() == handshaken;
    });
    if (oldest == m_connections.end())
        return nullptr;
    RelayConnection *connection = *oldest;
    // Taken off the list before it is closed, so that nothing close() sets off still counts it.
    m_connections.erase(oldest);
    connection->close();
    emit connectionClosed(QStringLiteral("открыто уже %1 соединений: самое давнее из ждущих запроса закрыто ради нового")
                              .arg(m_connectionLimit));
    return connection;
}

void RelayDouble::adoptBridges()
{
    while (m_bridgeServer->hasPendingConnections()) {
        QWebSocket *socket = m_bridgeServer->nextPendingConnection();
        // Only open bridges count, because while recording the closed ones stay in m_bridges.
        if (std::count_if(m_bridges.begin(), m_bridges.end(), [](const auto &each) { return each->isOpen(); }) >= m_bridgeLimit) {
            // Goes with the relay, or sooner once the client has its close.
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            // The WebSocket handshake is already done, so the refusal is a close code, from the
            // 4000 to 4999 range that the protocol leaves to applications.
            socket->close(QWebSocketProtocol::CloseCode(4429), QStringLiteral("too many bridges"));
            emit connectionClosed(QStringLiteral("открыто уже %1 мостов, новый закрыт").arg(m_bridgeLimit));
            continue;
        }
        m_bridges.push_back(std::make_unique<RelayBridge>(socket, upgradedFrom(socket), m_recording,
                                                          RelayBridge::Limits{*m_headClock, m_headTimeout, m_unsentLimit}));
        RelayBridge *bridge = m_bridges.back().get();
        connect(bridge, &RelayBridge::cutOff, this, &RelayDouble::connectionClosed);
        // While recording, a closed bridge is kept so that bridges() still lists it. The setting
        // is read as the bridge is adopted; changing it later doesn't affect this one.
        if (!m_recording)
            connect(bridge, &RelayBridge::disconnected, this, [this, bridge] { letGo(bridge); });
        awaitFirstFrame(bridge);
        emit bridgeConnected(bridge);
    }
}

QSslSocket *RelayDouble::upgradedFrom(const QWebSocket *socket)
{
    // A socket that was destroyed before its bridge was adopted leaves a null pointer here, which
    // the search below would otherwise call through.
    m_upgrading.removeAll(nullptr);
    // The raw socket and the WebSocket share one TCP connection. Clients all come from the local
    // host, so the peer's port is enough to pair them.
    const auto found = std::find_if(m_upgrading.begin(), m_upgrading.end(), [socket](const QPointer<QSslSocket> &each) {
        return each->peerPort() == socket->peerPort();
    });
    if (found == m_upgrading.end())
        return nullptr;
    QSslSocket *transport = *found;
    m_upgrading.erase(found);
    return transport;
}

void RelayDouble::awaitFirstFrame(RelayBridge *bridge)
{
    // Owned by the bridge, so that it goes with it.
    Timer *wait = m_headClock->makeTimer().release();
    wait->setParent(bridge);
    wait->setSingleShot(true);
    // The bridge is the context object, so the call is dropped if the bridge goes first. Nothing
    // stops the timer when a frame arrives; it fires once and finds the count above zero.
    connect(wait, &Timer::timeout, bridge, [this, bridge, wait] {
        wait->deleteLater();
        if (bridge->frameCount() > 0)
            return;
        // The count is divided by 1000 for the message, so 2500 is shown as 2.5 seconds.
        emit connectionClosed(QStringLiteral("мост не прислал первого кадра за %1 с, соединение закрыто")
                                  .arg(m_headTimeout.count() / 1000.0));
        bridge->close(4408, QStringLiteral("no first frame"));
    });
    wait->start(m_headTimeout);
}

void RelayDouble::letGo(RelayBridge *bridge)
{
    const auto found = std::find_if(m_bridges.begin(), m_bridges.end(),
                                    [bridge](const std::unique_ptr<RelayBridge> &each) { return each.get() == bridge; });
    if (found == m_bridges.end())
        return;
    // Its socket is still emitting the signal that brought us here.
    found->release()->deleteLater();
    m_bridges.erase(found);
}

bool RelayDouble::takesUpgrade(const RelayRequest &head) const
{
    // A route registered for GET on the bridge path wins over the bridge: the upgrade is then
    // answered as an ordinary request.
    return head.method == u"GET" && relayPath(head.path) == bridgePath
        && head.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && !m_routes.find(head.method, bridgePath);
}

void RelayDouble::acceptBridge(QSslSocket *socket)
{
    // Noted before the hand-over, because upgradedFrom() looks here for the raw socket once the
    // handshake is done.
    m_upgrading.append(socket);
    m_bridgeServer->handleConnection(socket);
}

std::optional<RelayReply> RelayDouble::headRefusal(const RelayRequest &head, qint64 length) const
{
    // No value means the request may go on. A path outside the base isn't put to the guard, as
    // respond() answers it with 404.
    const std::optional<QString> path = relayPath(head.path);
    if (!m_headGuard || !path)
        return std::nullopt;
    return m_headGuard(*path, head, length);
}

RelayReply RelayDouble::respond(RelayRequest request)
{
    const std::optional<QString> path = relayPath(request.path);
    std::optional<RelayRoutes::Match> match = path ? m_routes.find(request.method, *path) : std::nullopt;
    if (match)
        request.captures = match->captures;
    // Recorded after the captures are filled in and before the route is judged, so unanswered and
    // refused requests are kept too.
    if (m_recording)
        m_requests.append(request);
    emit requestReceived(request);
    if (!match) {
        emit requestUnanswered(request.method, request.path);
        return RelayReply::json({{"detail", QStringLiteral("Локальный сервер связи не знает запроса %1 %2").arg(request.method, request.path)}}, 404);
    }
    try {
        // A match exists only when there is a relay path, so *path is valid from here on. A
        // refusal by the guard keeps the handler from running.
        if (m_guard) {
            if (std::optional<RelayReply> refusal = m_guard(*path, request))
                return std::move(*refusal);
        }
        RelayReply reply = match->handler(request);
        // This step sees the finished reply and may send another in its place, but what the
        // handler changed stays changed.
        if (m_settle) {
            if (std::optional<RelayReply> instead = m_settle(*path, request, reply))
                return std::move(*instead);
        }
        return reply;
    } catch (const ValidationFailure &refusal) {
        // What the client sent is at fault; the route kept nothing of it.
        return RelayReply::json({{"detail", refusal.message()}}, 400);
    } catch (const std::exception &failure) {
        // The failure's own text goes to the signal alone; the client gets a fixed message with
        // status 500.
        emit requestFailed(request.method, request.path, QString::fromUtf8(failure.what()));
        return RelayReply::json({{"detail", QStringLiteral("Внутренняя ошибка локального сервера связи")}}, 500);
    }
}

} // namespace brevanta::local_relay
