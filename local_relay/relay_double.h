#pragma once

#include "app/common/clock.h"
#include "local_relay/loopback_authority.h"
#include "local_relay/relay_bridge.h"
#include "local_relay/relay_exchange.h"
#include "local_relay/relay_listener.h"
#include "local_relay/relay_routes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocketServer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace brevanta::local_relay {

class RelayConnection;

// The account relay as the application meets it, in this process: HTTPS on 127.0.0.1 at a
// free port with a throw-away certificate authority, the JSON API under "/kelvaro/" answered
// by the routes a test adds, and the `bridge` WebSocket. Every request and bridge frame is
// recorded unless recording is turned off; a path without a route gets a 404.
//
// Clients trust it through authority(): trustInThisProcess() here, SSL_CERT_FILE in a child.
class RelayDouble : public QObject
{
    Q_OBJECT

public:
    // Delayed replies wait on `clock`, so a test with a manual clock decides when they go.
    explicit RelayDouble(Clock &clock = Clock::system());
    // A relay that keeps its address across runs: its authority kept in `authorityFolder`, on
    // `port` (a free one when 0). Throws PortTaken when another program holds that port, and
    // std::runtime_error when it cannot listen there for another reason. While it runs, its
    // server certificate is renewed on `clock` before it lapses.
    RelayDouble(const std::filesystem::path &authorityFolder, quint16 port, Clock &clock = Clock::system());

    class PortTaken : public std::runtime_error
    {
    public:
        explicit PortTaken(quint16 port);
        quint16 port() const { return m_port; }

    private:
        quint16 m_port;
    };
    ~RelayDouble() override;

    // "https://127.0.0.1:<port>/kelvaro/"
    QUrl baseUrl() const;
    // "wss://127.0.0.1:<port>/kelvaro/bridge"
    QUrl bridgeUrl() const;
    const LoopbackAuthority &authority() const { return m_authority; }

    // Answers `method` on the relay paths (below "/kelvaro") that `pattern` matches, as
    // RelayRoutes describes. A route for GET "/bridge" answers upgrade requests in place of the
    // WebSocket, so a test can refuse or drop them.
    void route(const QString &method, const QString &pattern, RelayRoutes::Handler handler);
    // Whether a route answers the relay paths of `pattern`, as RelayRoutes::answers tells.
    bool answers(const QString &method, const QString &pattern) const { return m_routes.answers(method, pattern); }
    // Each method and pattern a route answers, as RelayRoutes::patterns tells.
    std::vector<std::pair<QString, QString>> routePatterns() const { return m_routes.patterns(); }
    // Asked before the route that matched a request answers it: a reply it gives answers in the
    // route's place. It is given the relay path, such as "/api/me".
    using Guard = std::function<std::optional<RelayReply>(const QString &relayPath, const RelayRequest &request)>;
    void guard(Guard guard) { m_guard = std::move(guard); }
    // Asked with each request's head, before its body is read, and the body's declared length: a
    // reply it gives answers the request unread. It is given the relay path, as a guard is.
    using HeadGuard = std::function<std::optional<RelayReply>(const QString &relayPath, const RelayRequest &head, qint64 length)>;
    void guardHeads(HeadGuard guard) { m_headGuard = std::move(guard); }
    // Asked with each reply a route gave, before it goes: a reply it gives goes in its place, as
    // when what the route changed could not be kept. It is given the relay path, as a guard is.
    using Settle = std::function<std::optional<RelayReply>(const QString &relayPath, const RelayRequest &request, const RelayReply &reply)>;
    void settleReplies(Settle settle) { m_settle = std::move(settle); }
    // A request with a longer body is refused with 413 before it is read (32 MiB by default).
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    // The body of a longer request is counted but not kept, so that large uploads cost no memory.
    void setKeptBodyLimit(qint64 bytes) { m_keptBodyLimit = bytes; }

    // How fast a throttled double reads request bodies.
    struct ReadPace
    {
        qint64 bytes;
        std::chrono::milliseconds every;
    };
    // Connections made from now on read each request body at most `pace.bytes` per `pace.every`
    // on the double's clock, the next share once the last is read, like a slow uplink. They take
    // small segments into a small window, so a client can hold little of a large body in its
    // socket buffers and writes it as it is read.
    void throttleReads(ReadPace pace);
    // Off: no request or bridge frame is kept and a closed bridge is let go, so that a relay left
    // running holds only its state. On by default, for the tests that read them.
    void setRecording(bool recording) { m_recording = recording; }
    // Connections stay open after a reply for the client's next request, as a real relay's do;
    // by default each closes after its one reply.
    void keepConnectionsAlive() { m_keepAlive = true; }
    // A connection whose request, head and body, has not wholly arrived this long after its
    // handshake, or after its last reply, is closed however it trickles: 30 s by default, on the
    // system clock (a test's standing clock would hold every connection its other tests open). A
    // bridge's first frame has as long.
    void setHeadTimeout(std::chrono::milliseconds timeout, Clock &clock = Clock::system())
    {
        m_headTimeout = timeout;
        m_headClock = &clock;
    }
    // A connection whose TLS handshake has not ended this long after it opened is closed (10 s by
    // default), on the clock of the request timeout.
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }
    // At most this many connections are open at once that ended their handshake, and as many
    // apart that are in theirs (128 by default), so that a flood of newcomers takes no place of a
    // client past its handshake: a newcomer past them takes the place of the oldest still in its
    // handshake, and one that ends its handshake past them the place of the oldest that waits for
    // its request, or is closed when every one is being answered.
    void setConnectionLimit(int connections) { m_connectionLimit = connections; }
    // Bridges beyond this many open at once are closed as they arrive (128 by default).
    void setBridgeLimit(int bridges) { m_bridgeLimit = bridges; }
    // A client that leaves more than this many bytes of a reply or of bridge frames unread is cut
    // off (64 MiB by default, two of the largest frames); one that takes nothing of them for the
    // head timeout, on its clock, is cut off too, as is a bridge whose message is not finished within it.
    void setUnsentLimit(qint64 bytes) { m_unsentLimit = bytes; }
    bool recording() const { return m_recording; }

    // Stops serving, as a relay process that ends: every connection and bridge is cut and the
    // port is left free for a relay that starts again on it.
    void stop();

    // Every request received while recording, in order of arrival.
    const QList<RelayRequest> &requests() const { return m_requests; }
    // Those received at a relay path such as "/api/me" (the query left aside), of `method` when given.
    QList<RelayRequest> requestsTo(const QString &path, const QString &method = QString()) const;
    // Every bridge client that connected, in order; without recording, the open ones only.
    QList<RelayBridge *> bridges() const;

signals:
    // A request arrived; while recording, it is requests().last().
    void requestReceived(const RelayRequest &request);
    void bridgeConnected(RelayBridge *bridge);
    // No route answered this request (its path as sent, without the query); it got the 404.
    void requestUnanswered(const QString &method, const QString &path);
    // A route failed on its own fault: the request got a 500, and `reason` tells why.
    void requestFailed(const QString &method, const QString &path, const QString &reason);
    // A connection was closed for what its client did, or did not do: `reason` in words.
    void connectionClosed(const QString &reason);

private:
    friend class RelayConnection;

    void listen(quint16 port);
    QSslConfiguration tlsConfiguration() const;
    void acceptConnections();
    void adoptBridges();
    // Deletes a closed bridge that is not recorded.
    void letGo(RelayBridge *bridge);
    // The connection, handed over for its upgrade, that `socket` runs on; none when it is not found.
    QSslSocket *upgradedFrom(const QWebSocket *socket);

    // For RelayConnection.
    bool takesUpgrade(const RelayRequest &head) const;
    void acceptBridge(QSslSocket *socket);
    RelayReply respond(RelayRequest request);
    std::optional<RelayReply> headRefusal(const RelayRequest &head, qint64 length) const;
    qint64 bodyLimit() const { return m_bodyLimit; }
    qint64 keptBodyLimit() const { return m_keptBodyLimit; }
    const std::optional<ReadPace> &readPace() const { return m_readPace; }
    std::chrono::milliseconds headTimeout() const { return m_headTimeout; }
    std::chrono::milliseconds handshakeTimeout() const { return m_handshakeTimeout; }
    Clock &headClock() const { return *m_headClock; }
    void connectionStarted(RelayConnection *connection) { m_connections.append(connection); }
    void connectionEnded(RelayConnection *connection) { m_connections.removeOne(connection); }
    // Makes room for a connection that ended its handshake; false when it was closed for want of one.
    bool placeHandshaken(RelayConnection *connection);
    // Closes the oldest connection that waits for its request, among those past their handshake
    // or those in it; the one closed, or none when none waits.
    RelayConnection *letGoOfOldestWaiting(bool handshaken);
    // Closes `bridge` unless its first frame arrives within the head timeout.
    void awaitFirstFrame(RelayBridge *bridge);
    bool keepsConnectionsAlive() const { return m_keepAlive; }
    Clock &clock() const { return m_clock; }

    Clock &m_clock;
    LoopbackAuthority m_authority;
    RelayRoutes m_routes;
    Guard m_guard;
    HeadGuard m_headGuard;
    Settle m_settle;
    QList<RelayRequest> m_requests;
    qint64 m_bodyLimit;
    qint64 m_keptBodyLimit = std::numeric_limits<qint64>::max();
    std::optional<ReadPace> m_readPace;
    bool m_keepAlive = false;
    std::chrono::milliseconds m_headTimeout{30'000};
    std::chrono::milliseconds m_handshakeTimeout{10'000};
    Clock *m_headClock = &Clock::system();
    int m_connectionLimit = 128;
    int m_bridgeLimit = 128;
    qint64 m_unsentLimit = qint64(64) << 20;
    // The connections handed to the bridge's server for their upgrade, not adopted yet.
    QList<QPointer<QSslSocket>> m_upgrading;
    // The connections open now, bridges aside, oldest first.
    QList<RelayConnection *> m_connections;
    bool m_recording = true;
    std::unique_ptr<Timer> m_renewal;
    // What each connection's handshake offers; renewed with the server certificate.
    QSslConfiguration m_tls;
    // The bridges come after the servers, so they go first: a bridge's WebSocket runs on a
    // socket that the listener owns.
    std::unique_ptr<RelayListener> m_server;
    std::unique_ptr<QWebSocketServer> m_bridgeServer;
    std::vector<std::unique_ptr<RelayBridge>> m_bridges;
};

} // namespace brevanta::local_relay
