#include "app/host/tool_bindings.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/host/codex_package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <map>

namespace brevanta {

namespace {

const QStringList documentInventory{
    QStringLiteral("entry.py"),
    QStringLiteral("host/__init__.py"),
    QStringLiteral("host/file_dispatch/__init__.py"),
    QStringLiteral("host/file_dispatch/core.py"),
    QStringLiteral("host/executor/__init__.py"),
    QStringLiteral("host/executor/files.py"),
    QStringLiteral("host/executor/protocol.py"),
    QStringLiteral("host/file_control.py"),
    QStringLiteral("host/photo_control.py"),
    QStringLiteral("host/documents/__init__.py"),
    QStringLiteral("host/documents/__main__.py"),
    QStringLiteral("host/documents/calculation.py"),
    QStringLiteral("host/documents/core.py"),
    QStringLiteral("host/documents/delivery.py"),
    QStringLiteral("host/documents/formats.py"),
    QStringLiteral("host/documents/mcp.py"),
    QStringLiteral("host/documents/office_worker.py"),
    QStringLiteral("host/documents/rpc.py"),
    QStringLiteral("host/documents/sandbox.py"),
    QStringLiteral("host/documents/saving.py"),
};

const QStringList browserInventory{
    QStringLiteral("entry.py"),
    QStringLiteral("host/__init__.py"),
    QStringLiteral("host/browser/__init__.py"),
    QStringLiteral("host/browser/core.py"),
    QStringLiteral("host/browser/cli.py"),
    QStringLiteral("host/browser/mcp.py"),
};

constexpr qint64 documentBindingLimit = 32000;
constexpr qint64 browserBindingLimit = 8192;

QString dataOfProfile(const QString &profileDirectory)
{
    return QDir::cleanPath(profileDirectory + QStringLiteral("/.."));
}

bool isLowerHexDigest(const Json &value)
{
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return value.is_string() && digest.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

// Whether anything, a dangling symbolic link included, stands at `path`.
bool somethingAt(const QFileInfo &info)
{
    return info.exists() || info.isSymLink();
}

// The binding file as JSON. A symbolic link, anything but a regular file or a file over `limit`
// fails with `unreadableText`; text that is not a JSON object fails with the parsing failure.
Json readBinding(const QString &path, qint64 limit, const QString &unreadableText)
{
    QByteArray bytes;
    try {
        bytes = readRegularFile(path, limit);
    } catch (const FileFailure &) {
        throw ValidationFailure(unreadableText);
    }
    Json binding = parseJson(bytes, std::size_t(limit));
    if (!binding.is_object())
        throw ValidationFailure(QStringLiteral("Некорректный JSON: ожидался объект"));
    return binding;
}

// `schema` the integer 1, `digest` 64 lowercase hex digits, `python` an absolute path, and the
// keys of `files` exactly `inventory`.
bool wellFormed(const Json &binding, const QStringList &inventory)
{
    const auto schema = jsonField<std::int64_t>(binding, "schema");
    const auto python = jsonField<QString>(binding, "python");
    const auto files = jsonField<JsonObject>(binding, "files");
    if (!schema.present() || schema.value != 1 || !isLowerHexDigest(binding.value("digest", Json()))
        || !python.present() || !QDir::isAbsolutePath(python.value) || !files.present())
        return false;
    QStringList keys;
    for (const auto &[key, value] : files.value)
        keys.append(QString::fromStdString(key));
    QStringList expected = inventory;
    std::sort(keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    return keys == expected;
}

// The SHA-256 of the compact JSON of `files` with its members sorted by key.
QString filesDigest(const JsonObject &files)
{
    std::map<QString, const Json *> sorted;
    for (const auto &[key, value] : files)
        sorted.emplace(QString::fromStdString(key), &value);
    Json ordered = Json::object();
    for (const auto &[key, value] : sorted)
        ordered[key.toStdString()] = *value;
    return sha256Hex(QByteArray::fromStdString(plainJson(ordered)));
}

// A regular file that is its own canonical path, whose SHA-256 is `pinned`.
bool pinnedFileMatches(const QString &path, const Json &pinned)
{
    if (!isLowerHexDigest(pinned) || !QFileInfo(path).isFile() || !resolvesToItself(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        return sha256Hex(file) == QString::fromStdString(pinned.get<std::string>());
    } catch (const Failure &) {
        return false;
    }
}

// Every file of the package, in the order of `files`, and last the interpreter.
bool packageMatches(const Json &binding, const QString &packageFolder)
{
    for (const auto &[key, pinned] : binding.at("files").items()) {
        if (!pinnedFileMatches(packageFolder + QLatin1Char('/') + QString::fromStdString(key), pinned))
            return false;
    }
    return pinnedFileMatches(jsonMemberText(binding, "python"), binding.value("python_sha256", Json()));
}

Json serverEntry(const QString &python, const QStringList &arguments)
{
    return Json{{"command", python}, {"args", arguments}};
}

// The browser entry of the tool-server configuration, or none without mcp-binding.json.
std::optional<Json> browserServer(const QString &dataDirectory)
{
    const QString path = dataDirectory + QStringLiteral("/browser/mcp-binding.json");
    if (!somethingAt(QFileInfo(path)))
        return std::nullopt;
    const QString malformed = QStringLiteral("Некорректная установка браузерных инструментов");
    const Json binding = readBinding(path, browserBindingLimit, malformed);
    if (!wellFormed(binding, browserInventory))
        throw ValidationFailure(malformed);
    const QString digest = jsonMemberText(binding, "digest");
    if (filesDigest(binding.at("files").get_ref<const JsonObject &>()) != digest)
        throw ValidationFailure(QStringLiteral("Изменилась установка браузерных инструментов"));
    const QString packageFolder = dataDirectory + QStringLiteral("/runtime/browser-tools/") + digest;
    if (!resolvesToItself(packageFolder))
        throw ValidationFailure(QStringLiteral("Недопустимый путь браузерных инструментов"));
    if (!packageMatches(binding, packageFolder))
        throw ValidationFailure(QStringLiteral("Проверка браузерных инструментов не пройдена"));
    const QString root = dataDirectory + QStringLiteral("/browser");
    return serverEntry(jsonMemberText(binding, "python"), {QStringLiteral("-I"), packageFolder + QStringLiteral("/entry.py"),
                                                 QStringLiteral("--root"), root, QStringLiteral("--requests"),
                                                 root + QStringLiteral("/mcp-requests")});
}

std::optional<Json> documentServer(const QString &dataDirectory)
{
    const std::optional<JsonObject> binding = documentBinding(dataDirectory);
    if (!binding)
        return std::nullopt;
    return serverEntry(jsonMemberText(*binding, "python"), {QStringLiteral("-I"), jsonMemberText(*binding, "entry"), QStringLiteral("--root"),
                                                  jsonMemberText(*binding, "root"), QStringLiteral("--mcp")});
}

} // namespace

std::optional<JsonObject> documentBinding(const QString &dataDirectory)
{
    const QString root = dataDirectory + QStringLiteral("/documents");
    const QString path = root + QStringLiteral("/binding.json");
    const QFileInfo info(path);
    if (!somethingAt(info) || (info.isDir() && !info.isSymLink()))
        return std::nullopt;
    const Json binding = readBinding(path, documentBindingLimit, QStringLiteral("Некорректная установка обработки документов"));
    if (!jsonField<JsonObject>(binding, "files").present())
        throw ValidationFailure(QStringLiteral("Некорректный JSON: поле files должно быть объектом"));
    if (!wellFormed(binding, documentInventory))
        throw ValidationFailure(QStringLiteral("Неполный комплект обработки документов"));
    const QString digest = jsonMemberText(binding, "digest");
    if (filesDigest(binding.at("files").get_ref<const JsonObject &>()) != digest)
        throw ValidationFailure(QStringLiteral("Изменился комплект обработки документов"));
    const QString packageFolder = dataDirectory + QStringLiteral("/runtime/document-tools/") + digest;
    if (!packageMatches(binding, packageFolder))
        throw ValidationFailure(QStringLiteral("Проверка обработки документов не пройдена"));
    JsonObject verified = binding.get_ref<const JsonObject &>();
    verified["entry"] = packageFolder + QStringLiteral("/entry.py");
    verified["root"] = root;
    return verified;
}

std::optional<Json> documentToolsConfig(const QString &profileDirectory)
{
    std::optional<Json> documents = documentServer(dataOfProfile(profileDirectory));
    if (!documents)
        return std::nullopt;
    return Json{{"mcp_servers", Json{{"orvendal_documents", std::move(*documents)}}}};
}

std::optional<Json> browserToolsConfig(const QString &profileDirectory)
{
    const QString dataDirectory = dataOfProfile(profileDirectory);
    std::optional<Json> browser = browserServer(dataDirectory);
    std::optional<Json> documents = documentServer(dataDirectory);
    if (!browser && !documents)
        return std::nullopt;
    Json servers = Json::object();
    if (browser)
        servers["orvendal_browser"] = std::move(*browser);
    if (documents)
        servers["orvendal_documents"] = std::move(*documents);
    return Json{{"mcp_servers", std::move(servers)}};
}

} // namespace brevanta
