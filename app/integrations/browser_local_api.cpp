/*
 * Sends named actions to the browser service as JSON requests and reads files the service left in
 * its folder. The base class does the transport, using the texts, reply cap and time limit passed
 * by the constructor; error codes become user texts through errorText. Reading a staged file makes
 * no request, only path checks and a local read.
 */
#include "app/integrations/browser_local_api.h"

#include "app/common/private_files.h"

#include <QDir>
#include <QFileInfo>

#include <map>

namespace brevanta {

const QString BrowserLocalApi::notRunningText = QStringLiteral("Служба браузера не установлена или не запущена");
const QString BrowserLocalApi::badSettingText = QStringLiteral("Некорректная настройка службы браузера");
const QString BrowserLocalApi::tooLargeText = QStringLiteral("Слишком большой ответ браузера");
// One text serves three error codes below, all about the form of a site address.
const QString BrowserLocalApi::policyText =
    QStringLiteral("Укажите адреса вида https://example.com, по одному на строку, без пути и порта");
const QString BrowserLocalApi::genericText =
    QStringLiteral("Браузер не выполнил операцию. Проверьте разрешения и состояние службы");

BrowserLocalApi::BrowserLocalApi(QString directory, Clock &clock)
    : LocalServiceClient(std::move(directory),
                         {.notRunning = notRunningText,
                          .badSetting = badSettingText,
                          .tooLarge = tooLargeText,
                          .replyCap = largestReply,
                          .headLimit = headLimit,
                          .errorText = &BrowserLocalApi::errorText},
                         clock)
{
}

// A name "x" is sent as "browser.x", so callers pass it without the prefix.
QCoro::Task<JsonObject> BrowserLocalApi::action(QString name, JsonObject args) const
{
    Json body = Json::object();
    body["action"] = "browser." + name.toStdString();
    body["args"] = Json(std::move(args));
    return request(QStringLiteral("/api/action"), {.method = QByteArrayLiteral("POST"), .value = std::move(body)});
}

QByteArray BrowserLocalApi::readStaged(const QString &path) const
{
    // Cleaning resolves ".." by text alone, before the prefix test. With the folder /d/browser,
    // the path "../x" becomes /d/x and is refused.
    const QString folder = QDir::cleanPath(QDir(directory()).absolutePath());
    // An absolute path is kept as it is, so it must pass the same test.
    const QString file = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    const QString below = file.mid(folder.size());
    // Empty when the folder does not exist, which is refused too. The folder itself may be reached
    // through a link, because both sides of the comparison start from its real path.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    // The canonical path keeps what lies below the folder only when no link was followed there.
    if (!file.startsWith(folder + QLatin1Char('/')) || realFolder.isEmpty()
        || QFileInfo(file).canonicalFilePath() != realFolder + below)
        throw LocalServiceFailure(QStringLiteral("Файл вне папки службы браузера: %1").arg(path));
    return readRegularFile(file, largestStagedFile);
}

QString BrowserLocalApi::errorText(const QString &code)
{
    static const std::map<QString, QString> texts{
        {QStringLiteral("site_not_granted"), QStringLiteral("Сначала добавьте сайт в разрешённые и сохраните настройки")},
        {QStringLiteral("unknown_requires_review"),
         QStringLiteral("Проверьте неопределённый результат перед новым открытием страницы")},
        {QStringLiteral("tab_limit"), QStringLiteral("Открыто восемь вкладок. Закройте ненужные")},
        {QStringLiteral("browser_disabled"), QStringLiteral("Включите отдельный браузер и сохраните настройки")},
        {QStringLiteral("invalid_policy"), policyText},
        {QStringLiteral("exact_origins_required"), policyText},
        {QStringLiteral("invalid_https_url"), policyText},
    };
    // A code without an entry, "null" included, gets the general text.
    const auto found = texts.find(code);
    return found != texts.end() ? found->second : genericText;
}

} // namespace brevanta
