#include "app/host/codex_package.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace brevanta {

namespace {

const QString damagedPackageText =
    QStringLiteral("Комплект Codex в установке повреждён или несовместим. Переустановите настольный клиент.");

constexpr qint64 maxManifestBytes = 16 << 20;

// Any failed check; the caller hears only the package's one text.
class PackageRejected : public std::exception
{
};

void require(bool condition)
{
    if (!condition)
        throw PackageRejected();
}

bool isLowerHexDigest(const QString &text)
{
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return digest.match(text).hasMatch();
}

bool safeRuntimePath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::all_of(segments.begin(), segments.end(), [](const QString &segment) { return safeRuntimeName(segment); });
}

JsonObject readManifest(const QString &packageDirectory)
{
    const Json manifest = parseJson(readRegularFile(packageDirectory + QStringLiteral("/package.json"), maxManifestBytes),
                                    std::size_t(maxManifestBytes));
    require(manifest.is_object() && jsonField<JsonObject>(manifest, "files").present());
    const auto schema = jsonField<std::int64_t>(manifest, "schema");
    require(schema.present() && schema.value == 1);
    require(jsonField<QString>(manifest, "kind").value == QStringLiteral("orvendal-codex-runtime"));
    require(jsonField<QString>(manifest, "platform").value == QStringLiteral("linux"));
    require(jsonField<QString>(manifest, "architecture").value == nativeArchitecture());
    require(jsonField<QString>(manifest, "entrypoint").value == QStringLiteral("codex"));
    require(jsonField<QString>(manifest, "version").present());
    return manifest.get_ref<const JsonObject &>();
}

// Every regular file under the package, as a "/"-separated relative path, except the manifest.
// Anything that is neither a regular file nor a directory fails the package.
QSet<QString> listPackageFiles(const QString &packageDirectory)
{
    namespace fs = std::filesystem;
    const fs::path root = QFile::encodeName(packageDirectory).toStdString();
    QSet<QString> found;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::directory)
            continue;
        require(type == fs::file_type::regular);
        const QString relative = QFile::decodeName(QByteArray::fromStdString(it->path().lexically_relative(root).generic_string()));
        if (relative != QStringLiteral("package.json"))
            found.insert(relative);
    }
    return found;
}

void verifyListedFile(const QString &path, const Json &entry)
{
    const auto digest = jsonField<QString>(entry, "sha256");
    const auto size = jsonField<std::int64_t>(entry, "size");
    const auto executable = jsonField<bool>(entry, "executable");
    require(digest.present() && isLowerHexDigest(digest.value) && size.present() && executable.present());
    QFile file(path);
    require(file.size() == size.value && file.open(QIODevice::ReadOnly));
    require(sha256Hex(file) == digest.value);
    constexpr auto anyExecute = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    require(!executable.value || (file.permissions() & anyExecute));
}

QString verifiedEntrypoint(const QString &packageDirectory)
{
    require(QFileInfo(packageDirectory).isDir() && resolvesToItself(packageDirectory));
    const JsonObject manifest = readManifest(packageDirectory);
    const JsonObject &files = manifest.at("files").get_ref<const JsonObject &>();

    QSet<QString> listed;
    for (const auto &[key, entry] : files) {
        const QString path = QString::fromStdString(key);
        require(safeRuntimePath(path) && path != QStringLiteral("package.json"));
        listed.insert(path);
    }
    for (const QString &required : runtimeRequirements(QStringLiteral("linux")))
        require(listed.contains(required));
    require(listPackageFiles(packageDirectory) == listed);

    for (const auto &[key, entry] : files)
        verifyListedFile(packageDirectory + QLatin1Char('/') + QString::fromStdString(key), entry);
    return packageDirectory + QStringLiteral("/codex");
}

} // namespace

QString verifyCodexPackage(const QString &packageDirectory)
{
    try {
        return verifiedEntrypoint(packageDirectory);
    } catch (const std::exception &) {
        throw RpcFailure(damagedPackageText);
    }
}

QSet<QString> runtimeRequirements(const QString &platform)
{
    if (platform != QStringLiteral("linux"))
        return {};
    return {QStringLiteral("codex"),
            QStringLiteral("codex-code-mode-host"),
            QStringLiteral("rg"),
            QStringLiteral("codex-package.json"),
            QStringLiteral("codex-resources/bwrap"),
            QStringLiteral("codex-path/rg")};
}

QString nativeArchitecture()
{
    return QStringLiteral("x64");
}

bool safeRuntimeName(QStringView segment)
{
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9_.-]*")));
    static const QRegularExpression reserved(
        QRegularExpression::anchoredPattern(QStringLiteral("(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])")),
        QRegularExpression::CaseInsensitiveOption);
    if (!allowed.match(segment).hasMatch() || segment.endsWith(QLatin1Char('.')))
        return false;
    const qsizetype dot = segment.indexOf(QLatin1Char('.'));
    return !reserved.match(dot < 0 ? segment : segment.first(dot)).hasMatch();
}

bool resolvesToItself(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return !canonical.isEmpty() && canonical == QDir::cleanPath(info.absoluteFilePath());
}

} // namespace brevanta
