/*
 * Carries one TLS connection from its handshake through reading a request and writing the reply,
 * then closes it or starts over for the next request. Socket signals drive both directions:
 * arriving bytes go to the head parser and then the body reader, and written bytes call for more
 * of the reply. One timer serves in turn as the deadline for the handshake, the request and a
 * refused client's leaving, so setting a new one ends the one before. The object is a child of its
 * socket and is deleted with it.
 */
#include "local_relay/relay_connection.h"

#include "local_relay/relay_double.h"

#include <algorithm>

namespace brevanta::local_relay {

namespace {

constexpr qsizetype headLimit = 64 * 1024;
constexpr qint64 bodyReserve = 1024 * 1024;
constexpr QByteArrayView headEnd = "\r\n\r\n";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Both the size of a chunk in a chunked reply and the step in which feed() hands bytes to the
// socket.
constexpr qint64 writePiece = 64 * 1024;

QByteArray serializedHead(const RelayReply &reply, bool keepAlive = false)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (reply.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    // A declared length goes out as given, even where it differs from the body or stands beside
    // chunked encoding.
    if (reply.declaredLength || !reply.chunked)
        out += "Content-Length: " + QByteArray::number(reply.declaredLength.value_or(reply.body.size())) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

// The body as it goes on the wire.
QByteArray framedBody(const RelayReply &reply)
{
    if (!reply.chunked)
        return reply.body;
    QByteArray out;
    // A body of 100000 bytes becomes a chunk of 65536, headed 10000 in hex, and one of 34464,
    // headed 86a0, before the closing zero chunk; an empty body gives the closing chunk alone.
    for (qsizetype at = 0; at < reply.body.size(); at += writePiece) {
        const QByteArray piece = reply.body.mid(at, writePiece);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

QByteArray serialized(const RelayReply &reply)
{
    return serializedHead(reply) + framedBody(reply);
}

bool isToken(QByteArrayView text)
{
    // Bytes from 128 up fail whether char is signed or not: as negative values they fall under the
    // space test, otherwise under the test for 127.
    return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](char c) {
        return c <= ' ' || c >= 127 || c == ':';
    });
}

// The request line and headers, without the blank line that ends them.
std::optional<RelayRequest> parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    RelayRequest request;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each line but the last must end in CR LF; the last lost its ending when the head was cut
        // at the blank line. A bare LF is therefore refused.
        if (i + 1 < lines.size() && !lines[i].endsWith('\r'))
            return std::nullopt;
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (i == 0) {
            // Splitting at single spaces makes a doubled space yield a fourth part, which is
            // refused.
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
                || !parts[2].startsWith("HTTP/1."))
                return std::nullopt;
            request.method = QString::fromLatin1(parts[0]);
            // "/a?b=1" gives the path "/a" and the query "b=1"; a second question mark stays in
            // the query, and nothing is percent-decoded here.
            const qsizetype question = parts[1].indexOf('?');
            request.path = QString::fromLatin1(question < 0 ? parts[1] : parts[1].left(question));
            if (question >= 0)
                request.query = QString::fromLatin1(parts[1].mid(question + 1));
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Also refuses a space before the colon and a continuation line, which starts with a
        // blank. Only the first colon splits, so a value may hold more of them.
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return request;
}

// A header the relay acts on given more than once, which of them counts being anyone's guess; empty when none is.
QByteArray repeatedHeader(const RelayRequest &head)
{
    for (const QByteArrayView name : {QByteArrayView("Content-Length"), QByteArrayView("Authorization")}) {
        const auto named = [&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; };
        // Two headers with equal values count as a repeat too.
        if (std::count_if(head.headers.begin(), head.headers.end(), named) > 1)
            return name.toByteArray();
    }
    return {};
}

std::optional<qint64> contentLength(const RelayRequest &request)
{
    const QByteArray text = request.header("Content-Length");
    if (text.isEmpty())
        return 0;
    // Eighteen digits always fit a qint64, so the conversion cannot overflow; a sign, a blank or a
    // comma makes the length invalid.
    if (text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toLongLong();
}

} // namespace

RelayConnection::RelayConnection(QSslSocket *socket, RelayDouble &relay)
    : QObject(socket)
    , m_socket(socket)
    , m_relay(relay)
{
    if (const auto &pace = relay.readPace()) {
        m_allowance = pace->bytes;
        // At least one whole TLS record must fit, or nothing could be decrypted.
        socket->setReadBufferSize(qMax<qint64>(pace->bytes, 64 * 1024));
    }
    connect(socket, &QSslSocket::readyRead, this, &RelayConnection::readAvailable);
    // The request may have arrived with the end of the handshake.
    connect(socket, &QSslSocket::encrypted, this, [this] {
        if (!m_relay.placeHandshaken(this))
            return;
        // Comes before the read, which may already complete the request and end this wait; started
        // afterwards, the deadline would run against the reply.
        awaitRequest();
        readAvailable();
    });
    // Deleting the socket deletes this connection too, and the destructor then tells the double.
    connect(socket, &QSslSocket::disconnected, this, [socket] { socket->deleteLater(); });
    // A handshake that failed, or that its client dropped, frees its place at once.
    connect(socket, &QSslSocket::errorOccurred, this, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    m_relay.connectionStarted(this);
    closeLater(QStringLiteral("рукопожатие TLS не закончилось за %1 с, соединение закрыто").arg(m_relay.handshakeTimeout().count() / 1000.0),
               m_relay.handshakeTimeout());
}

RelayConnection::~RelayConnection()
{
    // After a bridge upgrade this is the second such call for the same connection, so the double
    // must accept one it has already let go.
    m_relay.connectionEnded(this);
}

void RelayConnection::close()
{
    m_socket->abort();
    // Deferred, because callers such as a timer's slot still run inside this object, which goes
    // with the socket.
    m_socket->deleteLater();
}

void RelayConnection::awaitRequest()
{
    closeLater(QStringLiteral("запрос не пришёл целиком за %1 с, соединение закрыто").arg(m_relay.headTimeout().count() / 1000.0),
               m_relay.headTimeout());
}

void RelayConnection::closeLater(const QString &reason, std::chrono::milliseconds after)
{
    // Replacing the timer destroys the former one, so an earlier deadline cannot fire as well.
    m_headWait = m_relay.headClock().makeTimer();
    m_headWait->setSingleShot(true);
    connect(m_headWait.get(), &Timer::timeout, this, [this, reason] {
        if (!reason.isEmpty())
            emit m_relay.connectionClosed(reason);
        close();
    });
    m_headWait->start(after);
}

void RelayConnection::readAvailable()
{
    if (m_draining) {
        // Whatever arrives after a whole request or a refusal is thrown away, until
        // takeNextRequest() ends the draining.
        m_socket->readAll();
        return;
    }
    if (!m_request && !readHead())
        return;
    readBody();
}

// Only peeks until the head is complete, so that a bridge upgrade reaches the WebSocket
// server with its bytes still unread.
bool RelayConnection::readHead()
{
    // The four bytes beyond the limit let a head of exactly 64 KiB be found together with its
    // blank line.
    const QByteArray available = m_socket->peek(headLimit + headEnd.size());
    const qsizetype end = available.indexOf(headEnd);
    if (end < 0) {
        if (available.size() > headLimit)
            refuse(431, "Заголовок запроса длиннее 64 КиБ");
        return false;
    }
    std::optional<RelayRequest> head = parseHead(available.left(end));
    if (!head) {
        refuse(400, "Некорректная строка запроса или заголовок");
        return false;
    }
    if (const QByteArray repeated = repeatedHeader(*head); !repeated.isEmpty()) {
        refuse(RelayReply::json({{"detail", QStringLiteral("Заголовок %1 повторён в запросе").arg(QString::fromLatin1(repeated))}}, 400));
        return false;
    }
    if (m_relay.takesUpgrade(*head)) {
        m_headWait.reset();
        // With the timer gone and the signals cut, nothing here reads, closes or deletes the
        // socket once the bridge has it.
        m_socket->disconnect(this);
        // The socket is the bridge's from now on: no longer a connection the relay may let go.
        m_relay.connectionEnded(this);
        m_relay.acceptBridge(m_socket);
        deleteLater();
        return false;
    }
    // From here on the socket holds only what follows the head, so readBody() can count from zero.
    m_socket->skip(end + headEnd.size());
    const std::optional<qint64> length = contentLength(*head);
    if (!head->header("Transfer-Encoding").isEmpty()) {
        refuse(411, "Запрос должен указать длину тела, а не передавать его частями");
        return false;
    }
    if (!length) {
        refuse(400, "Некорректная длина тела запроса");
        return false;
    }
    // Judged by the declared length, before any of the body is read; a body of exactly the limit
    // passes.
    if (*length > m_relay.bodyLimit()) {
        refuse(413, "Тело запроса больше допустимого размера");
        return false;
    }
    if (const std::optional<RelayReply> refusal = m_relay.headRefusal(*head, *length)) {
        refuse(*refusal);
        return false;
    }
    m_bodyLength = *length;
    // A set m_request marks the head as read, so later arrivals go straight to readBody().
    m_request = std::move(*head);
    // What a client declared is reserved only in part: a body that never comes holds no more than arrived.
    if (m_bodyLength <= m_relay.keptBodyLimit())
        m_request->body.reserve(qMin(m_bodyLength, bodyReserve));
    return true;
}

qint64 RelayConnection::paceAllowance(qint64 wanted)
{
    return m_relay.readPace() ? qMin(wanted, m_allowance) : wanted;
}

void RelayConnection::spend(qint64 read)
{
    const auto &pace = m_relay.readPace();
    // The test itself takes the bytes off the share. With shares of 1000, a body of 2500 is read
    // as 1000, 1000 and 500 with a wait after each of the first two; the last starts none, as the
    // body is complete. A read of nothing returns early, so data arriving during a wait does not
    // restart the timer.
    if (!pace || read == 0 || (m_allowance -= read) > 0 || m_request->bodySize == m_bodyLength)
        return;
    if (!m_pace) {
        m_pace = m_relay.clock().makeTimer();
        m_pace->setSingleShot(true);
        connect(m_pace.get(), &Timer::timeout, this, [this, bytes = pace->bytes] {
            m_allowance = bytes;
            // The request deadline starts anew with each share, before the read that may end it.
            awaitRequest();
            readBody();
        });
    }
    // The relay holds the body back here, not its client.
    m_headWait.reset();
    m_pace->start(pace->every);
}

void RelayConnection::readBody()
{
    // Never asks for more than the declared body, so bytes beyond it are not taken into this
    // request.
    const qint64 wanted = paceAllowance(m_bodyLength - m_request->bodySize);
    const QByteArray piece = m_socket->read(qMin(wanted, m_socket->bytesAvailable()));
    // Counted before spend(), which compares it with the full length to tell whether another share
    // is needed.
    m_request->bodySize += piece.size();
    spend(piece.size());
    // A body over the kept limit is read and counted to its end, but its bytes are not stored.
    if (m_bodyLength <= m_relay.keptBodyLimit())
        m_request->body += piece;
    if (m_request->bodySize < m_bodyLength)
        return;
    m_draining = true;
    // Makes waiting() false, so from here the connection no longer counts among the first to be
    // let go.
    m_answering = true;
    m_headWait.reset();
    answer(m_relay.respond(std::move(*m_request)));
}

void RelayConnection::answer(const RelayReply &reply)
{
    if (reply.delay.count() <= 0) {
        write(reply);
        return;
    }
    m_delay = m_relay.clock().makeTimer();
    m_delay->setSingleShot(true);
    // The reply is captured by copy, since the caller's is gone when the timer fires.
    connect(m_delay.get(), &Timer::timeout, this, [this, reply] { write(reply); });
    m_delay->start(reply.delay);
}

void RelayConnection::write(const RelayReply &reply)
{
    if (reply.drop) {
        m_socket->abort();
        return;
    }
    // The connection stays open with no deadline of its own running.
    if (reply.silent)
        return;
    m_socket->write(serializedHead(reply, m_relay.keepsConnectionsAlive()));
    m_out = framedBody(reply);
    // The stall counts bytes as framed, chunk headers included: 300 of a framed 1000 sets the end
    // at 300. A stall point past the end sends everything but still leaves the connection open.
    m_end = qMin<qint64>(m_out.size(), reply.stallAfter.value_or(m_out.size()));
    m_closeAtEnd = !reply.stallAfter;
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &RelayConnection::feed);
    connect(m_socket, &QSslSocket::bytesWritten, this, &RelayConnection::feed);
    feed();
}

void RelayConnection::feed()
{
    // Encrypted bytes wait apart from the plain ones: both count.
    while (m_written < m_end && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < 4 * writePiece) {
        const qint64 count = qMin(writePiece, m_end - m_written);
        m_socket->write(m_out.constData() + m_written, count);
        m_written += count;
    }
    if (m_written == m_out.size() && m_closeAtEnd) {
        // Cleared first, because further written signals still arrive and must not end the reply
        // twice.
        m_closeAtEnd = false;
        if (m_relay.keepsConnectionsAlive()) {
            takeNextRequest();
            // The state now belongs to the next request, perhaps already to its reply, so
            // awaitProgress() must not follow.
            return;
        }
        // Closes only after the bytes still waiting have been written, unlike abort().
        m_socket->disconnectFromHost();
    }
    awaitProgress();
}

void RelayConnection::awaitProgress()
{
    // Everything allowed has gone; a stalled reply then waits without a deadline.
    if (m_written == m_end && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() == 0) {
        m_progressWait.reset();
        return;
    }
    if (!m_progressWait) {
        m_progressWait = m_relay.headClock().makeTimer();
        m_progressWait->setSingleShot(true);
        connect(m_progressWait.get(), &Timer::timeout, this, [this] {
            emit m_relay.connectionClosed(QStringLiteral("клиент ничего не принял из ответа за %1 с, соединение закрыто")
                                              .arg(m_relay.headTimeout().count() / 1000.0));
            close();
        });
    }
    // Restarted with each written signal, so the time runs from the last progress and a slow
    // reader is kept.
    m_progressWait->start(m_relay.headTimeout());
}

void RelayConnection::takeNextRequest()
{
    // write() connects these again for each reply; left in place, they would run feed() twice for
    // one signal.
    disconnect(m_socket, &QSslSocket::encryptedBytesWritten, this, &RelayConnection::feed);
    disconnect(m_socket, &QSslSocket::bytesWritten, this, &RelayConnection::feed);
    m_progressWait.reset();
    m_request.reset();
    m_bodyLength = 0;
    m_draining = false;
    m_answering = false;
    m_out.clear();
    m_written = 0;
    m_end = 0;
    m_closeAtEnd = true;
    // The deadline precedes the read for the same reason as after the handshake.
    awaitRequest();
    // The next request may already wait in the socket.
    readAvailable();
}

void RelayConnection::refuse(int status, const char *detail)
{
    refuse(RelayReply::json({{"detail", detail}}, status));
}

void RelayConnection::refuse(const RelayReply &reply)
{
    // m_answering stays false, so a refused client still counts as waiting and may be let go early
    // for a new one.
    m_draining = true;
    m_socket->readAll();
    m_socket->write(serialized(reply));
    // The client has as long as a request may take to read the answer; then it is let go.
    closeLater(QString(), m_relay.headTimeout());
}

} // namespace brevanta::local_relay
