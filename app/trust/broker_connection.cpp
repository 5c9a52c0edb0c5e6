/*
 * Exchanges JSON objects, one per line, with the security service over a local socket, using
 * coroutines. Socket handlers and timers record what happened in a shared Events object and wake
 * the coroutine waiting on it. open() and read() loop over these records and wait again while none
 * of them settles the outcome. The events are shared so that a waiting read can outlast its
 * connection.
 */
#include "app/trust/broker_connection.h"

#include "app/common/failures.h"
#include "app/common/toolkit_errors.h"

#include <QLocalSocket>
#include <QStringDecoder>

#include <utility>

namespace brevanta {

namespace {

const QString unavailableText = QStringLiteral("Служба безопасности недоступна");
const QString badReplyText = QStringLiteral("Некорректный ответ службы безопасности");

// A line that has buffered this many bytes holds more than maxReplyLine characters whatever
// their UTF-8 lengths, so the rest need not be kept.
constexpr qsizetype maxPendingBytes = 4 * BrokerConnection::maxReplyLine;

// Counts the bytes that do not continue a UTF-8 sequence, those not of the form 10xxxxxx. For the
// bytes C3 A9 the first gives C0 under the mask and counts, the second gives 80 and does not, so
// the result is 1. The input has to be valid UTF-8, which replyOf() checks first.
qsizetype characterCount(QByteArrayView utf8)
{
    qsizetype count = 0;
    for (char byte : utf8)
        count += (static_cast<unsigned char>(byte) & 0xc0) != 0x80;
    return count;
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: converting its result to QString is what runs it and sets the
    // error flag, so the variable is needed although its text is not read.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

Json replyOf(const QByteArray &line)
{
    if (!isUtf8(line))
        throw ValidationFailure(QStringLiteral("Ответ службы безопасности не в UTF-8"));
    if (characterCount(line) > BrokerConnection::maxReplyLine)
        throw ValidationFailure(badReplyText);
    Json reply = parseJson(line, std::size_t(line.size()));
    if (!reply.is_object())
        throw ValidationFailure(badReplyText);
    return reply;
}

// How many connections of this thread have a coroutine waiting on them.
thread_local int waitingConnections = 0;

void deleteSocketLater(QLocalSocket *socket)
{
    // Deletion is deferred because a connection can be closed from within a signal of this very
    // socket, when a woken read lets it go.
    if (socket)
        socket->deleteLater();
}

} // namespace

BrokerConnection::Events::~Events()
{
    // A coroutine still registered when the events go would otherwise stay in the thread's count
    // for good.
    if (waiting)
        --waitingConnections;
}

void BrokerConnection::Events::wait(std::coroutine_handle<> handle)
{
    waiting = handle;
    ++waitingConnections;
}

void BrokerConnection::Events::wake()
{
    // The handle is cleared before resuming, since the resumed coroutine may wait again and store
    // a new one, which a later reset would lose. Without a waiter this does nothing.
    if (auto handle = std::exchange(waiting, nullptr)) {
        --waitingConnections;
        handle.resume();
    }
}

bool BrokerConnection::anyAwaitingReply()
{
    return waitingConnections > 0;
}

BrokerConnection::BrokerConnection(Clock &clock)
    : m_clock(clock)
    , m_socket(new QLocalSocket, deleteSocketLater)
    , m_events(std::make_shared<Events>())
{
}

BrokerConnection::~BrokerConnection()
{
    close();
}

QCoro::Task<std::unique_ptr<BrokerConnection>> BrokerConnection::open(QString path, Clock &clock)
{
    std::unique_ptr<BrokerConnection> connection(new BrokerConnection(clock));
    // The handlers are attached before connecting because signals may come during
    // connectToServer() itself. They then find no waiter and only set their flags, which the loop
    // below reads before it first waits.
    connection->watchSocket();
    Events &events = *connection->m_events;
    const OwnedTimer timer = connection->expireAfter(connectLimit);
    connection->m_socket->connectToServer(path);
    while (!events.connected) {
        // Tested before the end, because a failed connection sets both and only this one carries
        // the socket's reason.
        if (events.error)
            throw Failure(QStringLiteral("%1: %2").arg(unavailableText, *events.error));
        if (events.ended)
            throw Failure(unavailableText);
        if (events.expired)
            throw TimeoutFailure(QStringLiteral("Служба безопасности не приняла соединение вовремя"));
        co_await NextEvent{events};
    }
    co_return connection;
}

void BrokerConnection::watchSocket()
{
    QLocalSocket *socket = m_socket.get();
    // The handlers hold the events while they wake a read, which may close this connection.
    std::weak_ptr<Events> watched = m_events;
    QObject::connect(socket, &QLocalSocket::connected, socket, [watched] {
        if (auto events = watched.lock()) {
            events->connected = true;
            events->wake();
        }
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [watched, socket] {
        if (auto events = watched.lock()) {
            takeInput(*events, *socket);
            // A partial line wakes nobody; the reader sleeps on until a line is complete or the
            // limit is passed.
            if (!events->lines.empty() || events->overflow)
                events->wake();
        }
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [watched, socket] {
        if (auto events = watched.lock()) {
            takeEnd(*events, *socket);
            events->wake();
        }
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [watched, socket] {
        if (auto events = watched.lock()) {
            // Once connected, an error counts only as the end of the connection, without a text of
            // its own.
            if (!events->connected)
                events->error = localSocketErrorText(socket->error());
            takeEnd(*events, *socket);
            events->wake();
        }
    });
}

void BrokerConnection::takeInput(Events &events, QLocalSocket &socket)
{
    // A connection that never opened has nothing to read.
    if (!socket.isOpen())
        return;
    const QByteArray bytes = socket.readAll();
    // After an overflow the socket is still emptied, but its bytes are dropped.
    if (events.overflow)
        return;
    for (QByteArray &line : events.splitter.feed(bytes))
        events.lines.push_back(std::move(line));
    // Measures only the unfinished tail. Lines completed before it stay queued, and read() hands
    // them out before it reports the overflow.
    events.overflow = events.splitter.pendingSize() > maxPendingBytes;
}

void BrokerConnection::takeEnd(Events &events, QLocalSocket &socket)
{
    // An error and a disconnect can both report the same end; only the first one is taken.
    if (events.ended)
        return;
    takeInput(events, socket);
    // A last line without a newline still counts: if the peer sends {"a":1} and closes, the next
    // read() returns it and the one after fails.
    if (std::optional<QByteArray> last = events.splitter.finish(); last && !events.overflow)
        events.lines.push_back(std::move(*last));
    events.ended = true;
}

OwnedTimer BrokerConnection::expireAfter(std::chrono::milliseconds limit)
{
    // An earlier limit may have run out and left the flag set, which would end the new wait at
    // once. The caller has to keep the returned timer for as long as the limit should apply.
    m_events->expired = false;
    OwnedTimer timer = m_clock.startTimer(limit, true);
    std::weak_ptr<Events> watched = m_events;
    QObject::connect(timer.get(), &Timer::timeout, timer.get(), [watched] {
        if (auto events = watched.lock()) {
            events->expired = true;
            events->wake();
        }
    });
    return timer;
}

void BrokerConnection::write(const Json &request)
{
    const QByteArray line = QByteArray::fromStdString(plainJson(request) + "\n");
    // A line accepted only in part counts as a failure. The socket must still be there, so write()
    // may not follow close().
    if (m_socket->write(line) != line.size())
        throw Failure(QStringLiteral("%1: %2").arg(unavailableText, localSocketErrorText(m_socket->error())));
    m_socket->flush();
}

QCoro::Task<Json> BrokerConnection::read()
{
    // The events outlive a connection closed while this read waits.
    const std::shared_ptr<Events> events = m_events;
    // One limit covers the whole wait for a line, however many times the loop is woken.
    const OwnedTimer timer = expireAfter(replyLimit);
    for (;;) {
        // Queued lines come first, so a reply that arrived before an end, an overflow or a timeout
        // is still delivered.
        if (!events->lines.empty()) {
            const QByteArray line = std::move(events->lines.front());
            events->lines.pop_front();
            co_return replyOf(line);
        }
        if (events->overflow)
            throw ValidationFailure(badReplyText);
        if (events->ended)
            throw Failure(unavailableText);
        if (events->expired)
            throw TimeoutFailure(QStringLiteral("Служба безопасности не ответила вовремя"));
        co_await NextEvent{*events};
    }
}

void BrokerConnection::close()
{
    if (!m_socket)
        return;
    QLocalSocket *socket = m_socket.get();
    // Disconnecting first keeps abort() from recording an end or resuming a reader in the middle
    // of closing. A read still waiting is then ended by its own timer.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    m_socket.reset();
}

} // namespace brevanta
