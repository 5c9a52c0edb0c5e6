#include "app/common/http_exchange.h"

#include "app/common/failures.h"
#include "app/common/http_connections.h"
#include "app/common/toolkit_errors.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace brevanta {

namespace {

// How much of a body the access manager holds before it waits for the reader.
constexpr qint64 readBuffer = 1 << 20;

// The exchanges of this thread that exist, for abortAll().
thread_local std::vector<HttpExchange *> existing;

// A request body that can be read only once: the access manager cannot rewind it, so it fails a
// request whose connection closed unanswered instead of sending the body again.
class OneShotBody final : public QIODevice
{
public:
    OneShotBody(QByteArray bytes, QObject *parent)
        : QIODevice(parent)
        , m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_position + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 limit) override
    {
        const qint64 count = qMin(limit, qint64(m_bytes.size()) - m_position);
        if (count <= 0)
            return -1;
        std::memcpy(data, m_bytes.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
};

// A request body read piece by piece from its source as the access manager asks, counting what
// it read. Read once only, like OneShotBody.
class StreamingBody final : public QIODevice
{
public:
    StreamingBody(HttpExchange::StreamedBody body, QObject *parent)
        : QIODevice(parent)
        , m_source(std::move(body.source))
        , m_length(body.length)
        , m_progress(std::move(body.progress))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_length - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 limit) override
    {
        const qint64 wanted = qMin(limit, m_length - m_read);
        if (wanted <= 0)
            return -1;
        const qint64 count = m_source->read(data, wanted);
        if (count <= 0)
            return -1;
        m_read += count;
        if (m_progress) {
            // Queued: the listener may end the exchange, which must not happen inside a read.
            QMetaObject::invokeMethod(this, [progress = m_progress, read = m_read] { progress(read); },
                                      Qt::QueuedConnection);
        }
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> m_source;
    qint64 m_length;
    qint64 m_read = 0;
    std::function<void(qint64)> m_progress;
};

// Errors by which the access manager reports an HTTP status it received, as opposed to a
// connection or transfer that failed.
bool answeredWithStatus(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    // A 400 reply is reported as an invalid protocol operation; its body still says why.
    return (code >= 201 && code <= 299 && error != QNetworkReply::ContentReSendError) || (code >= 401 && code <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError;
}

TimeoutFailure lateAnswer()
{
    return TimeoutFailure(QStringLiteral("Сервер не ответил вовремя"));
}

ValidationFailure oversizedAnswer()
{
    return ValidationFailure(QStringLiteral("Ответ сервера слишком большой"));
}

} // namespace

struct HttpExchange::Wake
{
    HttpExchange *exchange;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { exchange->m_waiting = waiting; }
    void await_resume() const noexcept {}
};

HttpExchange::HttpExchange(Clock &clock, QNetworkRequest request, const QByteArray &method,
                           std::optional<QByteArray> body, HttpConnections *connections)
    : m_clock(clock)
    , m_connections(connections)
{
    // On a shared manager a request may go out on a kept connection; one that closes unanswered
    // would have it sent again, unless its body, even an empty one, cannot be read twice.
    if (connections && !body)
        body.emplace();
    if (body) {
        m_bodyLength = body->size();
        m_bodySent = m_bodyLength == 0;
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        m_reply = manager().sendCustomRequest(request, method, new OneShotBody(std::move(*body), this));
    } else if (method == "GET") {
        m_reply = manager().get(request);
    } else {
        m_reply = manager().sendCustomRequest(request, method);
    }
    watchReply();
}

HttpExchange::HttpExchange(Clock &clock, QNetworkRequest request, const QByteArray &method, StreamedBody body)
    : m_clock(clock)
{
    m_bodyLength = body.length;
    m_bodySent = m_bodyLength == 0;
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.length);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    m_reply = manager().sendCustomRequest(request, method, new StreamingBody(std::move(body), this));
    watchReply();
}

QNetworkAccessManager &HttpExchange::manager()
{
    if (m_connections)
        return m_connections->manager();
    if (!m_manager)
        m_manager = std::make_unique<QNetworkAccessManager>();
    return *m_manager;
}

void HttpExchange::watchReply()
{
    m_reply->setReadBufferSize(readBuffer);
    connect(m_reply, &QNetworkReply::requestSent, this, [this] { m_requestSent = true; });
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0 && !std::exchange(m_bodyStarted, true))
            QMetaObject::invokeMethod(this, &HttpExchange::wake, Qt::QueuedConnection);
        // A body read from a sequential device reports no total of its own.
        if (sent >= m_bodyLength && !std::exchange(m_bodySent, true))
            QMetaObject::invokeMethod(this, &HttpExchange::wake, Qt::QueuedConnection);
    });
    // Queued: the awaiting coroutine may end the exchange, which must not happen inside the
    // reply's own signal.
    for (auto signal : {&QNetworkReply::requestSent, &QNetworkReply::metaDataChanged, &QNetworkReply::finished})
        connect(m_reply, signal, this, &HttpExchange::wake, Qt::QueuedConnection);
    connect(m_reply, &QIODevice::readyRead, this, &HttpExchange::wake, Qt::QueuedConnection);
    existing.push_back(this);
}

HttpExchange::~HttpExchange()
{
    std::erase(existing, this);
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    releaseReply();
}

void HttpExchange::releaseReply()
{
    // A manager of its own takes its reply with it and waits for its thread to end.
    if (m_connections)
        delete m_reply;
    else
        m_manager.reset();
    m_reply = nullptr;
}

std::vector<HttpExchange *> HttpExchange::workingFor(const QObject *owner)
{
    std::vector<HttpExchange *> found;
    std::copy_if(existing.begin(), existing.end(), std::back_inserter(found),
                 [owner](const HttpExchange *exchange) { return !owner || exchange->m_owner == owner; });
    return found;
}

void HttpExchange::abortAll(const QObject &owner)
{
    abortWaking(workingFor(&owner));
}

void HttpExchange::abortOn(const HttpConnections &connections)
{
    std::vector<HttpExchange *> found;
    std::copy_if(existing.begin(), existing.end(), std::back_inserter(found),
                 [&connections](const HttpExchange *exchange) {
                     return exchange->m_connections == &connections && exchange->m_reply;
                 });
    abortWaking(found);
}

void HttpExchange::abortWaking(const std::vector<HttpExchange *> &exchanges)
{
    for (HttpExchange *exchange : exchanges) {
        exchange->abort();
        QMetaObject::invokeMethod(exchange, &HttpExchange::wake, Qt::QueuedConnection);
    }
}

bool HttpExchange::anyAwaitingAnswer()
{
    return std::any_of(existing.begin(), existing.end(), [](const HttpExchange *exchange) {
        return exchange->m_reply && !exchange->m_reply->isFinished();
    });
}

void HttpExchange::abandonAll(const QObject *owner)
{
    for (HttpExchange *exchange : workingFor(owner)) {
        exchange->abort();
        // Also for an exchange aborted before: its waiter may not be resumed into a gone owner.
        exchange->m_waiting = nullptr;
    }
}

void HttpExchange::abort()
{
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    releaseReply();
}

QNetworkReply &HttpExchange::reply() const
{
    if (!m_reply)
        throw Failure(QStringLiteral("Запрос прерван: соединение закрыто"));
    return *m_reply;
}

QNetworkRequest HttpExchange::request(const QUrl &address)
{
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<> HttpExchange::started(std::chrono::milliseconds limit)
{
    const auto begun = [this] { return m_bodyStarted || m_requestSent || headArrived(); };
    co_await waitUntil(begun, m_clock.monotonicMs() + limit.count());
    if (!begun())
        failIfBroken();
}

QCoro::Task<> HttpExchange::sent(std::chrono::milliseconds limit)
{
    co_await waitUntil([this] { return m_requestSent || headArrived(); }, m_clock.monotonicMs() + limit.count());
    if (!m_requestSent && !headArrived())
        failIfBroken();
}

QCoro::Task<> HttpExchange::bodySent(std::chrono::milliseconds limit)
{
    const auto done = [this] { return m_bodySent || headArrived(); };
    co_await waitUntil(done, m_clock.monotonicMs() + limit.count());
    if (!done())
        failIfBroken();
}

QCoro::Task<> HttpExchange::head(std::chrono::milliseconds limit)
{
    co_await waitUntil([this] { return headArrived(); }, m_clock.monotonicMs() + limit.count());
    if (headArrived())
        co_return;
    failIfBroken();
    throw Failure(QStringLiteral("Сервер не прислал ответ HTTP"));
}

int HttpExchange::status() const
{
    return reply().attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

std::optional<qint64> HttpExchange::declaredLength() const
{
    const QVariant length = reply().header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return std::nullopt;
    return length.toLongLong();
}

QCoro::Task<QByteArray> HttpExchange::body(std::chrono::milliseconds limit, qint64 cap)
{
    const std::optional<qint64> declared = declaredLength();
    if (declared && *declared > cap)
        throw oversizedAnswer();
    const qint64 deadline = m_clock.monotonicMs() + limit.count();
    QByteArray bytes;
    for (;;) {
        // What has arrived, never the cap: reading the cap would allocate all of it for every reply.
        bytes += reply().read(qMin(cap + 1 - bytes.size(), reply().bytesAvailable()));
        if (bytes.size() > cap)
            throw oversizedAnswer();
        if (reply().isFinished() && reply().bytesAvailable() == 0)
            break;
        co_await waitUntil([this] { return m_reply->bytesAvailable() > 0; }, deadline);
    }
    failIfBroken();
    co_return bytes;
}

QCoro::Task<QByteArray> HttpExchange::nextChunk(std::chrono::milliseconds idle)
{
    co_await waitUntil([this] { return m_reply->bytesAvailable() > 0; }, m_clock.monotonicMs() + idle.count());
    QByteArray chunk = reply().read(readBuffer);
    if (chunk.isEmpty())
        failIfBroken();
    co_return chunk;
}

QCoro::Task<> HttpExchange::waitUntil(std::function<bool()> done, qint64 deadline)
{
    // An aborted exchange fails here, before `done` looks at its reply.
    while (!reply().isFinished() && !done()) {
        const qint64 remaining = deadline - m_clock.monotonicMs();
        if (remaining <= 0)
            throw lateAnswer();
        const OwnedTimer timer = m_clock.startTimer(std::chrono::milliseconds(remaining), true);
        connect(timer.get(), &Timer::timeout, this, &HttpExchange::wake, Qt::QueuedConnection);
        co_await Wake{this};
    }
}

void HttpExchange::wake()
{
    if (std::coroutine_handle<> waiting = std::exchange(m_waiting, nullptr))
        waiting.resume();
}

void HttpExchange::failIfBroken() const
{
    const QNetworkReply::NetworkError error = reply().error();
    if (error == QNetworkReply::NoError || (headArrived() && answeredWithStatus(error)))
        return;
    throw Failure(QStringLiteral("Нет связи с сервером: %1").arg(networkErrorText(error)));
}

bool HttpExchange::headArrived() const
{
    return reply().attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace brevanta
