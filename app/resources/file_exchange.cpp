/*
 * Moves files through the relay both ways: send registers a measured and hashed file and then
 * streams its content, while fetch downloads a registered transfer into a folder and names it only
 * once its size and SHA-256 match. saveOnPhone wraps fetch with private folders, photo filing and
 * a closing receipt. Uploads keep one open descriptor from measuring to streaming; downloads go
 * through a ".part" file beside the target. Hashing runs off the event loop, and failures leave as
 * exceptions carrying text for the user.
 */
#include "app/resources/file_exchange.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/relay/relay_path.h"
#include "app/resources/photo_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

// 25 MiB (25 × 1024 × 1024), for both directions: a larger file is refused before it is
// registered, a larger record before its download starts.
constexpr qint64 largestTransfer = 26'214'400;
constexpr auto connectLimit = 15s;
// A download waits for its head as long as an upload does.
constexpr auto headLimit = 90s;
// Given afresh to each wait for a chunk, so a download has no limit on its total time while chunks
// keep coming.
constexpr auto idleLimit = 30s;
// The whole body must have gone out within this, counted from its first bytes.
constexpr auto uploadLimit = 300s;
// Longer upload refusals are left out of the message.
constexpr qsizetype quotedBodyLimit = 500;

// The id becomes part of a URL path and a folder name. With exactly 40 lowercase hex digits it
// cannot hold a slash, dot or percent sign that would lead elsewhere.
bool validTransferId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{40}")));
    return pattern.match(id).hasMatch();
}

// Opens `path` without following a symbolic link: for reading, or for writing from the start
// with a file private to the user.
bool openNoFollow(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    // O_TRUNC empties a partial file left by an earlier run. The mode 0600 counts only when the
    // file is created; an existing one keeps its own.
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
        // The cheap size comparison comes before the hash, so a file of the wrong length is never
        // read through.
        return openNoFollow(file, path, QIODevice::ReadOnly) && file.size() == size && sha256Hex(file) == sha256;
    });
    co_return co_await reading;
}

// The file to upload, open and measured, and its digest.
struct Upload
{
    // Owns the descriptor. send moves it into the request body, after which this pointer is null.
    std::unique_ptr<QFile> file;
    qint64 size = 0;
    QString sha256;
};

// Opens the file to upload without following a link and hashes it off the event loop; the same
// open file is then streamed, so what was measured is what goes out.
QCoro::Task<Upload> openUpload(QString path)
{
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // ELOOP is how O_NOFOLLOW reports a link at the path. errno has to be read before another call
    // can overwrite it.
    if (fd < 0 && errno == ELOOP)
        throw Failure(QStringLiteral("Файл не должен быть ссылкой"));
    auto file = std::make_unique<QFile>();
    // Unbuffered matters because the position is later reset with lseek behind the QFile's back:
    // bytes read ahead into a buffer would no longer match it.
    if (fd < 0 || !file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // The QFile owns the descriptor only after a successful open, so here it is closed by
        // hand.
        if (fd >= 0)
            ::close(fd);
        throw Failure(QStringLiteral("Не удалось открыть файл"));
    }
    // Asks the open descriptor, not the path, so the answer holds for the file being streamed even
    // if the path is replaced. This also turns away directories and the FIFOs that O_NONBLOCK let
    // through.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 || info.st_size > largestTransfer)
        throw ValidationFailure(QStringLiteral("Выберите непустой файл до 25 МиБ"));
    // The worker gets its own descriptor, so closing it after hashing leaves the upload's one
    // open.
    const int copy = ::dup(fd);
    if (copy < 0)
        throw Failure(QStringLiteral("Не удалось открыть файл"));
    const qint64 size = info.st_size;
    // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<std::optional<QString>> hashing = runOffLoop([copy, size]() -> std::optional<QString> {
        QFile reading;
        if (!reading.open(copy, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(copy);
            return std::nullopt;
        }
        const QString digest = sha256Hex(reading);
        // Catches a file that changed after it was measured: with 1000 bytes measured and 1200
        // read, the position is 1200 and no digest is returned.
        return reading.pos() == size ? std::optional<QString>(digest) : std::nullopt;
    });
    const std::optional<QString> digest = co_await std::move(hashing);
    // The copy shares the read position: the upload starts again at the first byte.
    if (!digest || ::lseek(fd, 0, SEEK_SET) != 0)
        throw Failure(QStringLiteral("Не удалось прочитать файл"));
    co_return Upload{std::move(file), size, *digest};
}

// Creates the receiving folder `path` private, refusing a link or a place that resolves elsewhere.
void makeReceiveFolder(const QString &path)
{
    const QString unsafe = QStringLiteral("Небезопасная папка получения");
    if (QFileInfo(path).isSymLink())
        throw Failure(unsafe);
    // mkdir makes a single level, so the parent has to exist already. EEXIST is accepted because
    // the folder stays between downloads.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw Failure(unsafe);
    // The comparison is textual, so callers must pass a path whose parents are already resolved; a
    // link in a parent folder would fail here.
    if (QFileInfo(path).canonicalFilePath() != path)
        throw Failure(unsafe);
}

void protectFolder(const QString &path)
{
    // mkdir leaves the mode of an existing folder alone, hence this separate step. The file error
    // is replaced by one with a text for the user.
    try {
        makePrivateDirectory(path);
    } catch (const FileFailure &) {
        throw Failure(QStringLiteral("Не удалось защитить папку"));
    }
}

void protectFile(const QString &path)
{
    // Changing the mode through a descriptor opened with O_NOFOLLOW keeps it from landing on the
    // target of a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool done = fd >= 0 && ::fchmod(fd, 0600) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!done)
        throw Failure(QStringLiteral("Не удалось защитить файл"));
}

// Removes the partial file on every way out of a download.
struct PartialFile
{
    // After a successful rename nothing is left at this path, and the removal does nothing.
    QString path;
    ~PartialFile() { QFile::remove(path); }
};

} // namespace

FileExchange::FileExchange(RelayClient &relay)
    : m_relay(relay)
{
}

FileExchange::FileExchange(RelayClient &relay, QString profileDirectory)
    : m_relay(relay)
    , m_profileDirectory(std::move(profileDirectory))
{
}

QUrl FileExchange::uri(const QString &relativePath) const
{
    // Plain http is accepted for a loopback host only, since the requests built on this address
    // carry the authorisation header.
    const QUrl base = m_relay.relayBaseUrl();
    if (base.scheme() != QLatin1String("https") && !(base.scheme() == QLatin1String("http") && loopbackHost(base)))
        throw ValidationFailure(QStringLiteral("Нужен HTTPS"));
    // The relative path has no leading slash, so a base path ending in one is kept: "/app/" and
    // "api/x" give "/app/api/x", where "/api/x" would drop "/app".
    return base.resolved(QUrl(relativePath));
}

QCoro::Task<std::optional<FileExchange::ChosenFile>> FileExchange::choose(FileChooser chooser)
{
    QCoro::Task<std::optional<QString>> choosing = chooser();
    const std::optional<QString> path = co_await std::move(choosing);
    // An absent and an empty path both count as no choice.
    if (!path || path->isEmpty())
        co_return std::nullopt;
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path as the name.
    co_return ChosenFile{*path, path->mid(path->lastIndexOf(QLatin1Char('/')) + 1)};
}

QCoro::Task<JsonObject> FileExchange::send(QString file, QString name, QString hostId, Sending options, Progress progress)
{
    // Checked before the file is opened, so a bad name costs no hashing and leaves no record on
    // the relay.
    if (!safeTransferName(name))
        throw ValidationFailure(QStringLiteral("Недопустимое имя файла"));
    QCoro::Task<Upload> opening = openUpload(file);
    Upload upload = co_await std::move(opening);
    JsonObject request;
    // A shared file is registered without host, direction or kind. Otherwise the direction
    // defaults by scope: a control-only link sends to the host, any other to the phone.
    if (!options.shared) {
        request["host_id"] = hostId;
        request["direction"] = options.direction.value_or(m_relay.scope().controlOnly ? QStringLiteral("to_host")
                                                                                       : QStringLiteral("to_phone"));
    }
    request["name"] = name;
    request["size"] = upload.size;
    request["sha256"] = upload.sha256;
    if (!options.shared && options.kind != QLatin1String("file"))
        request["kind"] = options.kind;
    QCoro::Task<JsonObject> posting
        = m_relay.call(options.shared ? QStringLiteral("/api/files/shared") : QStringLiteral("/api/transfers"), request);
    JsonObject record = co_await std::move(posting);
    // The id comes from the relay's reply and goes into the upload address, so its form is checked
    // first.
    const QString id = jsonField<QString>(Json(record), "id").value;
    if (!validTransferId(id))
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    // Last chance to stop before content leaves. The record already exists on the relay and is
    // returned as after a full upload, so the caller has to consult its own condition to tell the
    // two apart.
    if (options.stillWanted && !options.stillWanted())
        co_return JsonObject(record);

    QNetworkRequest put = HttpExchange::request(uri(QStringLiteral("api/transfers/%1/content").arg(id)));
    put.setRawHeader("Authorization", m_relay.authorisation());
    put.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    const qint64 size = upload.size;
    HttpExchange::StreamedBody body{std::move(upload.file), size, {}};
    if (progress)
        body.progress = [progress, size](qint64 read) { progress(read, size); };
    HttpExchange http(m_relay.clock(), put, QByteArrayLiteral("PUT"), std::move(body));
    http.workFor(&m_relay.exchangeOwner());
    // Each stage has its own limit: 15 s to start, 300 s for the body and 90 s for the head, 405 s
    // in all before the reply body is read.
    co_await http.started(connectLimit);
    co_await http.bodySent(uploadLimit);
    co_await http.head(headLimit);
    // 2000 bytes hold any reply short enough to quote, as one UTF-16 unit takes at most three
    // bytes in UTF-8.
    QCoro::Task<QByteArray> answering = http.body(idleLimit, quotedBodyLimit * 4);
    QByteArray reply;
    try {
        reply = co_await std::move(answering);
    } catch (const Failure &) {
        // Too long to quote.
    }
    // The status alone decides: a 200 whose body could not be read still counts as sent.
    if (http.status() != 200) {
        const QString text = QString::fromUtf8(reply);
        // The reply is inserted last, so a "%1" inside it is not taken for a placeholder. 499
        // characters are quoted, 500 are left out.
        throw RelayFailure(http.status(), QStringLiteral("Не удалось отправить файл (%1): %2")
                                              .arg(http.status())
                                              .arg(text.size() < quotedBodyLimit ? text : QString()));
    }
    co_return JsonObject(record);
}

QCoro::Task<QString> FileExchange::fetch(JsonObject record, QString folder, Progress progress)
{
    const Json transfer(std::move(record));
    const QString id = jsonField<QString>(transfer, "id").value;
    const QString name = jsonField<QString>(transfer, "name").value;
    // The name is appended to the folder below, so it must not be able to leave it.
    if (!validTransferId(id) || !safeTransferName(name))
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    const auto size = jsonField<std::int64_t>(transfer, "size");
    if (!size.present() || size.value < 1 || size.value > largestTransfer)
        throw ValidationFailure(QStringLiteral("Недопустимый размер"));
    const QString sha256 = jsonField<QString>(transfer, "sha256").value;

    if (QFileInfo(folder).isSymLink())
        throw Failure(QStringLiteral("Каталог не должен быть ссылкой"));
    try {
        makePrivateDirectory(folder);
    } catch (const FileFailure &) {
        throw Failure(QStringLiteral("Не удалось создать папку для файла"));
    }
    const QString target = folder + QLatin1Char('/') + name;
    // Being in the same folder as the target lets the final rename swap names within one file
    // system instead of copying.
    const QString partial = target + QStringLiteral(".part");
    if (QFileInfo(target).isSymLink() || QFileInfo(partial).isSymLink())
        throw Failure(QStringLiteral("Файл не должен быть ссылкой"));
    if (QFileInfo::exists(target)) {
        // A file that already holds the recorded content is the result, with no request and no
        // progress call. This lets a download be repeated after a later step failed.
        QCoro::Task<bool> checking = holdsContent(target, size.value, sha256);
        if (co_await checking)
            co_return target;
        throw Failure(QStringLiteral("Файл с таким именем уже существует. Он не перезаписан."));
    }

    // Read before any wait: the link may change meanwhile, this download keeps its own.
    QNetworkRequest request = HttpExchange::request(uri(QStringLiteral("api/transfers/%1/content").arg(id)));
    request.setRawHeader("Authorization", m_relay.authorisation());
    // Declared before the QFile, so on the way out the file is closed first and removed
    // afterwards.
    const PartialFile cleanup{partial};
    HttpExchange http(m_relay.clock(), request, QByteArrayLiteral("GET"));
    http.workFor(&m_relay.exchangeOwner());
    co_await http.sent(connectLimit);
    co_await http.head(headLimit);
    // The answer must declare exactly the recorded size, so a mismatch ends the download before a
    // partial file is created.
    if (http.status() != 200 || http.declaredLength() != size.value)
        throw Failure(QStringLiteral("Файл пока недоступен или размер не совпадает"));
    QFile file;
    if (!openNoFollow(file, partial, QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Не удалось записать файл"));
    qint64 received = 0;
    for (;;) {
        const QByteArray chunk = co_await http.nextChunk(idleLimit);
        // An empty chunk marks the end of the body. A body that stopped short is caught by the
        // size comparison in holdsContent.
        if (chunk.isEmpty())
            break;
        received += chunk.size();
        // Checked before writing, so the disk never gets more than the recorded size: with 900 of
        // 1000 bytes received, a chunk of 200 makes 1100 and is refused.
        if (received > size.value)
            throw ValidationFailure(QStringLiteral("Превышен размер файла"));
        if (file.write(chunk) != chunk.size())
            throw Failure(QStringLiteral("Не удалось записать файл"));
        if (progress)
            progress(received, size.value);
    }
    // QFile buffers writes, so a full disk may show only here.
    if (!file.flush())
        throw Failure(QStringLiteral("Не удалось записать файл"));
    file.close();
    // Reads the file back from disk, which covers what was written and not just what arrived.
    QCoro::Task<bool> checking = holdsContent(partial, size.value, sha256);
    if (!co_await checking)
        throw ValidationFailure(QStringLiteral("Проверка SHA-256 не пройдена"));
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
        throw Failure(QStringLiteral("Не удалось записать файл"));
    co_return target;
}

QCoro::Task<bool> FileExchange::saveOnPhone(JsonObject record, Progress progress)
{
    const Json transfer(record);
    const QString id = jsonField<QString>(transfer, "id").value;
    if (!validTransferId(id))
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    const QString profile = m_profileDirectory;
    if (profile.isEmpty() || !QDir().mkpath(profile))
        throw Failure(QStringLiteral("Небезопасная папка получения"));
    // mkpath comes first because canonicalFilePath is empty for a missing path. The resolved form
    // is needed for the comparison in makeReceiveFolder.
    const QString resolvedProfile = QFileInfo(profile).canonicalFilePath();
    if (resolvedProfile.isEmpty())
        throw Failure(QStringLiteral("Небезопасная папка получения"));
    const QString received = resolvedProfile + QStringLiteral("/received_files");
    // One folder per transfer keeps two files of the same name apart.
    const QString folder = received + QLatin1Char('/') + id;
    makeReceiveFolder(received);
    makeReceiveFolder(folder);
    protectFolder(received);
    protectFolder(folder);

    QCoro::Task<QString> fetching = fetch(record, folder, std::move(progress));
    const QString path = co_await std::move(fetching);
    protectFile(path);
    // Filing comes before the receipt, so a photo that could not be filed is not confirmed.
    if (jsonField<QString>(transfer, "kind").value == QLatin1String("photo")) {
        PhotoArchive archive(profile);
        QCoro::Task<JsonObject> filing = archive.ingest(path, record);
        co_await std::move(filing);
    }
    const Json *sha256 = jsonMember(transfer, "sha256");
    const QString receipt = jsonField<bool>(transfer, "shared").value ? QStringLiteral("/api/files/shared/%1/receipt")
                                                                     : QStringLiteral("/api/transfers/%1/receipt");
    // The receipt goes last: the relay hears of success only after the file is verified, protected
    // and, for a photo, filed.
    QCoro::Task<JsonObject> confirming = m_relay.call(receipt.arg(id), JsonObject{{"sha256", sha256 ? *sha256 : Json()}});
    co_await std::move(confirming);
    // Failures leave as exceptions, so true is the only value returned.
    co_return true;
}

bool safeTransferName(const QString &name)
{
    // No separators or control characters, and no leading dot, which rules out "..", "." and
    // hidden files; "a..b" passes. The length counts UTF-16 units, not bytes.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/\\x00-\\x1f\\x7f]"));
    return !name.isEmpty() && name.size() <= 180 && !name.startsWith(QLatin1Char('.')) && !forbidden.match(name).hasMatch();
}

QString fileSize(qint64 bytes)
{
    // Units change at 1024 and 1,048,576: 1023 stays in bytes, 1536 gives 1.5 in the middle unit
    // and 26,214,400 gives 25.0 in the largest.
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 МиБ").arg(QString::number(double(bytes) / (1024 * 1024), 'f', 1));
    return QStringLiteral("%1 КиБ").arg(QString::number(double(bytes) / 1024, 'f', 1));
}

} // namespace brevanta
