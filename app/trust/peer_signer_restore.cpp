/*
 * Replaces the stored grant of a paired computer with a newer one signed by the same owner. Inside
 * the vault's exclusive section, adoptRestoredNow finds the stored entry the packet names,
 * compares the packet's identities with it, then checks the grant inside the packet. The entry is
 * saved only when both checks pass and the revision has grown.
 */
#include "app/trust/peer_signer.h"

#include "app/common/failures.h"
#include "app/trust/pairing_records.h"

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

namespace {

const QString unsignedRestore = QStringLiteral("Восстановление не подписано прежним владельцем");

void checkRestoredResponse(const Json &response, const Json &stored, const QString &publicKey)
{
    const bool valid = memberEquals(response, "kind", "pair-response") && memberEquals(response, "version", 1)
                       && memberEquals(response, "peer", stored.value("peer", Json()))
                       && memberEquals(response, "public_key", publicKey)
                       && memberEquals(response, "owner_key", stored.value("owner_key", Json()))
                       && memberEquals(response, "device_key", stored.value("device_key", Json()));
    // The signature is checked with the owner key already stored, so a packet cannot bring in a
    // new owner along with its own key.
    if (!valid || !DeviceVault::verify(response.value("grant", Json()), recordText(stored, "owner_key")))
        throw ValidationFailure(unsignedRestore);
}

// The restored grant continues the stored one: same id, same control, valid now.
void checkRestoredGrant(const Json &grant, const Json &storedGrant, const Json &response, const Json &stored,
                        const QString &publicKey, std::int64_t now)
{
    const JsonField<std::int64_t> revision = jsonField<std::int64_t>(grant, "revision");
    const JsonField<std::int64_t> notBefore = jsonField<std::int64_t>(grant, "not_before");
    const JsonField<std::int64_t> expires = jsonField<std::int64_t>(grant, "expires");
    // Unlike prepare, this asks for no 45 second reserve: a grant with 10 seconds left is adopted,
    // though prepare would refuse to sign under it. At now = 1000, an expiry of 1000 is too late
    // and 1001 passes. The revision need only be present here; the caller compares it.
    const bool valid = memberEquals(grant, "version", 1) && memberEquals(grant, "kind", "grant")
                       && memberEquals(grant, "id", storedGrant.value("id", Json()))
                       && memberEquals(grant, "subject", stored.value("peer", Json()))
                       && memberEquals(grant, "subject_key", publicKey)
                       && memberEquals(grant, "network", response.value("network", Json()))
                       && memberEquals(grant, "target", response.value("target", Json())) && revision.present()
                       && notBefore.present() && expires.present() && notBefore.value <= now && now < expires.value;
    if (!valid)
        throw ValidationFailure(QStringLiteral("Неверная привязка восстановленного разрешения"));
}

} // namespace

QCoro::Task<> PeerSigner::adoptRestored(Json packet)
{
    const Context context = m_context;
    QCoro::Task<> adopting
        = context.vault.exclusive([context, packet] { return adoptRestoredNow(context, packet); });
    co_await std::move(adopting);
}

QCoro::Task<> PeerSigner::adoptRestoredNow(Context context, Json packet)
{
    // The relay's MAC of a restored packet, if any, is not checked: the owner's signature is.
    const Json response = decodeRecordBody(packet);
    QCoro::Task<Json> reading = context.vault.state();
    Json state = co_await std::move(reading);
    // The key comes from the packet itself, so a packet for an unpaired computer finds no entry
    // and is refused, not added.
    const std::string key
        = grantKey(recordText(response, "network"), recordText(response, "target")).toStdString();
    Json grants = state.value("peer_grants", Json::object());
    const Json stored = grants.is_object() ? grants.value(key, Json()) : Json();
    if (!stored.is_object())
        throw ValidationFailure(QStringLiteral("Для первого подключения нужен QR-код владельца"));

    QCoro::Task<QString> keying = context.vault.publicKey();
    const QString publicKey = co_await std::move(keying);
    checkRestoredResponse(response, stored, publicKey);
    const Json grant = decodeRecordBody(response.at("grant"));
    const Json storedGrant = decodeRecordBody(stored.value("grant", Json()));
    checkRestoredGrant(grant, storedGrant, response, stored, publicKey, context.now());
    // With revision 3 stored, a packet with 3 or 2 ends here without an error or a save, and 4
    // replaces it. Repeating a packet is thus harmless, and an older one cannot undo a newer
    // grant.
    if (recordInteger(grant, "revision") <= recordInteger(storedGrant, "revision"))
        co_return;
    // The whole response is stored, not just its grant, because prepareNow reads the owner key
    // from the same entry.
    grants[key] = response;
    state["peer_grants"] = std::move(grants);
    QCoro::Task<> saving = context.vault.save(std::move(state));
    co_await std::move(saving);
}

} // namespace brevanta
