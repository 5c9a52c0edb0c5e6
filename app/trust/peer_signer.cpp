/*
 * Keeps the control's side of a pairing in the vault state, from the accepted link to the stored
 * grant. A link becomes the pending record, the request adds its packet and peer to it, adopting
 * checks the answer and files it under the network and target, and finishing removes the record.
 * The changing methods run in the vault's exclusive section, where each reads the state, alters
 * its copy and saves it once. A check that fails throws before that save, so the stored state
 * stays as it was.
 */
#include "app/trust/peer_signer.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/trust/pairing_records.h"

#include <array>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

namespace {

constexpr std::size_t maxPreviousLinks = 4;
constexpr std::array<std::string_view, 8> linkFields{"version",  "id",        "secret",     "network",
                                                     "target",   "owner_key", "device_key", "expires"};

// What `request` and `adopt` throw without a pending pairing: a state, not refused input.
Failure noPendingPairing()
{
    return Failure(QStringLiteral("Нет ожидающего подключения пульта"));
}

// A pending member that is no object reads as null, so callers need one test for both a missing
// and a damaged record.
Json pendingOf(const Json &state)
{
    const Json *pending = jsonMember(state, "pair_pending");
    return pending && pending->is_object() ? *pending : Json();
}

// A field missing from either side counts as different, so two records that both lack it do not
// match.
bool sameFields(const Json &a, const Json &b, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        const Json *value = jsonMember(a, key);
        if (!value || !memberEquals(b, key, *value))
            return false;
    }
    return true;
}

// Compares just the fields that came with the link; the stored record may since have gained a
// request, a peer or the mark of a saved grant.
bool sameLink(const Json &stored, const Json &link)
{
    for (std::string_view key : linkFields) {
        if (!memberEquals(stored, key, link[std::string(key)]))
            return false;
    }
    return true;
}

// An expired, ungranted pairing of the same computer gives way to a newer link.
bool replaceable(const Json &stored, const Json &link, std::int64_t now)
{
    const std::optional<std::int64_t> expires = jsonAs<std::int64_t>(stored.value("expires", Json()));
    return expires && *expires < now && stored.value("grant_saved", Json()) != true
           && sameFields(stored, link, {"network", "target", "owner_key", "device_key"});
}

// Moves a replaced pending record into the history, which holds at most four.
void retire(Json &state, const Json &stored)
{
    Json previous = state.value("pair_previous", Json::array());
    // With four entries already kept, a further replacement is refused rather than dropping the
    // oldest, and the pending record stays where it is.
    if (!previous.is_array() || previous.size() >= maxPreviousLinks)
        throw ValidationFailure(QStringLiteral("История подключений требует проверки"));
    previous.push_back(stored);
    state["pair_previous"] = std::move(previous);
    state.erase("pair_pending");
}

// Undecodable base64 in the MAC or the secret ends in the same refusal as a wrong MAC. The
// comparison takes constant time, so its duration does not tell how many bytes matched.
void checkMac(const Json &packet, const QString &secret)
{
    const JsonField<QString> body = jsonField<QString>(packet, "body");
    const JsonField<QString> mac = jsonField<QString>(packet, "mac");
    bool valid = false;
    if (body.present() && mac.present()) {
        try {
            valid = constantTimeEqual(base64Decode(mac.value), pairMac(secret, body.value));
        } catch (const ValidationFailure &) {
        }
    }
    if (!valid)
        throw ValidationFailure(QStringLiteral("Ответ подключения не подтверждён кодом с основного устройства"));
}

void checkResponse(const Json &response, const Json &pending, const QString &publicKey)
{
    // The grant is verified with the owner key from the scanned link. The response's own owner key
    // must equal it but is not the source, so an answer cannot bring its own root of trust.
    const QString ownerKey = recordText(pending, "owner_key");
    const bool valid = memberEquals(response, "version", 1) && memberEquals(response, "kind", "pair-response")
                       && memberEquals(response, "invitation", pending["id"])
                       && sameFields(pending, response, {"network", "target", "peer", "owner_key", "device_key"})
                       && memberEquals(response, "public_key", publicKey)
                       && DeviceVault::verify(response.value("grant", Json()), ownerKey);
    if (!valid)
        throw ValidationFailure(QStringLiteral("Подпись владельца сети не подтверждена"));
}

// The signature shows who issued the grant; this shows for whom. It must name this device, its
// public key, and the computer and network of the link.
void checkGrantSubject(const Json &grant, const Json &pending, const QString &publicKey)
{
    const bool valid = memberEquals(grant, "version", 1) && memberEquals(grant, "kind", "grant")
                       && memberEquals(grant, "subject", pending.value("peer", Json()))
                       && memberEquals(grant, "subject_key", publicKey)
                       && sameFields(pending, grant, {"target", "network"});
    if (!valid)
        throw ValidationFailure(QStringLiteral("Разрешение выдано другому пульту"));
}

// A computer already paired keeps its root keys, and an older grant never replaces a newer one.
void checkReplacement(const Json &stored, const Json &pending, const Json &grant)
{
    if (!stored.is_object())
        return;
    if (!sameFields(pending, stored, {"owner_key", "device_key"}))
        throw ValidationFailure(QStringLiteral("Смена корневого ключа требует отдельного подтверждения владельца"));
    const Json *storedGrant = jsonMember(stored, "grant");
    if (!storedGrant || !storedGrant->is_object())
        return;
    const Json storedBody = decodeRecordBody(*storedGrant);
    // An equal revision passes, so adopting the same response twice succeeds: with 5 stored, 5 and
    // 6 are accepted and 4 is refused.
    if (recordInteger(grant, "revision") < recordInteger(storedBody, "revision"))
        throw ValidationFailure(QStringLiteral("Устаревшее разрешение не заменяет текущее"));
}

} // namespace

std::int64_t PeerSigner::Context::now() const
{
    return unixSeconds(clock->wallMs());
}

PeerSigner::PeerSigner(DeviceVault vault, Clock &clock)
    : m_context{std::move(vault), &clock}
{
}

QString PeerSigner::grantKey(const QString &network, const QString &target)
{
    // The ids of an accepted link consist of letters, digits, "_" and "-", so the separator cannot
    // occur in them and two pairs cannot share a key: "net1" and "pc7" give "net1|pc7".
    return network + u'|' + target;
}

QCoro::Task<> PeerSigner::acceptLink(QString text)
{
    // The coroutine works on a copy of the context, so it does not reach back into this object
    // after a suspension. The lambda hands its captures on by value, so they live in the inner
    // coroutine's frame.
    const Context context = m_context;
    QCoro::Task<> accepting = context.vault.exclusive([context, text] { return acceptLinkNow(context, text); });
    co_await std::move(accepting);
}

QCoro::Task<> PeerSigner::acceptLinkNow(Context context, QString text)
{
    const Json link = parsePairingLink(text, context.now());
    QCoro::Task<Json> reading = context.vault.state();
    Json state = co_await std::move(reading);
    const Json stored = pendingOf(state);
    // A different id must be allowed to replace the stored pairing, which then moves to the
    // history. The same id must carry identical fields, and then nothing is written, so scanning
    // one code twice keeps the request already made.
    if (stored.is_object() && !memberEquals(stored, "id", link["id"])) {
        if (!replaceable(stored, link, context.now()))
            throw ValidationFailure(QStringLiteral("Сначала проверьте предыдущее подключение пульта"));
        retire(state, stored);
    } else if (stored.is_object()) {
        if (!sameLink(stored, link))
            throw ValidationFailure(QStringLiteral("Сохранённое подключение имеет другие ключи"));
        co_return;
    }
    state["pair_pending"] = link;
    QCoro::Task<> saving = context.vault.save(std::move(state));
    co_await std::move(saving);
}

QCoro::Task<Json> PeerSigner::request(QString peer, QString network)
{
    const Context context = m_context;
    QCoro::Task<Json> requesting
        = context.vault.exclusive([context, peer, network] { return requestNow(context, peer, network); });
    co_return co_await std::move(requesting);
}

// Makes the request packet once and afterwards returns the stored one, so a repeated submission
// carries the same body and MAC.
QCoro::Task<Json> PeerSigner::requestNow(Context context, QString peer, QString network)
{
    QCoro::Task<Json> reading = context.vault.state();
    Json state = co_await std::move(reading);
    Json pending = pendingOf(state);
    if (!pending.is_object())
        throw noPendingPairing();
    if (!memberEquals(pending, "network", network))
        throw ValidationFailure(QStringLiteral("Код относится к другой сети устройств"));
    // This comes before the expiry test: a request made in time can still be sent again after the
    // link has run out.
    if (const Json *made = jsonMember(pending, "request"))
        co_return Json(*made);
    // The link is already too old at the very second of its expiry: with an expiry of 1000, a
    // request at 999 is made and one at 1000 is refused.
    if (recordInteger(pending, "expires") <= context.now())
        throw ValidationFailure(QStringLiteral("Код подключения истёк. Создайте новый на основном устройстве"));

    QCoro::Task<QString> keying = context.vault.publicKey();
    const QString publicKey = co_await std::move(keying);
    const Json body{{"version", 1},
                    {"kind", "pair-request"},
                    {"invitation", pending["id"]},
                    {"network", network},
                    {"target", pending["target"]},
                    {"peer", peer},
                    {"public_key", publicKey}};
    // The MAC is taken over this base64 text rather than over the JSON, so the receiver can check
    // it before parsing and needs no identical serialization.
    const QString bodyText = base64Encode(QByteArray::fromStdString(goJson(body)));
    const Json packet = pairPacket(recordText(pending, "secret"), bodyText);
    // Packet and peer are saved before the packet is handed out, so the request a computer answers
    // is one this device still remembers.
    pending["request"] = packet;
    pending["peer"] = peer;
    state["pair_pending"] = std::move(pending);
    QCoro::Task<> saving = context.vault.save(std::move(state));
    co_await std::move(saving);
    co_return packet;
}

QCoro::Task<> PeerSigner::adopt(Json packet)
{
    const Context context = m_context;
    QCoro::Task<> adopting = context.vault.exclusive([context, packet] { return adoptNow(context, packet); });
    co_await std::move(adopting);
}

// Accepts a response in layers: the MAC under the invitation secret, the response fields with the
// owner's signature, the subject of the grant, and last its relation to a grant already held.
QCoro::Task<> PeerSigner::adoptNow(Context context, Json packet)
{
    QCoro::Task<Json> reading = context.vault.state();
    Json state = co_await std::move(reading);
    Json pending = pendingOf(state);
    if (!pending.is_object())
        throw noPendingPairing();
    // The body is decoded after its MAC has matched, so its contents are not looked at before the
    // packet is tied to this invitation.
    checkMac(packet, recordText(pending, "secret"));
    const Json response = decodeRecordBody(packet);

    QCoro::Task<QString> keying = context.vault.publicKey();
    const QString publicKey = co_await std::move(keying);
    checkResponse(response, pending, publicKey);
    const Json grant = decodeRecordBody(response.at("grant"));
    checkGrantSubject(grant, pending, publicKey);

    const std::string key = grantKey(recordText(pending, "network"), recordText(pending, "target")).toStdString();
    // A damaged store of grants is kept for review, never replaced by one holding only this grant.
    Json grants = state.value("peer_grants", Json::object());
    if (!grants.is_object())
        throw ValidationFailure(QStringLiteral("Подключение требует проверки. Сохранённые ключи не изменены."));
    checkReplacement(grants.value(key, Json()), pending, grant);
    // The whole response is stored, not just the grant, because a later replacement check reads
    // the owner key, the device key and the grant from this entry.
    grants[key] = response;
    // The mark goes into the same save as the grant, so the two cannot disagree. It is what
    // finishing requires, and it keeps a newer link from replacing this record.
    pending["grant_saved"] = true;
    state["peer_grants"] = std::move(grants);
    state["pair_pending"] = std::move(pending);
    QCoro::Task<> saving = context.vault.save(std::move(state));
    co_await std::move(saving);
}

QCoro::Task<> PeerSigner::finishPending(QString invitationId)
{
    const Context context = m_context;
    QCoro::Task<> finishing
        = context.vault.exclusive([context, invitationId] { return finishPendingNow(context, invitationId); });
    co_await std::move(finishing);
}

// Removes the pending record once its grant is stored. A record that is already gone counts as
// success, so the call can be repeated.
QCoro::Task<> PeerSigner::finishPendingNow(Context context, QString invitationId)
{
    QCoro::Task<Json> reading = context.vault.state();
    Json state = co_await std::move(reading);
    if (!jsonMember(state, "pair_pending"))
        co_return;
    const Json pending = pendingOf(state);
    // The id guards against removing a pairing that took this one's place meanwhile, and the mark
    // against losing a link whose grant was not saved yet.
    if (!memberEquals(pending, "id", invitationId) || !memberEquals(pending, "grant_saved", true))
        throw ValidationFailure(QStringLiteral("Сохранённое подключение изменилось"));
    state.erase("pair_pending");
    QCoro::Task<> saving = context.vault.save(std::move(state));
    co_await std::move(saving);
}

QCoro::Task<> PeerSigner::cancelPending()
{
    const Context context = m_context;
    QCoro::Task<> cancelling = context.vault.exclusive([context] { return cancelPendingNow(context); });
    co_await std::move(cancelling);
}

// Drops the pending record whatever its progress and leaves grants and history alone; with nothing
// to erase, the save is skipped.
QCoro::Task<> PeerSigner::cancelPendingNow(Context context)
{
    QCoro::Task<Json> reading = context.vault.state();
    Json state = co_await std::move(reading);
    if (state.erase("pair_pending") == 0)
        co_return;
    QCoro::Task<> saving = context.vault.save(std::move(state));
    co_await std::move(saving);
}

// Reads outside the exclusive section, so the result is a snapshot that a running operation may be
// about to change. It is null when no usable record exists.
QCoro::Task<Json> PeerSigner::pending() const
{
    const Context context = m_context;
    QCoro::Task<Json> reading = context.vault.state();
    const Json state = co_await std::move(reading);
    co_return pendingOf(state);
}

} // namespace brevanta
