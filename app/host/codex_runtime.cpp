#include "app/host/codex_runtime.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"
#include "app/host/codex_package.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace brevanta {

namespace {

const QString damagedManagedText = QStringLiteral(
    "Локальный движок Codex повреждён или несовместим. Восстановите закреплённую установку движка.");

constexpr qint64 maxActiveBytes = 64 << 10;

class RuntimeRejected : public std::exception
{
};

void requireRuntime(bool condition)
{
    if (!condition)
        throw RuntimeRejected();
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// The pinned runtime's folder: KELVARO_CODEX_RUNTIME_DIR, else runtime/codex in
// KELVARO_DATA_DIR; the default data directory is not consulted.
std::optional<QString> managedRuntimeFolder(const QProcessEnvironment &environment)
{
    const QString explicitFolder = environment.value(QStringLiteral("KELVARO_CODEX_RUNTIME_DIR"));
    if (!explicitFolder.isEmpty())
        return explicitFolder;
    const QString dataDirectory = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    if (!dataDirectory.isEmpty())
        return dataDirectory + QStringLiteral("/runtime/codex");
    return std::nullopt;
}

// `<entry>/codex` for every PATH entry (one pair of surrounding double quotes removed), then
// `<HOME>/.local/bin/codex`: the first that is a file.
std::optional<QString> findOnSearchPath(const QProcessEnvironment &environment)
{
    QStringList candidates;
    for (QString entry : environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'))) {
        if (entry.startsWith(QLatin1Char('"')))
            entry.remove(0, 1);
        if (entry.endsWith(QLatin1Char('"')))
            entry.chop(1);
        if (!entry.isEmpty())
            candidates << entry + QStringLiteral("/codex");
    }
    const QString home = environment.value(QStringLiteral("HOME"));
    if (!home.isEmpty())
        candidates << home + QStringLiteral("/.local/bin/codex");
    for (const QString &candidate : candidates) {
        if (isFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString verifiedManagedExecutable(const QString &runtimeFolder, const QString &activePath)
{
    requireRuntime(resolvesToItself(runtimeFolder) && isFile(activePath));
    const Json active = parseJson(readRegularFile(QFileInfo(activePath).canonicalFilePath(), maxActiveBytes),
                                  std::size_t(maxActiveBytes));
    static const QRegularExpression digestPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    const auto schema = jsonField<std::int64_t>(active, "schema");
    const QString digest = jsonField<QString>(active, "sha256").value;
    requireRuntime(schema.present() && schema.value == 1);
    requireRuntime(jsonField<QString>(active, "platform").value == QStringLiteral("linux"));
    requireRuntime(digestPattern.match(digest).hasMatch());
    requireRuntime(!jsonField<QString>(active, "version").value.isEmpty());
    requireRuntime(jsonField<QString>(active, "executable").value == digest + QStringLiteral("/codex"));

    const QString executable = runtimeFolder + QLatin1Char('/') + digest + QStringLiteral("/codex");
    requireRuntime(resolvesToItself(executable) && isFile(executable));
    QFile file(executable);
    requireRuntime(file.open(QIODevice::ReadOnly) && sha256Hex(file) == digest);
    return executable;
}

} // namespace

std::optional<QString> findCodex()
{
    const QString bundle = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    return findCodex(bundle, QProcessEnvironment::systemEnvironment());
}

std::optional<QString> findCodex(const QString &bundleDirectory, const QProcessEnvironment &environment)
{
    const QString explicitExecutable = environment.value(QStringLiteral("KELVARO_CODEX_BIN"));
    if (!explicitExecutable.isEmpty() && isFile(explicitExecutable))
        return explicitExecutable;

    if (std::optional<QString> shipped = findBundledCodex(bundleDirectory))
        return shipped;

    if (const std::optional<QString> folder = managedRuntimeFolder(environment)) {
        if (std::optional<QString> pinned = findManagedCodex(*folder))
            return pinned;
    }
    return findOnSearchPath(environment);
}

QString bundledRuntimeDirectory(const QString &bundleDirectory)
{
    return bundleDirectory + QStringLiteral("/data/codex-runtime");
}

std::optional<QString> findBundledCodex(const QString &bundleDirectory)
{
    const QString packageDirectory = bundledRuntimeDirectory(bundleDirectory);
    if (!QFileInfo::exists(packageDirectory))
        return std::nullopt;
    return verifyCodexPackage(packageDirectory);
}

std::optional<QString> findManagedCodex(const QString &runtimeFolder)
{
    const QString activePath = runtimeFolder + QStringLiteral("/active.json");
    if (!QFileInfo::exists(activePath))
        return std::nullopt;
    try {
        return verifiedManagedExecutable(runtimeFolder, activePath);
    } catch (const std::exception &) {
        throw RpcFailure(damagedManagedText);
    }
}

} // namespace brevanta
