/*
 * Keeps one scope's access settings in a JSON file and lists granted folders a page at a time. The
 * coroutine methods only wrap the synchronous ones: addRoot goes to grant, and browse goes through
 * serve to the two read-only actions. The folder grant stores the fully resolved path and a random
 * id; a listing finds the folder by that id and refuses it if the path no longer resolves to
 * itself. A listing walks down segment by segment, scans the whole folder and passes candidates to
 * a FolderPage, which keeps the smallest names after the page's start.
 */
#include "app/resources/local_resource_store.h"

#include "app/common/characters.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace brevanta {

namespace {

// Larger than any settings file the settings card writes.
constexpr qint64 settingsLimit = 4 * 1024 * 1024;
// Counted with characterCount over the whole path, separators included: 1000 is accepted and 1001
// is refused.
constexpr qsizetype maxRelativePath = 1000;
// An entry with a longer name is left out of the page without failing the listing.
constexpr qsizetype maxListedName = 180;

const QString separateFolder = QStringLiteral("Выберите отдельную папку документов");
const QString apartFromProfile = QStringLiteral("Выберите папку документов, отдельно от профиля приложения");
const QString tooManyRoots = QStringLiteral("Разрешено до16 папок");
const QString tooLarge = QStringLiteral("Каталог слишком большой; выберите более узкую папку");

// The error number is a parameter so that callers read errno right at the failed call, before the
// string work here can change it.
FileFailure systemFailure(const QString &action, const QString &path, int error)
{
    return FileFailure(FileFailure::Kind::System,
                       QStringLiteral("%1 %2: %3").arg(action, path, QString::fromLocal8Bit(std::strerror(error))), error);
}

// `path` with every link resolved; the path must exist.
QString resolved(const QString &path)
{
    // realpath requires room for PATH_MAX bytes when the caller supplies the buffer.
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        throw systemFailure(QStringLiteral("Не удалось открыть"), path, errno);
    return QFile::decodeName(buffer);
}

// The same, or none when it cannot be resolved.
std::optional<QString> resolvedOrNone(const QString &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

// Text without a "/" comes back whole, since lastIndexOf gives -1 and the cut starts at 0. For "/"
// the result is empty.
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Compares text only, so both paths must be resolved first. The added "/" stops "/data/abc" from
// counting as inside "/data/ab"; an outer path of "/" already ends with one. A folder is within
// itself.
bool within(const QString &inner, const QString &outer)
{
    return inner == outer || inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/');
}

// The non-empty segments of a "file.list" path, or none when the path breaks a rule.
std::optional<QStringList> relativeSegments(const QString &path)
{
    if (characterCount(path) > maxRelativePath || path.startsWith(u'/') || path.contains(u'\\') || path.contains(u':')
        || path.contains(QChar(u'\0')))
        return std::nullopt;
    QStringList segments;
    // Empty segments are dropped, so "a//b/" gives "a" and "b", and an empty path gives an empty
    // list, which means the granted folder itself.
    for (const QString &segment : path.split(u'/')) {
        if (segment.isEmpty())
            continue;
        // One test covers hidden names, "." and "..", so a path cannot climb out of the granted
        // folder.
        if (segment.startsWith(u'.'))
            return std::nullopt;
        segments.append(segment);
    }
    return segments;
}

// A directory stream, closed when it goes out of scope.
struct DirectoryCloser
{
    // unique_ptr calls this only for a non-null pointer, so a failed opendir is never passed to
    // closedir.
    void operator()(DIR *directory) const { ::closedir(directory); }
};

} // namespace

LocalResourceStore::LocalResourceStore(QString profileDirectory, QString scope)
    : m_profileDirectory(std::move(profileDirectory))
    , m_scope(std::move(scope))
{
}

// The result is what root hashes, so changing this format would lead to other folders and leave
// existing settings behind. A known network "n1" without a device gives "n1/null".
QString LocalResourceStore::scopeText(const std::optional<QString> &network, const std::optional<QString> &device)
{
    return network.value_or(QStringLiteral("null")) + u'/' + device.value_or(QStringLiteral("null"));
}

QString LocalResourceStore::root() const
{
    return m_profileDirectory + QStringLiteral("/device-resources/") + resourceHash(m_scope.toUtf8());
}

QString LocalResourceStore::config() const
{
    return root() + QStringLiteral("/access.json");
}

// There is no co_await in this or the other wrappers below, so each runs to its end without giving
// way to other work on the loop.
QCoro::Task<Json> LocalResourceStore::settings() const
{
    co_return readSettings();
}

QCoro::Task<> LocalResourceStore::save(Json settings) const
{
    writeSettings(settings);
    co_return;
}

QCoro::Task<> LocalResourceStore::addRoot(QString path) const
{
    grant(path);
    co_return;
}

QCoro::Task<Json> LocalResourceStore::browse(QString action, Json value) const
{
    co_return serve(action, value);
}

// Fails rather than falling back to defaults when a file exists but cannot be used, so a following
// save does not quietly replace damaged settings with empty ones.
Json LocalResourceStore::readSettings() const
{
    const QString file = config();
    struct stat info {};
    // lstat looks at the entry itself, so even a dangling link is seen and refused below instead
    // of passing for a missing file.
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0) {
        // ENOENT also covers a scope folder that was never created, so reading works before the
        // first save.
        if (errno == ENOENT)
            return Json{{"voice_messages", false}, {"roots", Json::array()}};
        throw systemFailure(QStringLiteral("Не удалось прочитать"), file, errno);
    }
    if (S_ISLNK(info.st_mode))
        throw ValidationFailure(QStringLiteral("unsafe_config"));
    Json settings = parseJson(readRegularFile(file, settingsLimit), settingsLimit);
    // The text may go into results signed for other devices: it names no path of this computer.
    if (!settings.is_object())
        throw ValidationFailure(QStringLiteral("Настройки доступа повреждены"));
    return settings;
}

void LocalResourceStore::writeSettings(const Json &settings) const
{
    // The folder may not exist before the first save of a scope, and the write below needs it.
    makePrivateDirectory(root());
    // One write and rename with no wait between, so two saves never share the ".new" file.
    writeStateFile(config(), QByteArray::fromStdString(plainJson(settings)), QStringLiteral(".new"));
}

// Checks the folder first and touches the settings last, so a refused folder changes nothing.
// Reading and writing happen in one synchronous run, so another grant on the same thread cannot
// slip in between and lose an entry.
void LocalResourceStore::grant(const QString &path) const
{
    // Every later test uses the real location: a link called "docs" that leads to "/etc" is judged
    // as "/etc". The listing also relies on this resolved form being stored.
    const QString folder = resolved(path);
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        throw systemFailure(QStringLiteral("Не удалось открыть"), folder, errno);
    if (!S_ISDIR(info.st_mode))
        throw FileFailure(FileFailure::Kind::WrongType, QStringLiteral("Это не папка: %1").arg(folder));
    // "/" has an empty last component, so the leading dot test cannot catch it and it needs its
    // place in this list.
    static const std::array<QString, 6> systemFolders{"/", "/etc", "/proc", "/sys", "/dev", "/run"};
    if (lastComponent(folder).startsWith(u'.') || std::ranges::find(systemFolders, folder) != systemFolders.end())
        throw ValidationFailure(separateFolder);
    const QString profile = resolved(m_profileDirectory);
    // Both directions matter: a folder inside the profile would expose part of it, and a folder
    // above the profile would let a listing walk down into it.
    if (within(folder, profile) || within(profile, folder))
        throw ValidationFailure(apartFromProfile);

    // The object is changed in place and written back whole, so the other settings survive a
    // grant. A missing or non-array "roots" counts as an empty list.
    Json settings = readSettings();
    Json roots = settings.contains("roots") && settings["roots"].is_array() ? settings["roots"] : Json::array();
    if (roots.size() >= maxRoots)
        throw ValidationFailure(tooManyRoots);
    for (const Json &entry : roots) {
        // Granting a folder again keeps its entry and id, so an id another device already holds
        // stays valid, and nothing is written.
        if (jsonMemberAs<QString>(entry, "path") == folder)
            return;
    }
    // The id is what a "file.list" request names in "resource"; the path stays in the settings
    // file.
    roots.push_back(Json{{"id", deviceRandom(18)}, {"path", folder}, {"name", lastComponent(folder)}});
    settings["roots"] = std::move(roots);
    writeSettings(settings);
}

Json LocalResourceStore::serve(const QString &action, const Json &value) const
{
    if (action == QLatin1String("file.resources"))
        return resources();
    if (action == QLatin1String("file.list"))
        return list(value);
    throw ValidationFailure(QStringLiteral("unsupported_file_action"));
}

// Copies only the id and name of each entry, which keeps local paths out of the answer. Entries
// that are not objects are skipped, and a missing id or name becomes null.
Json LocalResourceStore::resources() const
{
    const Json settings = readSettings();
    Json listed = Json::array();
    if (const Json *roots = jsonMember(settings, "roots"); roots && roots->is_array()) {
        for (const Json &entry : *roots) {
            if (entry.is_object())
                listed.push_back(Json{{"id", entry.value("id", Json())}, {"name", entry.value("name", Json())}});
        }
    }
    return Json{{"roots", std::move(listed)}, {"read_only", true}};
}

Json LocalResourceStore::list(const Json &value) const
{
    // This copy must live to the end of the method, because `roots` and `granted` point into it.
    const Json settings = readSettings();
    const Json *roots = jsonMember(settings, "roots");
    if (!value.is_object())
        throw ValidationFailure(QStringLiteral("unsupported_file_action"));
    // Unknown members are refused rather than ignored, so a misspelt "after" cannot silently
    // return the first page again.
    for (const auto &[key, member] : value.items()) {
        if (key != "resource" && key != "path" && key != "after" && key != "limit")
            throw ValidationFailure(QStringLiteral("unsupported_file_action"));
    }
    const Json *granted = nullptr;
    if (roots && roots->is_array() && value.contains("resource")) {
        for (const Json &entry : *roots) {
            // Compared as JSON values, so the type must match too: the number 5 does not find the
            // id "5". The first match wins.
            if (entry.is_object() && entry.contains("id") && entry["id"] == value["resource"]) {
                granted = &entry;
                break;
            }
        }
    }
    if (!granted)
        throw ValidationFailure(QStringLiteral("local_root_not_granted"));

    const JsonField<QString> pathField = jsonField<QString>(value, "path");
    // A missing or null path is accepted; a value of another type is refused.
    if (!pathField.present() && !pathField.absentOrNull())
        throw ValidationFailure(QStringLiteral("invalid_relative_path"));
    const std::optional<QStringList> segments = relativeSegments(pathField.value);
    if (!segments)
        throw ValidationFailure(QStringLiteral("invalid_relative_path"));

    const QString stored = jsonMemberAs<QString>(*granted, "path").value_or(QString());
    // The stored path was resolved when granted, so a difference now means that part of it has
    // become a link. If the folder is gone, resolved throws a system failure instead.
    if (resolved(stored) != stored)
        throw ValidationFailure(QStringLiteral("root_changed"));
    QString current = stored;
    // Each level is checked before the next is added. With "/srv/docs" and "a/b", "/srv/docs/a"
    // must be a real directory before "/srv/docs/a/b" is looked at. A missing folder, a plain file
    // and a link all give the same failure.
    for (const QString &segment : *segments) {
        current += (current.endsWith(u'/') ? QString() : QStringLiteral("/")) + segment;
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || resolvedOrNone(current) != current)
            throw ValidationFailure(QStringLiteral("directory_link_denied"));
    }

    const JsonField<QString> afterField = jsonField<QString>(value, "after");
    const JsonField<std::int64_t> limitField = jsonField<std::int64_t>(value, "limit");
    // A missing or null limit means a full page of maxPage. A given one must be from 1 to 20, and
    // FolderPage needs at least 1 to name its last entry.
    if ((!afterField.present() && !afterField.absentOrNull()) || (!limitField.present() && !limitField.absentOrNull())
        || (limitField.present() && (limitField.value < 1 || limitField.value > maxPage)))
        throw ValidationFailure(QStringLiteral("invalid_page"));
    const QString after = afterField.value;
    const qsizetype limit = limitField.present() ? limitField.value : maxPage;

    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(QFile::encodeName(current).constData()));
    if (!directory)
        throw systemFailure(QStringLiteral("Не удалось прочитать папку"), current, errno);
    const QString prefix = current.endsWith(u'/') ? current : current + u'/';
    FolderPage page(limit);
    int scanned = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the calls further down can set it.
        errno = 0;
        const dirent *entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0)
                throw systemFailure(QStringLiteral("Не удалось прочитать папку"), current, errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Counts hidden and filtered names as well, since it limits work rather than results: the
        // 100000th name passes and the next one ends the listing. Each page scans the folder
        // afresh.
        if (++scanned > maxScanned)
            throw ValidationFailure(tooLarge);
        const QString name = QFile::decodeName(entry->d_name);
        // Tests on the name alone come first, to spare system calls for entries that cannot be on
        // the page. "after" itself is excluded. This comparison must order names as FolderPage
        // does, or pages would skip or repeat entries.
        if (name.startsWith(u'.') || name <= after || characterCount(name) > maxListedName || !page.wants(name))
            continue;
        // Some file systems do not report a type and give DT_UNKNOWN; lstat below settles those.
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const QString full = prefix + name;
        struct stat info {};
        // An entry that vanished since readdir is skipped, so a busy folder still lists.
        if (::lstat(QFile::encodeName(full).constData(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
            continue;
        // Also drops the entry if a folder above it has become a link since the walk down.
        if (resolvedOrNone(full) != full)
            continue;
        page.add({name, S_ISDIR(info.st_mode), qint64(info.st_size)});
    }
    return page.result();
}

FolderPage::FolderPage(qsizetype limit)
    : m_limit(limit)
{
}

// Up to limit + 1 entries there is room for any name; after that a name must sort before the last
// one kept. With limit 2 and "a", "c", "e" held, "d" is wanted and "f" is not.
bool FolderPage::wants(const QString &name) const
{
    return qsizetype(m_kept.size()) <= m_limit || name < m_kept.back().name;
}

void FolderPage::add(Entry entry)
{
    if (!wants(entry.name))
        return;
    // Finds the place by name before the entry is moved in, so the vector is in order after each
    // call and its last element is the largest name.
    const auto place = std::ranges::upper_bound(m_kept, entry.name, {}, &Entry::name);
    m_kept.insert(place, std::move(entry));
    // The one entry past the limit stays as proof that more follow. Adding "d" to "a", "c", "e"
    // with limit 2 drops "e".
    if (qsizetype(m_kept.size()) > m_limit + 1)
        m_kept.pop_back();
}

Json FolderPage::result() const
{
    Json entries = Json::array();
    const qsizetype returned = std::min<qsizetype>(m_limit, m_kept.size());
    for (qsizetype index = 0; index < returned; ++index) {
        const Entry &entry = m_kept[index];
        entries.push_back(Json{{"name", entry.name}, {"directory", entry.directory}, {"size", entry.size}});
    }
    // The cursor is the last returned name, not the extra one, because "after" is exclusive. With
    // limit 2 and "a", "c", "d" kept, "next" is "c" and the following page starts at "d". Exactly
    // two kept gives null.
    const Json next = qsizetype(m_kept.size()) > m_limit ? Json(m_kept[m_limit - 1].name) : Json();
    return Json{{"entries", std::move(entries)}, {"next", next}, {"read_only", true}};
}

} // namespace brevanta
