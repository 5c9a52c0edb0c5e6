/*
 * Reads, validates and writes the startup choice as a small JSON file, and seeds the input
 * permissions of a profile. Reading refuses a symbolic link first, then falls back to traces of an
 * older profile when there is no file, and otherwise decodes strictly. Saving goes through a
 * ".new" sibling whose presence blocks further saves until discardUnfinishedSave() has removed it.
 * Failures leave as exceptions carrying text for the user, so an empty result from read() means
 * only that no choice was found.
 */
#include "app/studio/first_start/desktop_startup_store.h"

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

constexpr qint64 settingsLimit = 64 * 1024;

const QString damagedText = QStringLiteral("Настройки запуска повреждены. Профиль не сброшен.");

// lstat's view of the path: nothing there, a symbolic link, or something else.
enum class Entry { None, SymbolicLink, Other };

// Uses lstat rather than stat so that a link is reported as a link even when its target is
// missing.
Entry entryAt(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Entry::None;
    return S_ISLNK(info.st_mode) ? Entry::SymbolicLink : Entry::Other;
}

// A profile used before the store existed holds one of the files of the controller, the relay
// link or the turn journal (links followed; a directory of that name does not count).
bool legacyProfile(const QString &profile)
{
    for (const char *marker : {"environment.json", "network-session.json", "node-turn.json"}) {
        const QFileInfo info(profile + QLatin1Char('/') + QLatin1String(marker));
        if (info.exists() && !info.isDir())
            return true;
    }
    return false;
}

// Accepts exactly what save() writes: schema 1, language "ru", one of the two modes and both flags
// present. A missing flag is damage, not false, so a truncated choice cannot pass for a real one.
// A "mode" of "control" becomes control = true.
DesktopStartupChoice decodeChoice(const QByteArray &bytes)
{
    const Json content = parseJson(bytes, settingsLimit);
    const auto schema = jsonField<std::int64_t>(content, "schema");
    const auto language = jsonField<std::string>(content, "language");
    const auto mode = jsonField<std::string>(content, "mode");
    const auto activationComplete = jsonField<bool>(content, "activation_complete");
    const auto fullAccess = jsonField<bool>(content, "full_access");
    const bool valid = schema.present() && schema.value == 1 && language.present() && language.value == "ru"
                       && mode.present() && (mode.value == "assistant" || mode.value == "control")
                       && activationComplete.present() && fullAccess.present();
    if (!valid)
        throw Failure(damagedText);
    return {mode.value == "control", activationComplete.value, fullAccess.value};
}

} // namespace

DesktopStartupChoice DesktopStartupChoice::fromFirstRun(bool control, bool fullAccess)
{
    // For example, (true, true) gives {true, true, false}: a remote control, complete, with full
    // access dropped. (false, true) gives {false, false, true}: the assistant, with activation
    // still to do.
    return {control, control, !control && fullAccess};
}

DesktopStartupStore::DesktopStartupStore(QString dataDirectory)
    : m_dataDirectory(std::move(dataDirectory))
{
}

QString DesktopStartupStore::file() const
{
    return m_dataDirectory + QStringLiteral("/desktop-startup.json");
}

std::optional<DesktopStartupChoice> DesktopStartupStore::read() const
{
    const QString path = file();
    // Must come before the QFileInfo test, which follows links: a link to a missing target would
    // look like no file at all and fall through to the older-profile check.
    if (entryAt(path) == Entry::SymbolicLink)
        throw Failure(QStringLiteral("Настройки запуска являются ссылкой. Исходные данные сохранены."));
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        // The studio profile is looked at first, so a data directory with traces of both modes
        // counts as the assistant. Full access starts off in either case, since these profiles
        // carry no record of that choice here.
        if (legacyProfile(m_dataDirectory + QStringLiteral("/studio")))
            return DesktopStartupChoice{false, true, false};
        if (legacyProfile(m_dataDirectory + QStringLiteral("/control")))
            return DesktopStartupChoice{true, true, false};
        return std::nullopt;
    }
    try {
        return decodeChoice(readRegularFile(path, settingsLimit));
    } catch (const FileFailure &failure) {
        // A file over the limit is reported like any other damaged content; other file failures
        // keep their own kind and text.
        if (failure.kind() == FileFailure::Kind::TooLarge)
            throw Failure(damagedText);
        throw;
    }
}

void DesktopStartupStore::save(const DesktopStartupChoice &choice) const
{
    if (!QDir().mkpath(m_dataDirectory))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(m_dataDirectory));
    const QString path = file();
    if (entryAt(path) == Entry::SymbolicLink)
        throw Failure(QStringLiteral("Небезопасный файл настроек запуска"));
    const QString suffix = QStringLiteral(".new");
    // Anything at the sibling's path refuses the save, a link or a directory included, so the
    // leftover is neither overwritten nor followed.
    if (entryAt(path + suffix) != Entry::None)
        throw Failure(QStringLiteral("Незавершённое сохранение настроек. Профиль не изменён."));
    const Json content{
        {"schema", 1},
        {"language", "ru"},
        {"mode", choice.control ? "control" : "assistant"},
        {"activation_complete", choice.activationComplete},
        {"full_access", choice.fullAccess},
    };
    try {
        writePrivateFile(path, QByteArray::fromStdString(plainJson(content)), suffix);
    } catch (const FileFailure &failure) {
        if (failure.kind() == FileFailure::Kind::Protection)
            throw Failure(QStringLiteral("Не удалось защитить настройки запуска"));
        throw;
    }
}

// A missing sibling counts as success, so this may be called when no save was interrupted.
void DesktopStartupStore::discardUnfinishedSave() const
{
    const QString leftover = file() + QStringLiteral(".new");
    // unlink never follows a link; a directory there stays and keeps refusing saves.
    if (::unlink(QFile::encodeName(leftover).constData()) != 0 && errno != ENOENT && errno != EISDIR)
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось удалить %1").arg(leftover), errno);
}

void DesktopStartupStore::initializePermissions(const QString &profileDirectory, const DesktopStartupChoice &choice) const
{
    // Made whole or not at all, and a file or link already there is left alone: a partial file
    // would be kept at the next start and read as full access off for good.
    createStateFile(profileDirectory + QStringLiteral("/desktop-input.json"),
                    QByteArray::fromStdString(plainJson(Json{{"full_access", choice.fullAccess}})), QStringLiteral(".tmp"));
}

} // namespace brevanta
