/*
 * Sends HTTP requests to a service on this computer, whose port and bearer token come from a
 * connection file in the given directory. request() first calls connection(), which checks and
 * reads that file, then runs one exchange and passes status and body to localServiceReply(). The
 * file is read again for each request, so a changed port or token is picked up by the next one.
 */
#include "app/integrations/local_service_client.h"

#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/integrations/local_service_reply.h"

#include <QFile>
#include <QNetworkRequest>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

// Reading the body has no limit of its own: the service may take as long as it needs to send it.
constexpr std::chrono::hours unlimited{24 * 365};

// Owns one descriptor and closes it on every way out, including the throws in connection().
// Copying is disabled because two owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

LocalServiceClient::LocalServiceClient(QString directory, LocalServiceRules rules, Clock &clock)
    : m_directory(std::move(directory))
    , m_rules(std::move(rules))
    , m_clock(clock)
{
}

LocalServiceConnection LocalServiceClient::connection() const
{
    const QByteArray path = QFile::encodeName(m_directory + QStringLiteral("/local-connection.json"));
    // Never through a link, and only a file of this user that others cannot write: another user
    // must not be able to point the bearer token at a port of their own.
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // A missing file reads as a service that is not running, a link in its place (ELOOP) as a bad
    // setting. O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then
    // rejects.
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw LocalServiceFailure(m_rules.notRunning);
        if (errno == ELOOP)
            throw LocalServiceFailure(m_rules.badSetting);
        throw Failure(QStringLiteral("Не удалось прочитать настройку службы: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
    struct stat status = {};
    // Checked on the open descriptor, not the path, so the file examined is the one read below.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & S_IWOTH) != 0)
        throw LocalServiceFailure(m_rules.badSetting);
    // The one extra byte reveals an oversized file: exactly largestConnectionFile bytes pass, one
    // more fills the buffer and is refused.
    QByteArray bytes(largestConnectionFile + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(QStringLiteral("Не удалось прочитать настройку службы: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > largestConnectionFile)
        throw LocalServiceFailure(m_rules.notRunning);
    bytes.truncate(filled);
    return readLocalConnection(bytes, m_rules);
}

QCoro::Task<JsonObject> LocalServiceClient::request(QString path, LocalServiceCall call) const
{
    // As this is a coroutine, a failure here reaches the caller when the task is awaited.
    const LocalServiceConnection service = connection();
    // Copied now, so that nothing below touches the client once the exchange began.
    Clock &clock = m_clock;
    const LocalServiceRules rules = m_rules;

    // `path` follows the port directly and so must begin with a slash.
    QNetworkRequest request = HttpExchange::request(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service.port) + path, QUrl::StrictMode));
    request.setRawHeader("Authorization", "Bearer " + service.token.toUtf8());
    std::optional<QByteArray> body;
    // Bytes win over a JSON value when both are given; with neither, the request has no body.
    if (call.bytes) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        body = *call.bytes;
    } else if (call.value) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        body = QByteArray::fromStdString(plainJson(*call.value));
    }
    HttpExchange http(clock, request, call.method, body);
    auto starting = http.started(connectLimit);
    co_await std::move(starting);
    auto answering = http.head(rules.headLimit);
    co_await std::move(answering);
    QByteArray bytes;
    for (;;) {
        QCoro::Task<QByteArray> reading = http.nextChunk(unlimited);
        const QByteArray chunk = co_await std::move(reading);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
        // Tested after each chunk, so an overlong reply stops early instead of being collected
        // whole; exactly replyCap bytes are still accepted.
        if (bytes.size() > rules.replyCap)
            throw LocalServiceFailure(rules.tooLarge);
    }
    co_return localServiceReply(http.status(), bytes, rules);
}

} // namespace brevanta
