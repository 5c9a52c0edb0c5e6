#pragma once

#include "app/common/crypto.h"
#include "tests/app/network/link_fixture.h"

#include <QDir>
#include <QFile>

#include <map>

namespace brevanta::test {

// A signed-in, trusted computer "dev1" on the relay double, which lists `transfers` for it and
// serves their content from `contents` by transfer id.
class TransferTest : public LinkTest
{
protected:
    TransferTest()
    {
        signIn(link);
        relay.route("GET", "/api/transfers", [this](const RelayRequest &) { return RelayReply::json({{"items", transfers}}); });
        relay.route("GET", "/api/transfers/*/content", [this](const RelayRequest &request) {
            const auto found = contents.find(request.captures.value(0));
            return found == contents.end() ? RelayReply::notFound()
                                           : RelayReply::raw(200, found->second, "application/octet-stream");
        });
        answer("POST", "/api/transfers/*/receipt", RelayReply::json(Json::object()));
    }

    // Makes `computer` the signed-in, trusted "dev1".
    static void signIn(NetworkLink &computer)
    {
        computer.setStateForTest({
            .token = QStringLiteral("token-0123456789abcdef"),
            .deviceId = QStringLiteral("dev1"),
            .networkId = QStringLiteral("net1"),
            .signedIn = true,
            .trusted = true,
            .connected = true
        });
    }

    // A transfer of `bytes` from "phone1" to this computer, ready, whose content the relay serves.
    Json transfer(const QString &id, const QByteArray &bytes, const char *name = "note.txt")
    {
        contents[id] = bytes;
        return {{"id", id.toStdString()},  {"host_id", "dev1"},   {"sender", "phone1"},
                {"direction", "to_host"}, {"state", "ready"},    {"kind", "file"},
                {"name", name},           {"size", bytes.size()}, {"sha256", sha256Hex(bytes).toStdString()}};
    }

    static Json with(Json object, const char *key, Json value)
    {
        object[key] = std::move(value);
        return object;
    }

    // Transfer ids: 40 hex digits ending in `last`.
    static QString idEnding(char last) { return QString(39, QLatin1Char('a')) + QLatin1Char(last); }

    static QByteArray fileContent(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    // The transfer ids whose receipts the relay got, in order, each with the digest it carried.
    QList<std::pair<QString, Json>> receipts() const
    {
        QList<std::pair<QString, Json>> found;
        for (const RelayRequest &request : relay.requests()) {
            if (request.method == "POST" && request.path.endsWith("/receipt"))
                found.append({request.captures.value(0), request.json().value("sha256", Json())});
        }
        return found;
    }

    int contentRequests() const
    {
        int count = 0;
        for (const RelayRequest &request : relay.requests())
            count += request.path.endsWith("/content") ? 1 : 0;
        return count;
    }

    JsonArray transfers;
    std::map<QString, QByteArray> contents;
};

} // namespace brevanta::test
