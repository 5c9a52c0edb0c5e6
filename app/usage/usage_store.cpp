/*
 * Keeps the usage queue on disk and converts its rows to and from the relay's form. Reading turns
 * file trouble into an outcome and passes on just the rows that can load. Writing sends the
 * encoded text through a private sibling file that is renamed over the target, so a write that
 * fails before the rename leaves the old queue in place. UsageQueueWrites runs those writes in
 * state order and holds the flag that has a damaged file copied aside before it is replaced; a
 * caller takes a number from next() for each state and hands it to write().
 */
#include "app/usage/usage_store.h"

#include "app/common/clock.h"
#include "app/common/json_members.h"
#include "app/common/outside_numbers.h"
#include "app/common/private_files.h"
#include "app/usage/usage_values.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

const QString tmpSuffix = QStringLiteral(".tmp");

// Anchored, so exactly 64 lower-case hexadecimal digits pass: 65 digits or an upper-case "A" fail.
bool requestIdForm(const Json &row)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    const std::optional<QString> id = jsonMemberAs<QString>(row, "request_id");
    return id && pattern.match(*id).hasMatch();
}

// A count the row may go on counting from: a non-negative integer every JSON reader holds
// exactly, so that local changes adding one each never overflow it.
bool countable(const Json &value)
{
    const std::optional<std::int64_t> count = jsonAs<std::int64_t>(value);
    return count && *count >= 0 && *count <= largestExactInteger;
}

// A row the queue may load; a revision or segment count that no change could raise, or parts
// that are no map, are never written by this program, and such a row is skipped without costing
// the rows after it.
bool loadable(const Json &row)
{
    if (!row.is_object() || !requestIdForm(row))
        return false;
    // Just the type is checked here: each of the three must be present as a string.
    for (const char *key : {"_scope", "_thread", "_turn"}) {
        if (!jsonMemberAs<QString>(row, key))
            return false;
    }
    const Json *revision = jsonMember(row, "revision");
    const Json *segments = jsonMember(row, "segments");
    const Json *parts = jsonMember(row, "_parts");
    // The revision is required, while a row may lack segments and parts. Once present they must
    // fit, so "_parts": null rejects the row.
    return revision && countable(*revision) && (!segments || countable(*segments)) && (!parts || parts->is_object());
}

// Takes the error number as an argument, so that errno is read at the call, before building the
// message can change it.
FileFailure failureOf(const char *action, const QString &path, int error)
{
    return FileFailure(FileFailure::Kind::System,
                       QStringLiteral("%1 %2: %3").arg(QString::fromUtf8(action), path,
                                                       QString::fromLocal8Bit(std::strerror(error))),
                       error);
}

// lstat looks at the name itself and not at what it points to. A name that does not exist counts
// as no link, which lets the first write of a new queue go ahead.
bool isSymbolicLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// One write may take fewer bytes than asked: of 100 bytes it may take 60, and the next round then
// offers the remaining 40. An interrupted call is repeated from the same position.
void writeAll(int fd, const char *data, qsizetype size, const QString &path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw failureOf("Не удалось записать", path, errno);
        data += written;
        size -= written;
    }
}

// Writes through the sibling `path + ".tmp"`, created private from its first byte, and renames it
// over `path`; `fill` writes the content into the open descriptor.
template <typename Fill>
void replacePrivately(const QString &path, Fill fill)
{
    const QString sibling = path + tmpSuffix;
    // Checked before anything is removed or created, so a refused path leaves the directory as it
    // was.
    if (isSymbolicLink(path) || isSymbolicLink(sibling))
        throw symbolicLinkFailure(path);
    const QByteArray siblingName = QFile::encodeName(sibling);
    // A regular sibling can only be a write that a crash cut short.
    if (::unlink(siblingName.constData()) != 0 && errno != ENOENT)
        throw failureOf("Не удалось удалить", sibling, errno);
    // O_EXCL fails if anything has taken the name since the unlink, so the content goes only into
    // a file created here.
    int fd = ::open(siblingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw failureOf("Не удалось создать", sibling, errno);
    // A failure from here to the rename closes the descriptor, removes the sibling and leaves the
    // target untouched.
    try {
        // The umask only narrows the mode; fchmod makes 600 certain.
        if (::fchmod(fd, 0600) != 0)
            throw Failure(QStringLiteral("Права очереди"));
        fill(fd, sibling);
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // queue's name on an empty or cut-off file.
        if (::fsync(fd) != 0)
            throw failureOf("Не удалось записать", sibling, errno);
        // The exchange sets fd to -1 before the result is known, so the handler below does not
        // close the descriptor a second time when close itself fails.
        if (::close(std::exchange(fd, -1)) != 0)
            throw failureOf("Не удалось записать", sibling, errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(siblingName.constData());
        throw;
    }
    // Both names are in one directory, so the rename swaps the file in one step: a reader opens
    // either the old content or the new, not a mixture.
    if (::rename(siblingName.constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved first, because the unlink may overwrite errno.
        const int error = errno;
        ::unlink(siblingName.constData());
        throw failureOf("Не удалось заменить", path, error);
    }
}

// The fields of the relay's version of a row that the row takes.
constexpr const char *takenRecordKeys[] = {"revision", "started_at", "ended_at", "status", "operation", "model", "provider",
                                           "quality", "max_step_input_tokens", "mixed_models", "segments", "ai_account"};

// Whether `value`, given by the relay for the field `key` of a row, has the shape the row keeps there.
bool fitsRow(std::string_view key, const Json &value)
{
    // These are numbers the row is checked for again on loading; a looser test here could store a
    // row that loadable() later skips.
    if (key == "revision" || key == "max_step_input_tokens" || key == "segments")
        return countable(value);
    if (key == "started_at")
        return value.is_number();
    if (key == "ended_at")
        return value.is_number() || value.is_null();
    if (key == "model")
        return value.is_string() || value.is_null();
    if (key == "mixed_models")
        return value.is_boolean();
    if (key == "ai_account")
        return value.is_object() || value.is_null();
    // Left are status, operation, provider and quality, which must be strings; null is refused for
    // them.
    return value.is_string();
}

} // namespace

// A FileFailure or a parse error becomes an outcome instead of leaving the function, and scope,
// device and rows are filled only for Loaded.
UsageStoreRead readUsageStore(const QString &path)
{
    UsageStoreRead read;
    QByteArray bytes;
    try {
        bytes = readRegularFile(path, usageStoreLimit);
    } catch (const FileFailure &failure) {
        // A file over the limit counts as Damaged, like unreadable JSON, whereas a failure that is
        // neither Missing nor TooLarge is Refused.
        switch (failure.kind()) {
        case FileFailure::Kind::Missing:
            read.outcome = UsageStoreRead::Outcome::Missing;
            break;
        case FileFailure::Kind::TooLarge:
            read.outcome = UsageStoreRead::Outcome::Damaged;
            break;
        default:
            read.outcome = UsageStoreRead::Outcome::Refused;
        }
        return read;
    }
    Json store;
    try {
        store = parseJson(bytes, std::size_t(usageStoreLimit));
    } catch (const std::exception &) {
        read.outcome = UsageStoreRead::Outcome::Damaged;
        return read;
    }
    const Json *rows = jsonMember(store, "rows");
    // A missing or non-integer schema gives an empty optional, which differs from 1 and so means
    // Damaged too.
    if (jsonMemberAs<std::int64_t>(store, "schema") != 1 || !rows || !rows->is_object()) {
        read.outcome = UsageStoreRead::Outcome::Damaged;
        return read;
    }
    // Set before the rows are looked at: skipped entries do not change the outcome, and a file
    // whose entries are all skipped is still Loaded.
    read.outcome = UsageStoreRead::Outcome::Loaded;
    read.scope = jsonMemberAs<QString>(store, "scope");
    read.device = jsonMemberAs<QString>(store, "device");
    for (auto &[key, row] : rows->items()) {
        if (loadable(row))
            read.rows.emplace_back(QString::fromStdString(key), row);
    }
    return read;
}

// The row pointers must be non-null and stay valid during the call. Rows are written whole, and of
// two entries with the same key the later one wins.
QByteArray encodeUsageStore(const std::optional<QString> &scope, const std::optional<QString> &device,
                            const std::vector<std::pair<QString, const Json *>> &rows)
{
    Json store{{"schema", 1}, {"scope", scope ? Json(*scope) : Json()}, {"device", device ? Json(*device) : Json()}};
    // The reference points into the store, so no further member may be added to the store while it
    // is in use.
    Json &stored = store["rows"] = Json::object();
    for (const auto &[key, row] : rows)
        stored[key.toStdString()] = *row;
    return QByteArray::fromStdString(plainJson(store));
}

void writeUsageStore(const QString &path, const QByteArray &bytes)
{
    // Tested before the disk is touched. A larger file would be read back as Damaged, so refusing
    // it keeps the last loadable queue; exactly 32 MiB still passes.
    if (bytes.size() > usageStoreLimit)
        throw Failure(QStringLiteral("Очередь учёта заполнена"));
    replacePrivately(path, [&bytes](int fd, const QString &sibling) {
        writeAll(fd, bytes.constData(), bytes.size(), sibling);
    });
}

// Copies instead of renaming, so the damaged file keeps its place until the new queue replaces it.
void keepDamagedUsageStore(const QString &path, const QString &copy)
{
    // O_NOFOLLOW makes a symbolic link fail, and O_NONBLOCK keeps the open from hanging on a named
    // pipe.
    const int source = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        // Without a file there is nothing to preserve, so the save may continue.
        if (errno == ENOENT)
            return;
        throw failureOf("Не удалось открыть", path, errno);
    }
    try {
        replacePrivately(copy, [&](int fd, const QString &sibling) {
            // Copied in blocks of 64 KiB, since a queue may be damaged precisely by being over the
            // size limit and need not fit in memory.
            char buffer[65536];
            while (true) {
                const ssize_t got = ::read(source, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw failureOf("Не удалось прочитать", path, errno);
                if (got == 0)
                    break;
                writeAll(fd, buffer, got, sibling);
            }
        });
    } catch (...) {
        ::close(source);
        throw;
    }
    ::close(source);
}

WriteSequence::Outcome UsageQueueWrites::write(quint64 number, const QString &path, const QString &damaged,
                                               const QByteArray &bytes, std::optional<std::chrono::milliseconds> limit)
{
    return m_order.run(
        number,
        [&] {
            // Reading and clearing the flag is one step inside the ordered write, so a state that
            // is passed over does not use up the pending copy.
            const bool keep = m_keepDamaged.exchange(false);
            try {
                // The copy comes first because the write destroys the damaged content; if copying
                // fails, the queue is not replaced.
                if (keep)
                    keepDamagedUsageStore(path, damaged);
                writeUsageStore(path, bytes);
            } catch (...) {
                // The damaged file is still in place: the next write copies it aside.
                if (keep)
                    m_keepDamaged = true;
                throw;
            }
        },
        limit);
}

// Fields are picked by name, so a new private field stays out unless it is added here. The row
// must be an object; a named field it lacks is sent as null.
Json usageWire(const Json &row, bool withAccount)
{
    Json wire = Json::object();
    for (const char *key : {"request_id", "revision", "started_at", "ended_at", "status", "operation", "model",
                            "provider", "quality"})
        wire[key] = row.value(key, Json());
    const Json *counts = jsonMember(row, "counts");
    // Counts are validated again and rewritten in one spelling; counts that do not hold together
    // go out as null.
    const std::optional<Json> valid = counts ? usageCounts(*counts) : std::nullopt;
    wire["counts"] = valid ? *valid : Json();
    for (const char *key : {"max_step_input_tokens", "mixed_models", "segments"})
        wire[key] = row.value(key, Json());
    // Without tracking the key is left out altogether, not sent as null.
    if (withAccount)
        wire["ai_account"] = row.value("ai_account", Json());
    return wire;
}

// All checks run before the first assignment, so a false result means the row is unchanged.
bool usageTakeRecord(Json &row, const Json &record)
{
    const std::optional<std::int64_t> revision = jsonMemberAs<std::int64_t>(record, "revision");
    const std::optional<QString> id = jsonMemberAs<QString>(record, "request_id");
    // An equal revision is accepted: for a row at 7, a record at 6 is ignored while 7 and 8 are
    // taken. A row without a revision counts as 0.
    if (!record.is_object() || !id || *id != jsonMemberText(row, "request_id") || !revision
        || *revision < jsonMemberAs<std::int64_t>(row, "revision").value_or(0))
        return false;
    // A separate pass from the assignments below, so one misshapen field cannot leave the row half
    // replaced. Absent fields pass and keep the row's value.
    for (const char *key : takenRecordKeys) {
        const Json *value = jsonMember(record, key);
        if (value && !fitsRow(key, *value))
            return false;
    }
    const Json *counts = jsonMember(record, "counts");
    std::optional<Json> valid;
    // Null counts are acceptable, but counts that are given and invalid reject the whole record.
    if (counts && !counts->is_null()) {
        valid = usageCounts(*counts);
        if (!valid)
            return false;
    }
    for (const char *key : takenRecordKeys) {
        if (const Json *value = jsonMember(record, key))
            row[key] = *value;
    }
    // Unlike the fields above, counts the record lacks do not keep the row's value: they become
    // null.
    row["counts"] = valid ? *valid : Json();
    return true;
}

QString usageReportPath(qint64 startMs, qint64 endMs, const QString &operation, qint64 offset,
                        const std::optional<QString> &aiAccountId, const std::optional<qint64> &userId)
{
    // Escapes reserved characters, so a value such as "a&b" becomes "a%26b" and cannot begin
    // another parameter.
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    QString path = QStringLiteral("/api/usage/report?start=") + encoded(utcIsoText(startMs))
        + QStringLiteral("&end=") + encoded(utcIsoText(endMs)) + QStringLiteral("&operation=") + operation
        + QStringLiteral("&offset=") + QString::number(offset) + QStringLiteral("&limit=50");
    // Absent filters are left out of the path instead of being sent empty.
    if (userId)
        path += QStringLiteral("&user_id=") + QString::number(*userId);
    if (aiAccountId)
        path += QStringLiteral("&ai_account_id=") + encoded(*aiAccountId);
    return path;
}

} // namespace brevanta
