/*
 * Opens the bridge socket to the server, proves the session on it, passes incoming frames to their
 * handlers and reconnects after a loss. A watchdog timer calls recoverConnection, which lets one
 * recovery run at a time through refresh, the agent's reconnect and connectTransport; the last
 * waits for the "ready" frame. m_transportGeneration ties it together: each new attempt and each
 * closeTransport raises it, and code resuming from a wait or a signal compares its attempt's
 * number to learn whether it is still current. Failures either set a delay for the next try or,
 * when access is refused, stop automatic recovery.
 */
#include "app/network/network_link.h"

#include "app/common/completion.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/lifetime.h"
#include "app/common/time_limit.h"
#include "app/network/auth_clock.h"
#include "app/network/bridge_frame.h"
#include "app/network/bridge_socket.h"
#include "app/network/vscode_history_sync.h"
#include "app/trust/device_vault.h"

#include <algorithm>
#include <array>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

namespace {

constexpr std::chrono::seconds openLimit{15};
constexpr std::chrono::seconds readyLimit{15};
constexpr std::chrono::seconds lostRetry{2};
constexpr std::chrono::seconds historyPeriod{3};
constexpr std::array<qint64, 5> backOffSeconds{2, 4, 8, 16, 30};

const QString serverClosed = QStringLiteral("Сервер закрыл подключение");
const QString readyTimeout = QStringLiteral("Сервер не подтвердил подключение за 15 секунд");
const QString challengeMismatch = QStringLiteral("Не совпала подпись подключения");
const QString challengeMoved = QStringLiteral("Подключение изменилось во время проверки входа");

qint64 millisecondsOf(std::chrono::seconds span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// An expected value that is not set matches nothing, so a challenge cannot pass by leaving out a
// field the link does not know either.
bool textEquals(const Json &object, std::string_view key, const std::optional<QString> &expected)
{
    const auto field = jsonField<QString>(object, key);
    return expected && field.present() && field.value == *expected;
}

} // namespace

// One connection attempt: its number, its socket and its ready signal.
struct NetworkLink::BridgeAttempt
{
    // Compared with m_transportGeneration; once they differ, this attempt has been replaced or
    // closed and must not change the link's state.
    quint64 generation = 0;
    // A QPointer, since the socket may be deleted while the attempt is still held by a waiting
    // coroutine; it is tested before use after a wait.
    QPointer<BridgeSocket> socket;
    Completion ready;
    std::optional<QString> failure;

    // Completes the ready signal once: with "ready", or with the failure that ends the wait.
    void settle(std::optional<QString> failed)
    {
        if (ready.completed())
            return;
        failure = std::move(failed);
        ready.complete();
    }

    // Takes the shared pointer by value so that the attempt, and the signal awaited in it, live as
    // long as the wait does.
    static QCoro::Task<> readySignal(std::shared_ptr<BridgeAttempt> attempt)
    {
        co_await attempt->ready;
        if (attempt->failure)
            throw Failure(*attempt->failure);
    }
};

void NetworkLink::handleFrames(const QString &type, FrameHandler handler)
{
    m_frameHandlers[type] = std::move(handler);
}

void NetworkLink::send(const Json &frame)
{
    // Without an adopted socket the frame is dropped, not queued, and the caller is not told.
    if (!m_socket)
        return;
    if (!m_socket->sendText(QString::fromStdString(plainJson(frame)))) {
        closeTransport();
        m_connectionStatus = QStringLiteral("Канал закрыт. Переподключаемся…");
    }
}

void NetworkLink::startWatchdog()
{
    // Repeated calls keep the running timer. closeTransport leaves the watchdog alone, which is
    // how a lost connection gets picked up again.
    if (m_watchdog)
        return;
    m_watchdog = m_clock.startTimer(watchdogPeriod, false);
    QObject::connect(m_watchdog.get(), &Timer::timeout, this, [this] { recoverConnection(); });
}

void NetworkLink::closeTransport()
{
    // The number is raised first, so frames, loss signals and waits of the old attempt find
    // themselves outdated.
    ++m_transportGeneration;
    m_connected = false;
    m_pingTimer.reset();
    m_historyTimer.reset();
    m_filesTimer.reset();
    m_dictationsTimer.reset();
    if (BridgeSocket *socket = m_socket.data()) {
        // The member is emptied and the signals disconnected before closing, so the close cannot
        // come back through socketLost. Deletion is deferred because this can run inside one of
        // the socket's own signals.
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->close();
        socket->deleteLater();
    }
}

QCoro::Task<> NetworkLink::recoverConnection(bool force)
{
    if (m_controlOnly || m_disposed || !m_relayEnabled || m_recovering || m_accessRefused)
        co_return;
    // A socket can look open while nothing arrives. Silence beyond the limit is treated as a loss,
    // and the same call then goes on to reconnect unless a retry delay still holds it back.
    if (m_connected && m_lastFrameAt && m_clock.monotonicMs() - *m_lastFrameAt > millisecondsOf(silenceLimit)) {
        closeTransport();
        m_connectionStatus = QStringLiteral("Канал не отвечает. Восстанавливаем связь…");
    }
    if (m_connected)
        co_return;
    if (!force && m_retryAt && m_clock.monotonicMs() < *m_retryAt)
        co_return;
    // Stays set across the waits below, so watchdog ticks during a slow recovery return early
    // instead of opening a second attempt.
    m_recovering = true;
    m_connectionStatus = QStringLiteral("Восстанавливаем подключение…");
    notifyListeners();
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> running = runRecovery();
        co_await std::move(running);
        if (!alive)
            co_return;
        m_retryAttempt = 0;
        m_retryAt.reset();
        m_detail.reset();
    } catch (const std::exception &failure) {
        if (!alive)
            co_return;
        // A link switched off meanwhile stays off in words: only `enable` changes its status.
        if (m_relayEnabled)
            applyRecoveryFailure(failure);
    }
    m_recovering = false;
    notifyListeners();
}

QCoro::Task<> NetworkLink::runRecovery()
{
    const QPointer<NetworkLink> alive(this);
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    if (!alive)
        co_return;
    // Thrown as a 403 so that applyRecoveryFailure treats it as refused access and stops retrying,
    // instead of scheduling another try.
    if (!m_trusted)
        throw RelayFailure(403, QStringLiteral("Подтвердите компьютер на доверенном устройстве"));
    QCoro::Task<> reconnecting = m_host->reconnectAgent();
    co_await std::move(reconnecting);
    if (!alive)
        co_return;
    QCoro::Task<> attempt = connectTransport();
    co_await std::move(attempt);
}

void NetworkLink::applyRecoveryFailure(const std::exception &failure)
{
    m_detail = failureDescription(failure);
    // A close with 4003 or 4009 during the attempt has already stopped the link and said why.
    if (m_accessRefused)
        return;
    const auto *relay = dynamic_cast<const RelayFailure *>(&failure);
    // Repeating the attempt with the same login would not help, so m_accessRefused turns
    // recoverConnection into a no-op; takeLogin clears it at the next sign-in.
    if (relay && (relay->status() == 401 || relay->status() == 403)) {
        m_accessRefused = true;
        m_connectionStatus = relay->status() == 401 ? QStringLiteral("Сессия истекла — войдите в сеть заново")
                                                  : QStringLiteral("Доступ к сети отозван или не подтверждён");
        return;
    }
    // The index stops at the last entry: the first failure waits 2 s, the second 4 s, the fifth
    // and all later ones 30 s. A recovery that finishes without an exception sets the count back
    // to zero.
    const qint64 delay = backOffSeconds[std::min<quint64>(m_retryAttempt, backOffSeconds.size() - 1)];
    ++m_retryAttempt;
    m_retryAt = m_clock.monotonicMs() + delay * 1000;
    m_connectionStatus = QStringLiteral("Связь потеряна. Повтор через %1 с").arg(delay);
}

QCoro::Task<bool> NetworkLink::brokerSpeaksResources()
{
    // A broker that fails to answer, or answers without the number 1, counts as not speaking the
    // protocol; the connection goes on either way.
    try {
        QCoro::Task<Json> asking = deviceVault().store().ingress().sessionCall(Json{{"op", "status"}});
        const Json reply = co_await std::move(asking);
        const Json *protocol = jsonMember(reply, "resource_protocol");
        co_return protocol && protocol->is_number() && *protocol == 1;
    } catch (const std::exception &) {
        co_return false;
    }
}

void NetworkLink::endBridgeAttempt()
{
    // The member is emptied before settling, so code resumed by the signal finds no current
    // attempt. An attempt that nobody holds any more locks to null and needs no ending.
    const std::shared_ptr<BridgeAttempt> attempt = std::exchange(m_attempt, {}).lock();
    if (!attempt)
        return;
    attempt->settle(QStringLiteral("Подключение закрыто"));
    // Closing ends an opening still awaited; an open socket goes with the transport.
    if (attempt->socket && attempt->socket != m_socket)
        attempt->socket->close();
}

QUrl NetworkLink::bridgeAddress() const
{
    // The path resolves relative to the base, so its trailing slash matters: a base path of /app/
    // gives /app/bridge, while /app gives /bridge.
    QUrl address = m_base.resolved(QUrl(QStringLiteral("bridge")));
    address.setScheme(m_base.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    return address;
}

QCoro::Task<> NetworkLink::connectTransport()
{
    const QPointer<NetworkLink> alive(this);
    // Reset before asking, so an answer from an earlier connection is not carried into this one.
    m_resourceProtocol = false;
    if (!m_controlOnly) {
        QCoro::Task<bool> asking = brokerSpeaksResources();
        const bool speaks = co_await std::move(asking);
        if (!alive)
            co_return;
        m_resourceProtocol = speaks;
    }
    // Disposed or switched off while the broker answered: no bridge opens.
    if (m_disposed || !m_relayEnabled)
        co_return;
    const auto attempt = std::make_shared<BridgeAttempt>();
    attempt->generation = ++m_transportGeneration;
    attempt->socket = new BridgeSocket(m_clock, this);
    m_attempt = attempt;
    try {
        QCoro::Task<> opening = attempt->socket->open(bridgeAddress(), openLimit);
        co_await std::move(opening);
    } catch (...) {
        if (attempt->socket) {
            attempt->socket->close();
            attempt->socket->deleteLater();
        }
        throw;
    }
    if (!alive || !attempt->socket)
        co_return;
    // While the socket was opening it was not yet in m_socket, so closeTransport could not reach
    // it. An attempt overtaken in that time has to close its own socket here.
    if (m_disposed || !m_relayEnabled || m_transportGeneration != attempt->generation) {
        attempt->socket->close();
        attempt->socket->deleteLater();
        co_return;
    }
    m_socket = attempt->socket;
    m_socket->keepAlive(pingPeriod);
    // Both signals are connected before the token is sent, so the server's first reply already has
    // a receiver. The lambdas also hold the attempt alive until closeTransport disconnects them.
    QObject::connect(m_socket.data(), &BridgeSocket::textReceived, this,
                     [this, attempt](const QString &text) { acceptFrame(attempt, text); });
    QObject::connect(m_socket.data(), &BridgeSocket::lost, this, [this, attempt] { socketLost(attempt); });
    m_socket->sendText(QString::fromStdString(plainJson(Json{{"token", m_token ? Json(*m_token) : Json()}})));
    try {
        QCoro::Task<> waiting = BridgeAttempt::readySignal(attempt);
        QCoro::Task<> limited = withinTimeLimit(std::move(waiting), m_clock, readyLimit, readyTimeout);
        co_await std::move(limited);
    } catch (...) {
        // The signal's own wait ends too, instead of being left behind.
        attempt->settle(readyTimeout);
        // If the number has moved on, the transport was already closed, for example by socketLost,
        // and closing again could hit a newer connection.
        if (alive && m_transportGeneration == attempt->generation)
            closeTransport();
        throw;
    }
    // The connection may have been lost between the "ready" frame and this point; timers started
    // then would run without a bridge.
    if (!alive || m_transportGeneration != attempt->generation || !m_connected)
        co_return;
    startUpTimers();
}

void NetworkLink::startUpTimers()
{
    m_historyTimer = m_clock.startTimer(historyPeriod, false);
    QObject::connect(m_historyTimer.get(), &Timer::timeout, this, [this] { vscodeArchive().tick(); });
    startTransferPasses();
    m_pingTimer = m_clock.startTimer(pingPeriod, false);
    QObject::connect(m_pingTimer.get(), &Timer::timeout, this, [this] {
        send(Json{{"type", "ping"}});
        publish();
    });
}

void NetworkLink::acceptFrame(const std::shared_ptr<BridgeAttempt> &attempt, const QString &text)
{
    if (m_transportGeneration != attempt->generation || m_disposed)
        return;
    // Any frame of the current attempt counts as a sign of life, even one that cannot be read
    // below; the silence check in recoverConnection measures from here.
    m_lastFrameAt = m_clock.monotonicMs();
    std::optional<Json> read = readBridgeFrame(text);
    if (!read)
        return;
    Json &frame = *read;
    const QString type = bridgeFrameType(frame);
    if (type == QLatin1String("remembered_challenge")) {
        const Json context = frame.value("context", Json());
        // Not awaited: the task starts at once and runs beside the frame handling, so
        // answerChallenge has to catch its own failures.
        answerChallenge(attempt, context);
    } else if (type == QLatin1String("ready")) {
        bridgeReady(attempt);
    } else if (const auto handler = m_frameHandlers.find(type); handler != m_frameHandlers.end()) {
        // The link's own two types are matched first, so a handler registered for "ready" or
        // "remembered_challenge" is not reached.
        handler->second(std::move(frame));
    }
}

void NetworkLink::bridgeReady(const std::shared_ptr<BridgeAttempt> &attempt)
{
    // Set before the signal completes, because connectTransport tests it as soon as its wait ends.
    m_connected = true;
    m_connectionStatus = QStringLiteral("Пульт подключён");
    attempt->settle(std::nullopt);
    publish();
    notifyListeners();
}

void NetworkLink::socketLost(const std::shared_ptr<BridgeAttempt> &attempt)
{
    if (m_transportGeneration != attempt->generation || m_disposed)
        return;
    // Read before closeTransport, which gives up the socket.
    const std::optional<int> code = attempt->socket ? attempt->socket->closeCode() : std::nullopt;
    closeTransport();
    if (code == 4003 || code == 4009) {
        m_accessRefused = true;
        m_connectionStatus = code == 4009 ? QStringLiteral("Этот хост уже подключён другим экземпляром")
                                        : QStringLiteral("Доступ отключён — проверьте вход и доверие");
    } else {
        m_connectionStatus = QStringLiteral("Связь потеряна. Переподключаемся автоматически…");
        // Applies when an established connection drops. During an attempt, the failure raised by
        // settling below reaches applyRecoveryFailure, which sets its own back-off delay.
        m_retryAt = m_clock.monotonicMs() + millisecondsOf(lostRetry);
    }
    const QPointer<NetworkLink> alive(this);
    // The attempt waiting for "ready" fails now and records why in `detail`.
    attempt->settle(serverClosed);
    if (alive)
        notifyListeners();
}

QCoro::Task<> NetworkLink::answerChallenge(std::shared_ptr<BridgeAttempt> attempt, Json context)
{
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> proving = proveChallenge(attempt, std::move(context));
        co_await std::move(proving);
    } catch (const std::exception &) {
        // Nothing is shown: the attempt fails when its ready wait runs out.
        if (alive && m_transportGeneration == attempt->generation)
            closeTransport();
    }
}

QCoro::Task<> NetworkLink::proveChallenge(std::shared_ptr<BridgeAttempt> attempt, Json context)
{
    if (!context.is_object())
        throw Failure(challengeMismatch);
    const auto number = [&context](std::string_view key) { return jsonField<std::int64_t>(context, key); };
    const auto text = [&context](std::string_view key) { return jsonField<QString>(context, key); };
    // A lambda rather than a stored value, so the hash is taken from the token held after the key
    // was read, not from the one held when the challenge arrived.
    const auto tokenHash = [this]() -> std::optional<QString> {
        return m_token ? std::optional(resourceHash(m_token->toUtf8())) : std::nullopt;
    };
    const auto version = number("version");
    const bool described = version.present() && version.value == 1
        && text("kind").value == QLatin1String("remembered-session") && text("purpose").value == QLatin1String("bridge");
    // The challenge must name this device, this network and this server's base address; one made
    // for another place is rejected before the vault is asked for anything.
    if (!described || !textEquals(context, "device", m_deviceId) || !textEquals(context, "network", m_networkId)
        || !textEquals(context, "audience", m_base.toString()))
        throw Failure(challengeMismatch);
    const QPointer<NetworkLink> alive(this);
    QCoro::Task<QString> reading = deviceVault().publicKey();
    const QString publicKey = co_await std::move(reading);
    if (!alive)
        co_return;
    const auto issued = number("issued");
    const auto expires = number("expires");
    if (!textEquals(context, "public_key", publicKey) || !textEquals(context, "result_key_hash", tokenHash())
        || !issued.present() || !expires.present() || !lastsAtMost(issued.value, expires.value, 60))
        throw Failure(challengeMismatch);
    validateAuthChallengeTime(context, m_clock.wallMs());
    if (m_disposed || m_transportGeneration != attempt->generation)
        co_return;
    // The session's key hash was checked above, after the key's await with no suspension since.
    if (!textEquals(context, "device", m_deviceId) || !textEquals(context, "network", m_networkId))
        throw Failure(challengeMoved);
    // Signing comes last, once every field has matched. The wait for it can still outlast the
    // attempt.
    QCoro::Task<Json> signing = deviceVault().sign(context);
    const Json proof = co_await std::move(signing);
    if (!alive)
        co_return;
    const Json answer{{"type", "remembered_proof"}, {"proof", proof}};
    // The proof goes to the attempt's own socket, not to m_socket, so one finished late cannot end
    // up on a newer connection.
    if (!attempt->socket || !attempt->socket->sendText(QString::fromStdString(plainJson(answer))))
        throw Failure(serverClosed);
}

} // namespace brevanta
