/*
 * Holds the last wake permission posted for each signing computer, apart for each account, and
 * serves it back just as it was posted. A post is decoded to find its sender and generation, then
 * charged to the account, then stored. When `answer` is set it takes the post before any of this.
 * Without access the account name is empty, so all posts and reads share one set.
 */
#include "local_relay/relay_wake_permissions.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/trust/pairing_records.h"
#include "local_relay/relay_double.h"

namespace brevanta::local_relay {

namespace {

// The computer that signed a posted permission, and its generation; a ValidationFailure naming
// what is missing, before anything of it is kept.
std::pair<QString, Json> signedPermission(const Json &posted)
{
    Json record;
    // A decoding error is turned into a ValidationFailure that names the field, so the poster
    // learns what to mend.
    try {
        record = decodeRecordBody(posted);
    } catch (const std::exception &) {
        throw ValidationFailure(QStringLiteral("Поле «body» должно содержать запись разрешения в base64"));
    }
    const QString sender = jsonMemberText(record, "sender");
    if (sender.isEmpty())
        throw ValidationFailure(QStringLiteral("В записи разрешения нет поля «sender»"));
    const Json *result = jsonMember(record, "result");
    const Json *generation = result ? jsonMember(*result, "generation") : nullptr;
    // A generation sent as text or as 3.5 is refused, as is a missing one; the number is handed
    // back to the poster as it stood in the record.
    if (!generation || !generation->is_number_integer())
        throw ValidationFailure(QStringLiteral("В записи разрешения нет целого поля «result.generation»"));
    return {sender, *generation};
}

} // namespace

RelayWakePermissions::RelayWakePermissions(RelayDouble &relay, std::optional<RelayAccess> access)
    : m_access(std::move(access))
{
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/wake-permission"), [this](const RelayRequest &request) {
        // Counted before any check, so posts() includes refused posts and those that `answer`
        // took.
        ++m_posts;
        const Json posted = request.object();
        if (answer)
            return RelayReply::json(answer(posted));
        const auto [sender, generation] = signedPermission(posted);
        // Room is asked for before the map changes, so a refusal leaves the sender's earlier
        // permission in place.
        if (m_access && !m_access->keepsRecord(account(request), QStringLiteral("wake/") + sender, RelayBudget::held(posted)))
            return RelayBudget::refusal();
        m_kept[account(request)][sender] = posted;
        return RelayReply::json({{"saved", true}, {"generation", generation}});
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/wake-permission/*"), [this](const RelayRequest &request) {
        const Json kept = permission(request.captures.at(0), account(request));
        return kept.is_null() ? relayRefusal(404, QStringLiteral("Разрешение пробуждения не найдено"))
                               : RelayReply::json(Json{{"signed", kept}});
    });
}

Json RelayWakePermissions::permission(const QString &deviceId, const QString &account) const
{
    const auto kept = m_kept.find(account);
    if (kept == m_kept.end())
        return Json();
    const auto found = kept->second.find(deviceId);
    return found == kept->second.end() ? Json() : found->second;
}

QString RelayWakePermissions::account(const RelayRequest &request) const
{
    return m_access ? m_access->accountOf(m_access->caller(request)) : QString();
}

} // namespace brevanta::local_relay
