/*
 * Turns the transfer ids of a task command into local files. The ids are validated before any
 * request; then one listing of transfers is read, and every id is looked up in it, fetched,
 * confirmed and registered, one after another. A failure leaves as an exception, so files handled
 * earlier in the loop stay fetched and confirmed although the caller gets no list.
 */
#include "app/network/chat_attachment_transfers.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/host_transfers.h"
#include "app/network/link_host.h"
#include "app/network/network_link.h"
#include "app/resources/file_exchange.h"

#include <QRegularExpression>
#include <QSet>

namespace brevanta {

namespace {

constexpr std::size_t mostAttachments = 5;

// The command's transfer ids, refused as a whole unless they are few, distinct and well formed.
QStringList attachmentIds(const Json &command)
{
    const QString refusal = QStringLiteral("Некорректные вложения");
    const Json *listed = jsonMember(command, "attachments");
    if (!listed || listed->is_null())
        return {};
    if (!listed->is_array() || listed->size() > mostAttachments)
        throw ValidationFailure(refusal);
    QStringList ids;
    for (const Json &entry : *listed) {
        // transferId() reads a member named `id`, so the bare array entry is wrapped in an object
        // first. A repeated id refuses the whole list: [a, b, a] throws at the third entry.
        const std::optional<QString> id = transferId(Json{{"id", entry}});
        if (!id || ids.contains(*id))
            throw ValidationFailure(refusal);
        ids.append(*id);
    }
    return ids;
}

// The result points into `items`, so it holds only while that array lives unchanged; null when no
// entry has the id.
const Json *listedTransfer(const JsonArray &items, const QString &id)
{
    for (const Json &item : items) {
        const Json *listedId = jsonMember(item, "id");
        if (listedId && jsonAs<QString>(*listedId) == id)
            return &item;
    }
    return nullptr;
}

// Whether the listed transfer is a file the command's sender sent to this computer and that can be
// fetched now.
bool deliverable(const Json *transfer, const NetworkLink &link, const std::optional<QString> &sender)
{
    if (!transfer)
        return false;
    const auto text = [transfer](const char *key) { return jsonField<QString>(*transfer, key); };
    const QString state = text("state").value;
    // present() is asked before the comparison so that a missing field, whose value reads as
    // empty, cannot match an empty id. A command without a sender matches no transfer. The state
    // `delivered` passes as well as `ready`, so a file already delivered can be fetched again.
    return text("host_id").present() && text("host_id").value == link.deviceId() && sender
           && text("sender").present() && text("sender").value == *sender && text("direction").value == "to_host"
           && (state == QLatin1String("ready") || state == QLatin1String("delivered"));
}

} // namespace

QCoro::Task<std::vector<ChatAttachment>> resolveChatAttachments(NetworkLink &link, LinkHost &host, JsonObject command)
{
    const Json task(std::move(command));
    const QStringList ids = attachmentIds(task);
    std::vector<ChatAttachment> attachments;
    if (ids.isEmpty())
        co_return attachments;
    QCoro::Task<JsonArray> listing = hostItems(link, QStringLiteral("/api/transfers"));
    const JsonArray items = co_await std::move(listing);
    const QString profile = link.profileDirectory();
    const QString folder = profileFolder(profile, QStringLiteral("chat_attachments"),
                                         QStringLiteral("Недопустимая папка вложений"),
                                         QStringLiteral("Вложение вне профиля"));
    const JsonField<QString> sender = jsonField<QString>(task, "sender_id");
    const std::optional<QString> job = jsonMemberTextForm(task, "job_id");
    for (const QString &id : ids) {
        const Json *transfer = listedTransfer(items, id);
        if (!deliverable(transfer, link, sender.present() ? std::optional(sender.value) : std::nullopt))
            throw ValidationFailure(QStringLiteral("Вложение недоступно на этом компьютере"));
        const Json record = *transfer;
        FileExchange exchange(link);
        // The folder is named by the transfer id, and the ids are distinct, so two attachments
        // with the same file name do not overwrite each other.
        QCoro::Task<QString> fetching = exchange.fetch(record.get_ref<const JsonObject &>(), folder + QLatin1Char('/') + id);
        const QString path = co_await std::move(fetching);
        // Confirmed after the fetch has returned: a failed fetch throws first and leaves the
        // transfer unconfirmed.
        QCoro::Task<> confirming = confirmReceipt(link, record);
        co_await std::move(confirming);
        ChatAttachment attachment;
        attachment.name = jsonField<QString>(record, "name").value;
        attachment.path = path;
        if (sender.present())
            attachment.senderId = sender.value;
        attachment.jobId = job;
        QCoro::Task<ChatAttachment> registering = host.registerAttachment(attachment, link.clock());
        // The host's answer is kept instead of the local struct, since registration may add the
        // document id.
        attachments.push_back(co_await std::move(registering));
    }
    co_return attachments;
}

} // namespace brevanta
