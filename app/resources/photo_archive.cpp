/*
 * Files a received photo under its digest and writes a JSON record for the transfer. The metadata
 * is validated first, on the caller's side, and the filing steps rely on it when they read members
 * and build file names. Filing then runs off the event loop: it checks the source, copies it
 * through a ".part" file, verifies the stored original and only then writes the record. Repeating
 * an ingest with the same transfer reuses what is already there, while differing content or
 * metadata is refused.
 */
#include "app/resources/photo_archive.h"

#include "app/common/characters.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/common/whole_match.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace brevanta {

namespace {

// In bytes, 25 MiB: 25 * 1024 * 1024.
constexpr qint64 largestPhoto = 26'214'400;
// Milliseconds since the Unix epoch, the unit monthFolder reads: midnight UTC on 1 January 2100.
constexpr std::int64_t latestTaken = 4'102'444'800'000;
constexpr qint64 copyChunk = 1024 * 1024;

// An absent text never matches, so callers can pass the result of a failed conversion directly.
bool matches(const char *pattern, const std::optional<QString> &text)
{
    return text && matchesWhole(*text, QString::fromLatin1(pattern));
}

// This name reaches only the record, as part of the photo metadata; the archived file is named
// from the digest and type.
bool safeOriginalName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/\\x00-\\x1f\\x7f]"));
    return !name.isEmpty() && characterCount(name) <= 180 && !forbidden.match(name).hasMatch();
}

// Whether the transfer is a photo whose metadata every later step may rely on.
bool validPhoto(const Json &transfer)
{
    const auto size = jsonField<std::int64_t>(transfer, "size");
    // The id and the digest later become file names, so requiring plain lowercase hex also keeps
    // separators and dots out of those paths.
    if (jsonField<QString>(transfer, "kind").value != QLatin1String("photo")
        || !matches("[a-f0-9]{40}", jsonAs<QString>(transfer.value("id", Json())))
        || !matches("[a-f0-9]{64}", jsonAs<QString>(transfer.value("sha256", Json()))) || !size.present()
        || size.value < 1 || size.value > largestPhoto)
        return false;
    // A transfer without "photo" is read as having empty metadata and fails the presence checks
    // below, so fileIn can use at("photo") without a test.
    const Json *photo = jsonMember(transfer, "photo");
    const Json metadata = photo ? *photo : Json::object();
    const auto originals = jsonField<bool>(metadata, "originals");
    const auto taken = jsonField<std::int64_t>(metadata, "taken");
    const auto mediaId = jsonField<std::int64_t>(metadata, "media_id");
    const auto batch = jsonField<QString>(metadata, "batch");
    const auto name = jsonField<QString>(metadata, "original_name");
    const auto mime = jsonField<QString>(metadata, "mime");
    // A `taken` of 0 is allowed and stands for an unknown date; monthFolder gives it a folder of
    // its own.
    return originals.present() && originals.value && taken.present() && taken.value >= 0 && taken.value <= latestTaken
           && mediaId.present() && mediaId.value > 0 && batch.present() && matches("[a-f0-9]{32}", batch.value)
           && name.present() && safeOriginalName(name.value) && mime.present()
           && matches("image/[a-zA-Z0-9.+-]{1,74}", mime.value);
}

QString monthFolder(std::int64_t taken)
{
    if (taken == 0)
        return QStringLiteral("Без_даты");
    // UTC makes the folder independent of this computer's time zone; otherwise a repeated ingest
    // after a zone change could store the photo again under another month. 1704067199999 is the
    // last millisecond of 2023 and gives "2023-12"; one more gives "2024-01".
    const QDate date = QDateTime::fromMSecsSinceEpoch(taken, Qt::UTC).date();
    return QStringLiteral("%1-%2").arg(date.year()).arg(date.month(), 2, 10, QLatin1Char('0'));
}

// The sender's type text never goes into the file name itself: only an exact, case-sensitive match
// gives a listed extension, and anything else becomes "image".
QString extensionOf(const QString &mime)
{
    static const std::pair<const char *, const char *> known[] = {
        {"image/jpeg", "jpg"}, {"image/png", "png"},   {"image/webp", "webp"}, {"image/heic", "heic"},
        {"image/heif", "heif"}, {"image/avif", "avif"}, {"image/gif", "gif"},   {"image/x-adobe-dng", "dng"}};
    for (const auto &[type, extension] : known) {
        if (mime == QLatin1String(type))
            return QString::fromLatin1(extension);
    }
    return QStringLiteral("image");
}

// True for a dangling link as well, which an existence test that follows links would report as
// nothing there.
bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

// Whether the regular file at `path` has `size` bytes with the lowercase hex SHA-256 `sha256`.
bool holds(const QString &path, qint64 size, const QString &sha256)
{
    // O_NOFOLLOW makes the open fail if the last component is a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    struct stat status {};
    // fstat examines the opened descriptor, so the type check and the digest concern the same file
    // even if the path is replaced meanwhile. A wrong type or size ends the test before the costly
    // digest is computed.
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && file.size() == size && sha256Hex(file) == sha256;
}

// Copies `source` into `target` chunk by chunk, truncating what was there.
bool copyFile(const QString &source, const QString &target)
{
    // On failure the unfinished target stays behind. Here that is a ".part" file, which the next
    // attempt truncates and fills again.
    QFile from(source);
    // The 0600 mode applies only when this call creates the file; fileIn sets the mode of the
    // final original separately.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    QFile to;
    if (fd < 0 || !to.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || !from.open(QIODevice::ReadOnly))
        return false;
    while (!from.atEnd()) {
        const QByteArray chunk = from.read(copyChunk);
        // An empty chunk before the end means a read error, and without this test the loop could
        // go on forever.
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
    }
    // Writes still in the buffer may fail only here. Leaving it to the destructor would hide that
    // from the caller.
    return to.flush();
}

// Members that validPhoto has checked are read with at; the sender and host are not checked there,
// so they become null when absent. `original` is relative to the photo-library folder, so the
// record stays right if the profile moves.
JsonObject photoRecord(const Json &transfer, const QString &original)
{
    const Json &sha256 = transfer.at("sha256");
    return JsonObject{{"schema", 1},
                      {"transfer_id", transfer.at("id")},
                      {"source_device", transfer.value("sender", Json())},
                      {"host_id", transfer.value("host_id", Json())},
                      {"sha256", sha256},
                      {"size", transfer.at("size")},
                      {"original", original},
                      {"source", transfer.at("photo")},
                      {"analysis", JsonObject{{"status", "pending"}, {"duplicate_group_sha256", sha256}}},
                      {"grouping", "source_date_utc"},
                      {"verified_original", true}};
}

// The record stored for the transfer, when it says what `record` says.
bool sameRecord(const Json &stored, const Json &record)
{
    // A missing member equals null here, in line with how photoRecord writes an absent sender or
    // host. "analysis" is left out, so a stored record whose analysis has changed still matches.
    for (const char *key : {"sha256", "size", "transfer_id", "host_id", "source_device"}) {
        if (stored.value(key, Json()) != record.value(key, Json()))
            return false;
    }
    return plainJson(stored.value("source", Json())) == plainJson(record.value("source", Json()));
}

// Steps 2 to 12 of an ingest, run off the event loop: they stream up to four digests of the photo.
JsonObject fileIn(const PhotoArchive &archive, const QString &file, const Json &transfer)
{
    const qint64 size = transfer.at("size").get<qint64>();
    const QString sha256 = jsonField<QString>(transfer, "sha256").value;
    const Json &metadata = transfer.at("photo");
    // Checked even when the original is already archived, so a damaged source never produces a
    // record.
    if (!holds(file, size, sha256))
        throw Failure(QStringLiteral("Оригинал не прошёл проверку"));
    const QString month = monthFolder(metadata.at("taken").get<std::int64_t>());
    const QString name = sha256 + QLatin1Char('.') + extensionOf(jsonField<QString>(metadata, "mime").value);
    const QString originals = archive.folder(QStringLiteral("photo-library/originals/") + month);
    const QString original = originals + QLatin1Char('/') + name;
    const QString partial = original + QStringLiteral(".part");
    // Has to come before the copy and the rename, so that neither name is a link when they start.
    if (isLink(original) || isLink(partial))
        throw Failure(QStringLiteral("Небезопасный файл архива"));
    // An original that is already there, from an earlier run or another transfer of the same
    // photo, is not copied again; the check after this block still verifies it.
    if (!pathExists(original)) {
        // The copy is read back and verified under its temporary name, so the final name never
        // shows a half-written photo.
        if (!copyFile(file, partial) || !holds(partial, size, sha256))
            throw Failure(QStringLiteral("Копия повреждена"));
        // Both names are in one folder, so the rename replaces the name in a single step.
        if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(original).constData()) != 0)
            throw Failure(QStringLiteral("Копия повреждена"));
    }
    // Covers both ways of getting here. An existing file with other content ends the ingest and is
    // left as it is.
    if (!holds(original, size, sha256))
        throw Failure(QStringLiteral("Архив изменён; не перезаписываем"));
    // A reused original may carry a wider mode than a fresh copy, so it is narrowed in both cases.
    if (::chmod(QFile::encodeName(original).constData(), 0600) != 0)
        throw Failure(QStringLiteral("Не удалось защитить оригинал"));

    const QString records = archive.folder(QStringLiteral("photo-library/records"));
    // Named by transfer rather than by photo: two transfers of one picture in the same month and
    // type share the original but have a record each.
    const QString recordFile = records + QLatin1Char('/') + jsonField<QString>(transfer, "id").value + QStringLiteral(".json");
    if (isLink(recordFile) || isLink(recordFile + QStringLiteral(".tmp")))
        throw Failure(QStringLiteral("Небезопасный журнал"));
    const JsonObject record = photoRecord(transfer, QStringLiteral("originals/%1/%2").arg(month, name));
    // The original has been verified by now, which is what "verified_original" in the record
    // states. If the run stops before this write, a repeat finds the original and only adds the
    // record.
    if (!pathExists(recordFile)) {
        writeStateFile(recordFile, QByteArray::fromStdString(plainJson(Json(record))), QStringLiteral(".tmp"));
        return record;
    }
    const QByteArray storedBytes = readRegularFile(recordFile, 4 * 1024 * 1024);
    const Json stored = parseJson(storedBytes, std::size_t(storedBytes.size()));
    // The same transfer id with a different digest, size, party or metadata is a conflict, and the
    // stored record is kept.
    if (!stored.is_object() || !sameRecord(stored, Json(record)))
        throw Failure(QStringLiteral("Конфликт журнала фото"));
    // Returns the stored record, not the new one, so the caller sees any analysis already saved in
    // it.
    return stored.get_ref<const JsonObject &>();
}

} // namespace

PhotoArchive::PhotoArchive(QString root)
    : m_root(std::move(root))
{
}

// Runs its checks on each call instead of trusting an earlier one, since folders can change
// between ingests.
QString PhotoArchive::folder(const QString &relativePath) const
{
    const QString root = QFileInfo(m_root).absoluteFilePath();
    if (isLink(root))
        throw Failure(QStringLiteral("Небезопасный архив"));
    // mkpath creates missing parents too. The canonical path has all links resolved, so a link
    // anywhere above the root makes the two differ and is refused.
    if (!QDir().mkpath(root) || QFileInfo(root).canonicalFilePath() != root)
        throw Failure(QStringLiteral("Небезопасный корень архива"));
    QString path = root;
    // Goes down one level at a time so that a link is found before anything is created beneath it.
    // "photo-library/originals/2024-03" takes three rounds.
    for (const QString &name : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + name;
        if (isLink(path))
            throw Failure(QStringLiteral("Архив не должен содержать ссылки"));
        // Made private from the start; the mode is set again below for a folder already there.
        ::mkdir(QFile::encodeName(path).constData(), 0700);
        // This also stands in for checking the result of mkdir: an existing folder is fine, and if
        // none could be made the canonical path is empty and does not match.
        if (QFileInfo(path).canonicalFilePath() != path)
            throw Failure(QStringLiteral("Небезопасный архив"));
        if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
            throw Failure(QStringLiteral("Не удалось защитить архив"));
    }
    return path;
}

// Both arguments are taken by value, because a coroutine may outlive the caller's own variables.
QCoro::Task<JsonObject> PhotoArchive::ingest(QString file, JsonObject transfer)
{
    Json record(std::move(transfer));
    if (!validPhoto(record))
        throw ValidationFailure(QStringLiteral("Недопустимые метаданные фототеки"));
    // The lambda holds copies of the archive, path and record, so the work off the loop touches
    // neither this object nor data the loop might change.
    QCoro::Task<JsonObject> filing = runOffLoop([archive = *this, file, record] { return fileIn(archive, file, record); });
    co_return co_await std::move(filing);
}

} // namespace brevanta
