/*
 * Asks the relay for the items waiting for this computer, confirms a received one and prepares the
 * profile folders. Every relay request is an awaited call on the client passed in, and no state is
 * kept between calls. confirmReceipt takes the id through transferId first, so a malformed id
 * fails before a request path is built from it.
 */
#include "app/network/host_transfers.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/relay/relay_client.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace brevanta {

QCoro::Task<JsonArray> hostItems(RelayClient &relay, QString route)
{
    // The device id is percent-encoded because it becomes a query value; with no device id,
    // host_id is sent empty.
    const QString path = route + QStringLiteral("?host_id=")
                         + QString::fromLatin1(QUrl::toPercentEncoding(relay.scope().deviceId.value_or(QString())));
    QCoro::Task<JsonObject> listing = relay.call(path);
    const Json reply = co_await std::move(listing);
    co_return jsonField<JsonArray>(reply, "items").value;
}

QCoro::Task<> confirmReceipt(RelayClient &relay, Json transfer)
{
    const std::optional<QString> id = transferId(transfer);
    if (!id)
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    // A transfer without a digest is still confirmed, with sha256 sent as null.
    const Json *sha256 = jsonMember(transfer, "sha256");
    QCoro::Task<JsonObject> confirming
        = relay.call(QStringLiteral("/api/transfers/%1/receipt").arg(*id), JsonObject{{"sha256", sha256 ? *sha256 : Json()}});
    co_await std::move(confirming);
}

QString profileFolder(const QString &profileDirectory, const QString &name, const QString &linkRefusal,
                      const QString &outsideRefusal)
{
    const QString folder = profileDirectory + QLatin1Char('/') + name;
    if (QFileInfo(folder).isSymLink())
        throw ValidationFailure(linkRefusal);
    try {
        makePrivateDirectory(folder);
    } catch (const FileFailure &) {
        throw Failure(QStringLiteral("Не удалось создать папку: ") + folder);
    }
    // Resolved only after creation, because canonicalFilePath returns an empty string for a path
    // that does not exist.
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    const QString profile = QFileInfo(profileDirectory).canonicalFilePath();
    // The slash added to the prefix matters: with a profile at /a/p, a folder resolving to /a/p2/x
    // would pass a bare prefix test.
    if (resolved.isEmpty() || profile.isEmpty() || !resolved.startsWith(profile + QLatin1Char('/')))
        throw ValidationFailure(outsideRefusal);
    return resolved;
}

std::optional<QString> transferId(const Json &transfer)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{40}")));
    const Json *member = jsonMember(transfer, "id");
    const std::optional<QString> id = member ? jsonAs<QString>(*member) : std::nullopt;
    if (!id || !pattern.match(*id).hasMatch())
        return std::nullopt;
    return id;
}

} // namespace brevanta
