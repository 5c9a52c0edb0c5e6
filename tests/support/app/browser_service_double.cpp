#include "tests/support/app/browser_service_double.h"

#include <QImage>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace brevanta::test {

namespace {

bool exactOrigin(const QString &origin)
{
    static const QRegularExpression form(QStringLiteral("^https://[a-z0-9.-]+$"));
    return form.match(origin).hasMatch();
}

LocalServiceDouble::Reply refusal(int status, const char *code)
{
    return {status, LocalServiceDouble::dumped({{"error", code}})};
}

} // namespace

BrowserServiceDouble::BrowserServiceDouble(QString directory, QByteArray token)
    : LocalServiceDouble(std::move(directory), std::move(token))
{
}

QString BrowserServiceDouble::openTab(const QString &origin)
{
    const QString id = QStringLiteral("tab-%1").arg(++m_counter);
    tabs.push_back({{"tab_id", id.toStdString()}, {"origin", origin.toStdString()}});
    return id;
}

LocalServiceDouble::Reply BrowserServiceDouble::replyTo(const Request &request)
{
    const QByteArray path = request.path();
    const Json body = request.json();
    if (request.method == "GET" && path == "/api/status") {
        Json list = Json::array();
        for (const QString &origin : origins)
            list.push_back(origin.toStdString());
        Json ids = Json::array();
        for (const QString &id : unknown)
            ids.push_back(id.toStdString());
        return {200, dumped({{"enabled", enabled}, {"origins", list}, {"unknown", ids}})};
    }
    if (request.method == "PUT" && path == "/api/policy") {
        if (!body.is_object() || !body.value("enabled", Json()).is_boolean() || !body.value("origins", Json()).is_array())
            return refusal(400, "invalid_policy");
        QStringList wanted;
        for (const Json &entry : body.at("origins")) {
            if (!entry.is_string() || !exactOrigin(QString::fromStdString(entry.get<std::string>())))
                return refusal(400, "exact_origins_required");
            wanted.append(QString::fromStdString(entry.get<std::string>()));
        }
        enabled = body.at("enabled").get<bool>();
        origins = wanted;
        tabs.clear();
        return {200, "{}"};
    }
    if (request.method == "POST" && path == "/api/review") {
        const QString id = QString::fromStdString(body.value("request_id", std::string()));
        if (!unknown.removeOne(id))
            return refusal(404, "not_found");
        return {200, "{}"};
    }
    if (request.method == "POST" && path == "/api/action" && body.is_object() && body.value("args", Json()).is_object())
        return act(body.value("action", std::string()), body.at("args"));
    return refusal(404, "not_found");
}

LocalServiceDouble::Reply BrowserServiceDouble::act(const std::string &action, const Json &args)
{
    if (action == "browser.tabs")
        return {200, dumped({{"tabs", tabs}})};
    const QString tabId = QString::fromStdString(args.value("tab_id", std::string()));
    const auto tab = std::find_if(tabs.begin(), tabs.end(),
                                  [&tabId](const Json &record) { return record.value("tab_id", std::string()) == tabId.toStdString(); });
    if (action == "browser.navigate") {
        const QUrl url(QString::fromStdString(args.value("url", std::string())));
        const QString origin = url.scheme() + QStringLiteral("://") + url.host();
        if (!enabled)
            return refusal(409, "browser_disabled");
        if (!unknown.isEmpty())
            return refusal(409, "unknown_requires_review");
        if (url.scheme() != QLatin1String("https"))
            return refusal(400, "invalid_https_url");
        if (!origins.contains(origin))
            return refusal(403, "site_not_granted");
        if (tabs.size() >= size_t(tabLimit))
            return refusal(409, "tab_limit");
        if (navigationState == QLatin1String("completed"))
            openTab(origin);
        else
            unknown.append(QString::fromStdString(args.value("request_id", std::string())));
        return {200, dumped({{"state", navigationState.toStdString()}})};
    }
    if (tab == tabs.end())
        return refusal(404, "tab_not_found");
    if (action == "browser.snapshot")
        return {200, dumped({{"text", "Страница " + tab->value("origin", std::string()) + "\nКаталог товаров и цены."}})};
    if (action == "browser.screenshot") {
        const QString target = screenshotPath.isEmpty() ? directory() + QStringLiteral("/shot-") + tabId + QStringLiteral(".png")
                                                        : screenshotPath;
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(QColor(0x2f, 0x6f, 0x9f));
        image.save(target, "PNG");
        return {200, dumped({{"local_staged_path", target.toStdString()}})};
    }
    if (action == "browser.close") {
        tabs.erase(tab);
        return {200, "{}"};
    }
    return refusal(400, "unknown_action");
}

} // namespace brevanta::test
