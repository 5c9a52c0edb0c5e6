/*
 * Runs file transfers through their states, each as one entry of a vector that joins a JSON
 * record, its content and, for a dictation, its progress. Creating makes an "uploading" record, a
 * matching upload makes it "ready" and a receipt makes it "delivered". A dictation also moves from
 * "waiting" through "claimed" to "done" or "error". Handlers for a single transfer go through
 * find, which settles sign-in and account before anything else is looked at. Record and file
 * budgets are asked before the state they pay for is stored, so a refusal changes no transfer.
 */
#include "local_relay/relay_transfers.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "local_relay/relay_fields.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

namespace brevanta::local_relay {

namespace {

// In bytes, 26,214,400, and itself still allowed.
constexpr std::int64_t largestTransfer = 25 * 1024 * 1024;
// A photo's description, and a dictation's text or error: what a person reads of them.
constexpr qsizetype largestPhotoDescription = 16 * 1024;
constexpr qsizetype longestDictationText = 64 * 1024;

const QString transferNotFound = QStringLiteral("Передача не найдена");

bool transferTextMatches(const char *pattern, const QString &text)
{
    // Anchoring makes the pattern cover the whole text; otherwise 65 hex digits would pass as a
    // digest because 64 of them match.
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern))).match(text).hasMatch();
}

// Why the declared file of a new transfer is refused, or empty when it is fine.
QString declarationRefusal(const Json &body)
{
    const QString name = jsonMemberText(body, "name");
    const std::optional<std::int64_t> size = jsonMemberAs<std::int64_t>(body, "size");
    if (name.isEmpty() || name.size() > 180 || name.startsWith(u'.') || transferTextMatches(".*[\\\\/\\x00-\\x1f\\x7f].*", name))
        return QStringLiteral("Недопустимое имя файла: поле «name» должно быть именем до 180 символов без «/», «\\» и управляющих, не с точки");
    // Presence is tested before the value is read. Sizes from 1 to the limit pass, both ends
    // included.
    if (!size || *size < 1 || *size > largestTransfer)
        return QStringLiteral("Выберите непустой файл до 25 МиБ");
    // Upload and receipt compare digests as text, so one spelling is let in: 64 digits with
    // lower-case letters.
    if (!transferTextMatches("[a-f0-9]{64}", jsonMemberText(body, "sha256")))
        return QStringLiteral("Некорректная контрольная сумма файла");
    return {};
}

// What a transfer counts under in its account's budgets.
QString budgetKey(const Json &record)
{
    // Create, upload, result and remove all build this same key, so what a transfer takes and what
    // its removal releases meet under one name.
    return QStringLiteral("transfer/") + jsonMemberText(record, "id");
}

} // namespace

RelayTransfers::RelayTransfers(RelayDouble &relay, RelayAccess access)
    : m_access(std::move(access))
{
    // Two paths share create and two share receipt: create is told by its flag which list the
    // transfer is for, while receipt reads it from the path. The handlers hold `this`, so this
    // object must stay in place while the relay can call them.
    relay.route("POST", "/api/transfers", [this](const RelayRequest &request) { return create(request, false); });
    relay.route("POST", "/api/files/shared", [this](const RelayRequest &request) { return create(request, true); });
    relay.route("PUT", "/api/transfers/*/content", [this](const RelayRequest &request) { return upload(request); });
    relay.route("GET", "/api/transfers/*/content", [this](const RelayRequest &request) { return download(request); });
    relay.route("POST", "/api/transfers/*/receipt", [this](const RelayRequest &request) { return receipt(request); });
    relay.route("POST", "/api/files/shared/*/receipt", [this](const RelayRequest &request) { return receipt(request); });
    relay.route("DELETE", "/api/transfers/*", [this](const RelayRequest &request) { return remove(request); });
    relay.route("GET", "/api/transfers", [this](const RelayRequest &request) { return listed(request, false); });
    relay.route("GET", "/api/files/shared", [this](const RelayRequest &request) { return sharedList(request); });
    relay.route("GET", "/api/dictations", [this](const RelayRequest &request) { return listed(request, true); });
    relay.route("POST", "/api/dictations/*/claim", [this](const RelayRequest &request) { return claim(request); });
    relay.route("POST", "/api/dictations/*/result", [this](const RelayRequest &request) { return result(request); });
    relay.route("GET", "/api/dictations/*", [this](const RelayRequest &request) { return dictation(request); });
}

RelayTransfers::Transfer *RelayTransfers::find(const RelayRequest &request, RelayReply &refusal)
{
    // The cast is sound because this overload runs on a non-const object. The pointer leads into
    // the vector and holds until a transfer is added or removed.
    return const_cast<Transfer *>(std::as_const(*this).find(request, refusal));
}

const RelayTransfers::Transfer *RelayTransfers::find(const RelayRequest &request, RelayReply &refusal) const
{
    const QString device = m_access.caller(request);
    if (device.isEmpty()) {
        refusal = relayRefusal(401, relayNotSignedIn);
        return nullptr;
    }
    const QString id = request.captures.at(0);
    // Id and account are tested together, so another account's transfer is answered like one that
    // does not exist. The refusal is written only when null is returned.
    const auto found = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer &transfer) {
        return transfer.record.at("id") == Json(id) && transfer.account == m_access.accountOf(device);
    });
    if (found == m_transfers.end()) {
        refusal = relayRefusal(404, transferNotFound);
        return nullptr;
    }
    return &*found;
}

Json RelayTransfers::shown(const Transfer &transfer, const QString &device)
{
    // Works on a copy, as the members added here depend on who asks and must not enter the stored
    // record.
    Json record = transfer.record;
    record["saved_on_this_device"] = transfer.savedBy.contains(device);
    // Every device of the account is its owner's own.
    record["can_delete"] = true;
    return record;
}

qint64 RelayTransfers::heldBy(const Json &record, const Json &dictation)
{
    // The size of the struct is added so that even a tiny record has a cost. The content is left
    // out because upload counts it through keepsFile.
    return RelayBudget::held(record) + RelayBudget::held(dictation) + qint64(sizeof(Transfer));
}

// Checks the whole declaration, builds the record, asks the budget and only then stores the
// transfer, so a refused request leaves nothing behind. The content comes later through upload.
RelayReply RelayTransfers::create(const RelayRequest &request, bool shared)
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    const Json body = request.object();
    if (const QString refusal = declarationRefusal(body); !refusal.isEmpty())
        return relayRefusal(400, refusal);
    // A dictation is addressed to the computer that recognises it; the shared list holds files.
    const QString kind = relay_fields::optional(body, "kind");
    // An empty kind passes and is stored as "file". "dictation" passes for a transfer to one
    // device and is refused for the shared list.
    if (!kind.isEmpty() && kind != u"file" && kind != u"photo" && (shared || kind != u"dictation"))
        relay_fields::refuse("kind", shared ? QStringLiteral("должно быть «file» или «photo»")
                                            : QStringLiteral("должно быть «file», «photo» или «dictation»"));
    // The id is 20 random bytes written as 40 hex digits. The sender is the signed-in caller, not
    // a member of the body, and upload relies on it.
    Json record{{"id", QString::fromLatin1(randomBytes(20).toHex())},
                {"name", body.at("name")},
                {"size", body.at("size")},
                {"sha256", body.at("sha256")},
                {"kind", kind.isEmpty() ? QStringLiteral("file") : kind},
                {"state", "uploading"},
                {"shared", shared},
                {"sender", device}};
    // A shared transfer gets no host_id or direction, so code that reads them has to rule out
    // shared records first or allow for their absence.
    if (!shared) {
        const QString host = relay_fields::required(body, "host_id");
        const QString direction = relay_fields::required(body, "direction");
        if (!transferTextMatches("[A-Za-z0-9_-]{1,100}", host))
            relay_fields::refuse("host_id", QStringLiteral("должно быть идентификатором устройства"));
        if (direction != u"to_host" && direction != u"to_phone")
            relay_fields::refuse("direction", QStringLiteral("должно быть «to_host» или «to_phone»"));
        record["host_id"] = host;
        record["direction"] = direction;
        // A photo member that is not an object is left out without a refusal; one that is an
        // object has its size checked before it is stored.
        if (const Json *photo = jsonMember(body, "photo"); photo && photo->is_object()) {
            relay_fields::checkSize(*photo, "photo", largestPhotoDescription);
            record["photo"] = *photo;
        }
    }
    // Null marks a transfer that is no dictation. The dictation routes test for it before they
    // read a state.
    Json dictation = record.at("kind") == "dictation" ? Json{{"state", "waiting"}} : Json();
    if (!m_access.keepsRecord(m_access.accountOf(device), budgetKey(record), heldBy(record, dictation)))
        return RelayBudget::refusal();
    // The record is copied, not moved, since the reply below still needs it.
    m_transfers.push_back({record, m_access.accountOf(device), QByteArray(), {}, std::move(dictation)});
    return RelayReply::json(record);
}

RelayReply RelayTransfers::upload(const RelayRequest &request)
{
    RelayReply refusal;
    Transfer *transfer = find(request, refusal);
    if (!transfer)
        return refusal;
    // Other devices of the account can find the transfer, but its content comes from the device
    // that created it.
    if (transfer->record.at("sender") != Json(m_access.caller(request)))
        return relayRefusal(403, QStringLiteral("Файл загружает только его отправитель"));
    // Size and digest are taken from the bytes that arrived, so content is stored only when it is
    // exactly what was declared.
    if (transfer->record.at("size") != Json(request.body.size())
        || transfer->record.at("sha256") != Json(sha256Hex(request.body)))
        return relayRefusal(422, QStringLiteral("Файл не совпал с объявленным размером или суммой"));
    if (!m_access.keepsFile(transfer->account, budgetKey(transfer->record), request.body.size()))
        return RelayBudget::refusal();
    transfer->content = request.body;
    // Only the first upload changes the state. Sending the same file again after a receipt leaves
    // it "delivered".
    if (transfer->record.at("state") == "uploading")
        transfer->record["state"] = "ready";
    return RelayReply::json(Json::object());
}

RelayReply RelayTransfers::download(const RelayRequest &request) const
{
    RelayReply refusal;
    const Transfer *transfer = find(request, refusal);
    if (!transfer)
        return refusal;
    // Until the upload has matched there is no content, and without this check the reply would be
    // an empty file.
    if (transfer->record.at("state") == "uploading")
        return relayRefusal(409, QStringLiteral("Файл ещё загружается"));
    return RelayReply::raw(200, transfer->content, "application/octet-stream");
}

RelayReply RelayTransfers::receipt(const RelayRequest &request)
{
    RelayReply refusal;
    Transfer *transfer = find(request, refusal);
    if (!transfer)
        return refusal;
    const bool shared = request.path.contains(QLatin1String("/files/shared/"));
    // A transfer has to be confirmed on the path of its own sort: a shared one under
    // "/files/shared/", one sent to a device under "/transfers/". The wrong path is answered as if
    // the transfer did not exist.
    if (transfer->record.at("shared") != Json(shared))
        return relayRefusal(404, transferNotFound);
    const QString digest = relay_fields::required(request.object(), "sha256");
    if (transfer->record.at("state") == "uploading")
        return relayRefusal(409, QStringLiteral("Файл ещё загружается"));
    // The receiver names the digest, and it must equal the declared one before the transfer counts
    // as saved.
    if (digest != jsonMemberText(transfer->record, "sha256"))
        return relayRefusal(422, QStringLiteral("Контрольная сумма не совпала с файлом"));
    // The first receipt already makes the state "delivered", yet other devices can still download
    // and confirm. The set keeps a device once however often it repeats its receipt.
    transfer->record["state"] = "delivered";
    transfer->savedBy.insert(m_access.caller(request));
    return RelayReply::json(Json::object());
}

RelayReply RelayTransfers::remove(const RelayRequest &request)
{
    RelayReply refusal;
    const Transfer *transfer = find(request, refusal);
    if (!transfer)
        return refusal;
    // The budget is released before the erase, because `transfer` points into the vector and its
    // account and record are gone afterwards.
    m_access.release(transfer->account, budgetKey(transfer->record));
    // The distance from the start of the array turns the pointer into an iterator: the third
    // transfer is at offset 2.
    m_transfers.erase(m_transfers.begin() + (transfer - m_transfers.data()));
    return RelayReply::json(Json::object());
}

RelayReply RelayTransfers::listed(const RelayRequest &request, bool dictations) const
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    // Without a host_id in the query nothing matches, as create demands at least one character,
    // and the list comes back empty.
    const Json host(QUrlQuery(request.query).queryItemValue(QStringLiteral("host_id"), QUrl::FullyDecoded));
    Json items = Json::array();
    for (const Transfer &transfer : m_transfers) {
        const Json &record = transfer.record;
        // Shared transfers drop out first, having no host_id. Comparing the kind here also ensures
        // that the dictation state below is read only from dictations; for other transfers it is
        // null and reading it would throw.
        if (transfer.account != m_access.accountOf(device) || record.at("shared") == true || record.value("host_id", Json()) != host
            || (record.at("kind") == "dictation") != dictations)
            continue;
        // A dictation waits for the computer until it is claimed, and only once its audio is there.
        if (dictations && (record.at("state") == "uploading" || transfer.dictation.at("state") != "waiting"))
            continue;
        items.push_back(shown(transfer, device));
    }
    return RelayReply::json({{"items", items}});
}

RelayReply RelayTransfers::sharedList(const RelayRequest &request) const
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    Json items = Json::array();
    // Transfers still uploading are listed too, with their state in the record; a download of one
    // is refused until its content is there.
    for (const Transfer &transfer : m_transfers) {
        if (transfer.account == m_access.accountOf(device) && transfer.record.at("shared") == true)
            items.push_back(shown(transfer, device));
    }
    return RelayReply::json({{"items", items}});
}

RelayTransfers::Transfer *RelayTransfers::computersDictation(const RelayRequest &request, RelayReply &refusal)
{
    Transfer *transfer = find(request, refusal);
    // This comes before the host_id test because a shared transfer has none. Shared transfers are
    // not dictations, so they all end here.
    if (transfer && transfer->dictation.is_null()) {
        refusal = relayRefusal(404, transferNotFound);
        return nullptr;
    }
    if (transfer && transfer->record.at("host_id") != Json(m_access.caller(request))) {
        refusal = relayRefusal(403, QStringLiteral("Диктовка адресована другому компьютеру"));
        return nullptr;
    }
    return transfer;
}

RelayReply RelayTransfers::claim(const RelayRequest &request)
{
    // A claim's body is an empty object: anything else is refused before the dictation is taken.
    request.object();
    RelayReply refusal;
    Transfer *transfer = computersDictation(request, refusal);
    if (!transfer)
        return refusal;
    const Json state = transfer->dictation.at("state");
    // Claiming again is accepted, so the addressed computer can repeat a claim whose reply it
    // lost. Once there is a text or an error, the claim is refused.
    if (state != "waiting" && state != "claimed")
        return relayRefusal(409, QStringLiteral("Диктовка уже распознана"));
    transfer->dictation["state"] = "claimed";
    return RelayReply::json(Json::object());
}

RelayReply RelayTransfers::result(const RelayRequest &request)
{
    RelayReply refusal;
    Transfer *transfer = computersDictation(request, refusal);
    if (!transfer)
        return refusal;
    // A result needs a claim before it. Storing the outcome ends the "claimed" state, so a second
    // result is refused and the first one stands.
    if (transfer->dictation.at("state") != "claimed")
        return relayRefusal(409, QStringLiteral("Диктовка не взята в работу"));
    const Json body = request.object();
    Json outcome;
    // A non-empty error wins over a text sent with it, and an empty error counts as none. The text
    // may be empty: {"error": "", "text": ""} is stored as "done" with no words.
    if (const QString error = relay_fields::optional(body, "error", longestDictationText); !error.isEmpty())
        outcome = {{"state", "error"}, {"error", error}};
    else if (jsonMember(body, "text"))
        outcome = {{"state", "done"}, {"text", relay_fields::optional(body, "text", longestDictationText)}};
    else
        relay_fields::refuse("text", QStringLiteral("обязательно, если нет поля «error»"));
    // The record is measured again with the outcome in place of the old progress, since a long
    // text holds far more than "claimed" did. On refusal the dictation stays claimed, so a result
    // can still be posted.
    if (!m_access.keepsRecord(transfer->account, budgetKey(transfer->record), heldBy(transfer->record, outcome)))
        return RelayBudget::refusal();
    transfer->dictation = std::move(outcome);
    return RelayReply::json(Json::object());
}

RelayReply RelayTransfers::dictation(const RelayRequest &request) const
{
    RelayReply refusal;
    const Transfer *transfer = find(request, refusal);
    // Two cases meet here: find's own refusal when there is no transfer for the caller, and a 404
    // when the transfer is not a dictation. Any device of the account may ask, not just the
    // addressed computer.
    if (!transfer || transfer->dictation.is_null())
        return transfer ? relayRefusal(404, transferNotFound) : refusal;
    // The id is added to a copy, so the stored progress stays without it.
    Json status = transfer->dictation;
    status["id"] = transfer->record.at("id");
    return RelayReply::json(status);
}

} // namespace brevanta::local_relay
