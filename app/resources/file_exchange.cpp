#include "app/resources/file_exchange.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/relay/relay_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>

#include <fcntl.h>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr qint64 largestTransfer = 26'214'400;
constexpr auto connectLimit = 15s;
// A download waits for its head as long as an upload does.
constexpr auto headLimit = 90s;
constexpr auto idleLimit = 30s;
constexpr auto uploadLimit = 300s;
// Longer upload refusals are left out of the message.
constexpr qsizetype quotedBodyLimit = 500;

bool validTransferId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{40}")));
    return pattern.match(id).hasMatch();
}

// Opens `path` without following a symbolic link: for reading, or for writing from the start
// with a file private to the user.
bool openNoFollow(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    const int flags = mode & QIODevice::WriteOnly ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 && file.open(fd, mode, QFileDevice::AutoCloseHandle);
}

// Whether the file at `path` has `size` bytes and the lowercase hex SHA-256 `sha256`; read off the
// event loop.
QCoro::Task<bool> holdsContent(QString path, qint64 size, QString sha256)
{
    // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<bool> reading = runOffLoop([path, size, sha256] {
        QFile file;
        return openNoFollow(file, path, QIODevice::ReadOnly) && file.size() == size && sha256Hex(file) == sha256;
    });
    co_return co_await reading;
}

// Removes the partial file on every way out of a download.
struct PartialFile
{
    QString path;
    ~PartialFile() { QFile::remove(path); }
};

} // namespace

FileExchange::FileExchange(RelayClient &relay)
    : m_relay(relay)
{
}

QUrl FileExchange::uri(const QString &relativePath) const
{
    const QUrl base = m_relay.relayBaseUrl();
    if (base.scheme() != QLatin1String("https") && !(base.scheme() == QLatin1String("http") && loopbackHost(base)))
        throw ValidationFailure(QStringLiteral("Нужен HTTPS"));
    return base.resolved(QUrl(relativePath));
}

QCoro::Task<JsonObject> FileExchange::send(QString file, QString name, QString hostId, Sending options, Progress progress)
{
    if (!safeTransferName(name))
        throw ValidationFailure(QStringLiteral("Недопустимое имя файла"));
    const qint64 size = QFileInfo(file).size();
    if (!QFileInfo(file).isFile() || size < 1 || size > largestTransfer)
        throw ValidationFailure(QStringLiteral("Выберите непустой файл до 25 МиБ"));
    QCoro::Task<QByteArray> reading = runOffLoop([file] { return readRegularFile(file, largestTransfer); });
    const QByteArray content = co_await std::move(reading);
    JsonObject request;
    if (!options.shared) {
        request["host_id"] = hostId;
        request["direction"] = options.direction.value_or(m_relay.scope().controlOnly ? QStringLiteral("to_host")
                                                                                       : QStringLiteral("to_phone"));
    }
    request["name"] = name;
    request["size"] = content.size();
    request["sha256"] = sha256Hex(content);
    if (!options.shared && options.kind != QLatin1String("file"))
        request["kind"] = options.kind;
    QCoro::Task<JsonObject> posting
        = m_relay.call(options.shared ? QStringLiteral("/api/files/shared") : QStringLiteral("/api/transfers"), request);
    JsonObject record = co_await std::move(posting);
    const QString id = jsonField<QString>(Json(record), "id").value;
    if (!validTransferId(id))
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));

    QNetworkRequest upload = HttpExchange::request(uri(QStringLiteral("api/transfers/%1/content").arg(id)));
    upload.setRawHeader("Authorization", m_relay.authorisation());
    upload.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    upload.setHeader(QNetworkRequest::ContentLengthHeader, content.size());
    HttpExchange http(m_relay.clock(), upload, QByteArrayLiteral("PUT"), content);
    http.workFor(&m_relay.exchangeOwner());
    co_await http.sent(uploadLimit);
    if (progress)
        progress(content.size(), content.size());
    co_await http.head(headLimit);
    QCoro::Task<QByteArray> answering = http.body(idleLimit, quotedBodyLimit * 4);
    QByteArray body;
    try {
        body = co_await std::move(answering);
    } catch (const Failure &) {
        // Too long to quote.
    }
    if (http.status() != 200) {
        const QString text = QString::fromUtf8(body);
        throw RelayFailure(http.status(), QStringLiteral("Не удалось отправить файл (%1): %2")
                                              .arg(http.status())
                                              .arg(text.size() < quotedBodyLimit ? text : QString()));
    }
    co_return record;
}

QCoro::Task<QString> FileExchange::fetch(JsonObject record, QString folder, Progress progress)
{
    const Json transfer(std::move(record));
    const QString id = jsonField<QString>(transfer, "id").value;
    const QString name = jsonField<QString>(transfer, "name").value;
    if (!validTransferId(id) || !safeTransferName(name))
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    const auto size = jsonField<std::int64_t>(transfer, "size");
    if (!size.present() || size.value < 1 || size.value > largestTransfer)
        throw ValidationFailure(QStringLiteral("Недопустимый размер"));
    const QString sha256 = jsonField<QString>(transfer, "sha256").value;

    if (!QDir().mkpath(folder))
        throw Failure(QStringLiteral("Не удалось создать папку для файла"));
    if (QFileInfo(folder).isSymLink())
        throw Failure(QStringLiteral("Каталог не должен быть ссылкой"));
    const QString target = folder + QLatin1Char('/') + name;
    const QString partial = target + QStringLiteral(".part");
    if (QFileInfo(target).isSymLink() || QFileInfo(partial).isSymLink())
        throw Failure(QStringLiteral("Файл не должен быть ссылкой"));
    if (QFileInfo::exists(target)) {
        QCoro::Task<bool> checking = holdsContent(target, size.value, sha256);
        if (co_await checking)
            co_return target;
        throw Failure(QStringLiteral("Файл с таким именем уже существует. Он не перезаписан."));
    }

    // Read before any wait: the link may change meanwhile, this download keeps its own.
    QNetworkRequest request = HttpExchange::request(uri(QStringLiteral("api/transfers/%1/content").arg(id)));
    request.setRawHeader("Authorization", m_relay.authorisation());
    const PartialFile cleanup{partial};
    HttpExchange http(m_relay.clock(), request, QByteArrayLiteral("GET"));
    http.workFor(&m_relay.exchangeOwner());
    co_await http.sent(connectLimit);
    co_await http.head(headLimit);
    if (http.status() != 200 || http.declaredLength() != size.value)
        throw Failure(QStringLiteral("Файл пока недоступен или размер не совпадает"));
    QFile file;
    if (!openNoFollow(file, partial, QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Не удалось записать файл"));
    qint64 received = 0;
    for (;;) {
        const QByteArray chunk = co_await http.nextChunk(idleLimit);
        if (chunk.isEmpty())
            break;
        received += chunk.size();
        if (received > size.value)
            throw ValidationFailure(QStringLiteral("Превышен размер файла"));
        if (file.write(chunk) != chunk.size())
            throw Failure(QStringLiteral("Не удалось записать файл"));
        if (progress)
            progress(received, size.value);
    }
    if (!file.flush())
        throw Failure(QStringLiteral("Не удалось записать файл"));
    file.close();
    QCoro::Task<bool> checking = holdsContent(partial, size.value, sha256);
    if (!co_await checking)
        throw ValidationFailure(QStringLiteral("Проверка SHA-256 не пройдена"));
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
        throw Failure(QStringLiteral("Не удалось записать файл"));
    co_return target;
}

bool safeTransferName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/\\x00-\\x1f\\x7f]"));
    return !name.isEmpty() && name.size() <= 180 && !name.startsWith(QLatin1Char('.')) && !forbidden.match(name).hasMatch();
}

} // namespace brevanta
