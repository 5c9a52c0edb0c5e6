/*
 * Answers the messaging endpoints by reading and changing a few public JSON members, which a test
 * may fill beforehand and inspect afterwards. The base class has already checked the token when
 * replyTo() runs; that method matches the request's verb and path from top to bottom and falls
 * through to a 404. Changes made by one request show in the next: a draft adds an outbox item, a
 * confirmation marks it sent, and a GET of the outbox returns it. One counter numbers revisions,
 * uploads and sends alike.
 */
#include "tests/support/app/messaging_service_double.h"

#include "tests/support/app/loopback_http_request.h"

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace brevanta::test {

MessagingServiceDouble::MessagingServiceDouble(QString directory, QByteArray token)
    : LocalServiceDouble(std::move(directory), std::move(token))
{
    status = {{"accounts", Json::array()}, {"providers", Json::object()}};
}

QString MessagingServiceDouble::samplePng()
{
    QImage image(29, 29, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 29; ++x) {
            const bool finder = (x < 7 && y < 7) || (x > 21 && y < 7) || (x < 7 && y > 21);
            // The remainder by 22 maps 22 to 28 onto 0 to 6, so one test covers all three corners.
            const bool ring = finder && (x % 22 == 1 || x % 22 == 5 || y % 22 == 1 || y % 22 == 5) && !(x % 22 > 1 && x % 22 < 5 && y % 22 > 1 && y % 22 < 5);
            // Outside the corners a fixed formula picks the dark cells, so the picture is the same
            // on every run: at x 8, y 0 the sum is 56, remainder 1, dark.
            const bool dark = finder ? !ring : ((x * 7 + y * 13 + x * y) % 5 < 2);
            if (dark)
                image.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // 232 is 29 times 8, so each cell becomes a whole square of 8 by 8 pixels.
    image.scaled(232, 232).save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

Json &MessagingServiceDouble::provider(const std::string &messenger)
{
    // Creates the messenger's entry on first use, so callers can set fields without checking for
    // it.
    Json &providers = status["providers"];
    if (!providers.contains(messenger))
        providers[messenger] = Json::object();
    return providers[messenger];
}

// The pointer leads into the accounts array and must not be kept past a push_back there; null
// means no such account.
Json *MessagingServiceDouble::account(const std::string &messenger)
{
    for (Json &record : status["accounts"]) {
        if (record.value("id", std::string()) == messenger)
            return &record;
    }
    return nullptr;
}

MessagingServiceDouble::Reply MessagingServiceDouble::replyTo(const Request &request)
{
    const QByteArray path = request.path();
    const QString query = QUrlQuery(QUrl::fromEncoded(request.target)).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    // Handlers that call value() on this need a JSON object as the body, since the library throws
    // for other types.
    const Json body = request.json();
    // The last path segment as sent, without percent-decoding: "/api/permissions/telegram" gives
    // "telegram".
    const auto last = [&path] { return path.mid(path.lastIndexOf('/') + 1).toStdString(); };
    const bool get = request.method == "GET";
    if (get && path == "/api/status")
        return {200, dumped(status)};
    if (get && path == "/api/outbox")
        return {200, dumped({{"items", outbox}})};
    if (get && path.startsWith("/api/contacts/"))
        return {200, dumped({{"items", contacts}})};
    if (request.method == "PUT" && path.startsWith("/api/permissions/")) {
        Json record = {{"id", last()}};
        // The body is laid over the id and the revision is set after it, so a revision sent by the
        // caller does not survive. The record replaces the old one whole: fields the body leaves
        // out are gone.
        record.update(body);
        record["revision"] = ++m_counter;
        if (Json *existing = account(last()))
            *existing = record;
        else
            status["accounts"].push_back(record);
        return {200, "{}"};
    }
    if (request.method != "POST")
        return {404, R"({"error":"not_found"})"};
    if (path.startsWith("/api/revoke/") || path.startsWith("/api/disconnect/")) {
        // Keeps only the id and recipients, so every other permission is dropped. The old
        // recipients are read before the assignment overwrites the record; an unknown account
        // changes nothing and still gets 200.
        if (Json *existing = account(last()))
            *existing = {{"id", last()}, {"recipients", existing->value("recipients", Json::array())}, {"revision", ++m_counter}};
        if (path.startsWith("/api/disconnect/"))
            provider(last()) = Json::object();
        return {200, "{}"};
    }
    if (path == "/api/connect/telegram") {
        Json &telegram = provider("telegram");
        telegram["state"] = "connecting";
        if (body.contains("api_id"))
            telegram["app_configured"] = true;
        return {200, "{}"};
    }
    if (path == "/api/telegram/qr" || path == "/api/connect/whatsapp") {
        Json &record = provider(path == "/api/telegram/qr" ? "telegram" : "whatsapp");
        record["state"] = "qr_required";
        record["qr_png"] = samplePng().toStdString();
        return {200, "{}"};
    }
    if (path == "/api/telegram/code") {
        provider("telegram")["state"] = "login_required";
        return {200, "{}"};
    }
    if (path == "/api/telegram/login") {
        Json &telegram = provider("telegram");
        telegram["state"] = loginState.toStdString();
        // With any other loginState the QR picture stays and no label is set.
        if (loginState == QLatin1String("ready")) {
            telegram.erase("qr_png");
            telegram["label"] = "Анна Смирнова";
        }
        return {200, dumped({{"state", loginState.toStdString()}})};
    }
    if (path.startsWith("/api/resolve/")) {
        const std::string wanted = body.value("query", std::string());
        return {200, dumped({{"id", wanted}, {"title", "Получатель " + wanted}})};
    }
    if (path == "/api/history/telegram")
        return {200, dumped({{"items", history}})};
    if (path == "/api/download/telegram") {
        // Stays "file" unless a history item with the same message_id has an attachment with a
        // name; if several match, the last one wins.
        std::string name = "file";
        for (const Json &item : history) {
            if (item.value("message_id", Json()) == body.value("message_id", Json()) && item.contains("attachment")
                && item.at("attachment").is_object())
                name = item.at("attachment").value("name", name);
        }
        return {200, dumped({{"attachment", {{"name", name}, {"path", "downloads/" + name}}}})};
    }
    // The counter is shared, so ids are unique but may skip: after a first revision of 1, the
    // upload is "att-2".
    if (path == "/api/attachments")
        return {200, dumped({{"id", "att-" + std::to_string(++m_counter)}, {"name", query.toStdString()}, {"size", request.body.size()}})};
    if (path == "/api/drafts") {
        const Json *record = account(body.value("account", std::string()));
        // Only an explicit false lets a draft go straight to "sent"; an unknown account or a
        // missing setting needs confirmation.
        const bool confirm = !record || record->value("require_confirmation", true) != false;
        outbox.push_back({{"id", "send-" + std::to_string(++m_counter)},
                          {"state", confirm ? "needs_confirmation" : "sent"},
                          {"payload", body}});
        return {200, "{}"};
    }
    if (path.startsWith("/api/confirm/")) {
        // This id is percent-decoded, unlike the segments last() returns.
        const std::string id = QUrl::fromPercentEncoding(path.mid(qsizetype(strlen("/api/confirm/")))).toStdString();
        for (Json &item : outbox) {
            if (item.value("id", std::string()) == id) {
                item["state"] = "sent";
                return {200, "{}"};
            }
        }
        return {404, R"({"error":"not_found"})"};
    }
    return {404, R"({"error":"not_found"})"};
}

} // namespace brevanta::test
