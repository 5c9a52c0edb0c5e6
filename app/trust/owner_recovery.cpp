/*
 * Restores a device's network membership through begin, finish and result calls to the relay, made
 * resumable by a journal in the vault state. A run opens or continues the journal, obtains a
 * context, checks that it is bound to this device, key and network, signs it, sends the proof, and
 * replaces the journal with a receipt once the result is confirmed. Progress is saved before the
 * call that relies on it, so an interrupted run resumes with the same request id, the saved proof
 * or a mere question for the result. The whole run sits in the vault's exclusive section, because
 * it keeps one copy of the state and saves it repeatedly.
 */
#include "app/trust/owner_recovery.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/outside_numbers.h"

#include <array>
#include <optional>
#include <string_view>

namespace brevanta {

namespace {

// In seconds: a context issued at 1000 may expire at 1060 at the latest; 1061 is refused.
constexpr std::int64_t maxContextLifetime = 60;
// Once eight expired requests are archived, the next is refused instead of pushing out an older
// one, and its journal stays in place.
constexpr std::size_t archiveLimit = 8;

const QString scopeName = QStringLiteral("self-directory-membership");

constexpr std::array<std::string_view, 13> contextKeys{
    "version", "kind",  "purpose",    "audience",        "network", "device", "request_id",
    "public_key", "nonce", "generation", "result_key_hash", "issued",  "expires"};

bool isTrueMember(const Json &object, std::string_view key)
{
    return jsonAs<bool>(object.value(std::string(key), Json())) == true;
}

bool isFalse(const Json &object, std::string_view key)
{
    return jsonAs<bool>(object.value(std::string(key), Json())) == false;
}

// A nonce of exactly 32 bytes, whether or not its base64url carries padding.
bool validNonce(const QString &nonce)
{
    QString unpadded = nonce;
    // 32 bytes take 43 base64url characters plus one padding sign, so the 44-character form is cut
    // to 43 and both spellings decode alike.
    while (unpadded.endsWith(QLatin1Char('=')))
        unpadded.chop(1);
    // Bad characters give false here, so the caller reports a malformed context and not a decoding
    // failure.
    try {
        return base64UrlDecode(unpadded).size() == 32;
    } catch (const ValidationFailure &) {
        return false;
    }
}

// The lowercase SHA-256 hex of the plain JSON of the claim this recovery may make: keys in
// ascending order.
QString resultKeyHash(const QString &deviceId, const QString &networkId, const QString &publicKey)
{
    // The relay's `result_key_hash` must match the hash of exactly this text, so altering a key
    // name, a value or the JSON form here makes checkContextBinding refuse the context.
    const Json claim{{"device", deviceId.toStdString()},
                     {"inherits_native_grants", false},
                     {"kind", "local-reenrollment-v1"},
                     {"network", networkId.toStdString()},
                     {"public_key", publicKey.toStdString()},
                     {"scope", scopeName.toStdString()},
                     {"version", 1}};
    return resourceHash(QByteArray::fromStdString(plainJson(claim)));
}

// One run of the exchange, inside the vault's exclusive section; `state` is the vault state
// map as this run last saved it.
class OwnerRecovery
{
public:
    OwnerRecovery(RelayCall call, QString deviceId, QString networkId, DeviceVault vault, Clock &clock)
        : m_call(std::move(call))
        , m_device(std::move(deviceId))
        , m_network(std::move(networkId))
        , m_vault(std::move(vault))
        , m_clock(clock)
    {
    }

    // The journal decides where to start. Without a proof the run begins, signs and finishes; with
    // a saved proof it goes straight to finish; with the phase `finish_sent` it only asks for the
    // result.
    QCoro::Task<> run()
    {
        QCoro::Task<Json> reading = m_vault.state();
        m_state = co_await std::move(reading);
        if (!m_state.contains("owner_recovery")) {
            // Saved before the first call, so a run that breaks off later repeats the same request
            // id instead of opening a second request.
            m_state["owner_recovery"] = Json{{"request_id", "recover-" + deviceRandom(18).toStdString()},
                                             {"device", m_device.toStdString()},
                                             {"network", m_network.toStdString()},
                                             {"origin", m_vault.relayBase().toStdString()}};
            QCoro::Task<> saving = m_vault.save(m_state);
            co_await std::move(saving);
        }
        // A copy: the branches below go by the journal as it stood at the start, while obtainProof
        // and finish change the one in m_state.
        const Json journal = m_state.at("owner_recovery");
        // A journal begun for another device, network or relay is neither continued nor
        // overwritten; the run stops and leaves it as it was.
        if (jsonMemberAs<QString>(journal, "device") != m_device || jsonMemberAs<QString>(journal, "network") != m_network
            || jsonMemberAs<QString>(journal, "origin") != m_vault.relayBase())
            throw Failure(QStringLiteral("Восстановление относится к другой установке"));
        m_requestId = jsonMemberAs<QString>(journal, "request_id").value_or(QString());

        QCoro::Task<QString> keying = m_vault.publicKey();
        const QString publicKey = co_await std::move(keying);
        std::optional<Json> result;
        if (jsonMemberAs<QString>(journal, "phase") == QStringLiteral("finish_sent")) {
            QCoro::Task<Json> asking = askResult();
            result = co_await std::move(asking);
        } else {
            Json proof = journal.value("proof", Json());
            if (!proof.is_object()) {
                QCoro::Task<Json> proving = obtainProof(publicKey);
                proof = co_await std::move(proving);
            }
            QCoro::Task<Json> finishing = finish(std::move(proof));
            result = co_await std::move(finishing);
        }
        // Both branches pass through this check. If it throws, the saved journal still says
        // `finish_sent`, so the next run asks for the result again.
        checkResult(*result);
        // The receipt is added and the journal removed in the same save, so the stored state does
        // not show one change without the other.
        m_state["owner_recovery_receipt"] = *result;
        m_state.erase("owner_recovery");
        QCoro::Task<> saving = m_vault.save(m_state);
        co_await std::move(saving);
    }

private:
    JsonObject requestBody() const { return JsonObject{{"request_id", m_requestId.toStdString()}}; }

    // An earlier run may have reached the relay with its finish: only the result is asked for.
    QCoro::Task<Json> askResult()
    {
        QCoro::Task<JsonObject> asking = m_call(QStringLiteral("/api/auth/owner-recovery/result"), requestBody());
        const Json reply = co_await std::move(asking);
        const Json *receipt = jsonMember(reply, "receipt");
        // The receipt's contents are not examined here; run passes it to checkResult.
        if (jsonMemberAs<QString>(reply, "phase") == QStringLiteral("complete") && receipt && receipt->is_object())
            co_return *receipt;
        // The request counts as expired only if the relay says it had no effect and names this
        // very request, device and network. With anything less the outcome stays open and the
        // journal is kept.
        const bool expired = jsonMemberAs<QString>(reply, "phase") == QStringLiteral("not_admitted") && isTrueMember(reply, "no_effect")
                             && jsonMemberAs<QString>(reply, "request_id") == m_requestId && jsonMemberAs<QString>(reply, "device") == m_device
                             && jsonMemberAs<QString>(reply, "network") == m_network;
        if (!expired)
            throw Failure(QStringLiteral("Результат пока не известен. Проверьте тот же запрос позже."));
        QCoro::Task<> archiving = archiveExpired();
        co_await std::move(archiving);
        // Thrown even though archiving succeeded: this run ends here, and a new request begins
        // only with the next one.
        throw Failure(QStringLiteral("Запрос истёк. Нажмите восстановление ещё раз; старый запрос сохранён."));
    }

    // Moves the journal of a request that expired without effect into the archive, so the next
    // run starts a new request.
    QCoro::Task<> archiveExpired()
    {
        // Only an absent archive is empty: a damaged one is kept for review, not overwritten.
        Json archive = m_state.value("owner_recovery_archive", Json::array());
        if (!archive.is_array() || archive.size() >= archiveLimit)
            throw Failure(QStringLiteral("История восстановления требует проверки"));
        archive.push_back(m_state.at("owner_recovery"));
        m_state["owner_recovery_archive"] = std::move(archive);
        m_state.erase("owner_recovery");
        // One save carries both the archived entry and the removed journal, so the request is not
        // lost between two writes.
        QCoro::Task<> saving = m_vault.save(m_state);
        co_await std::move(saving);
    }

    QCoro::Task<Json> obtainProof(QString publicKey)
    {
        QCoro::Task<JsonObject> beginning = m_call(QStringLiteral("/api/auth/owner-recovery/begin"), requestBody());
        const Json reply = co_await std::move(beginning);
        const Json *context = jsonMember(reply, "context");
        if (!context || !context->is_object())
            throw ValidationFailure(QStringLiteral("Некорректный контекст восстановления"));
        // Shape and binding are both checked before the vault signs, so no signature is made over
        // a context meant for another device, key or network.
        checkContextShape(*context);
        checkContextBinding(*context, publicKey);
        QCoro::Task<Json> signing = m_vault.sign(*context);
        Json proof = co_await std::move(signing);
        // Kept before finish is called, so a run that stops in between reuses this proof without a
        // second begin.
        m_state["owner_recovery"]["proof"] = proof;
        QCoro::Task<> saving = m_vault.save(m_state);
        co_await std::move(saving);
        co_return proof;
    }

    static void checkContextShape(const Json &context)
    {
        // Equal counts together with every expected name being present mean there is no extra key:
        // with 13 names found among 13 members, none is left over.
        bool sound = context.size() == contextKeys.size();
        for (std::string_view key : contextKeys)
            sound = sound && context.contains(key);
        // Missing or of another type, each reads as a value the range below refuses.
        const std::int64_t generation = jsonMemberAs<std::int64_t>(context, "generation").value_or(-1);
        // Zero is a valid generation; the fallback of -1 is not.
        if (!sound || !validNonce(jsonMemberText(context, "nonce")) || generation < 0 || generation > largestExactInteger)
            throw ValidationFailure(QStringLiteral("Некорректный контекст восстановления"));
    }

    void checkContextBinding(const Json &context, const QString &publicKey) const
    {
        const std::int64_t now = m_clock.wallMs() / 1000;
        const std::optional<std::int64_t> issued = jsonMemberAs<std::int64_t>(context, "issued");
        const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(context, "expires");
        // No clock slack is given: at now = 1000 an `issued` of 1001 is refused, and so is an
        // `expires` of 1000, which has to lie strictly later.
        const bool bound = jsonMemberAs<std::int64_t>(context, "version") == 1
                           && jsonMemberAs<QString>(context, "kind") == QStringLiteral("remembered-session")
                           && jsonMemberAs<QString>(context, "purpose") == QStringLiteral("bridge")
                           && jsonMemberAs<QString>(context, "audience") == m_vault.relayBase()
                           && jsonMemberAs<QString>(context, "request_id") == m_requestId && jsonMemberAs<QString>(context, "network") == m_network
                           && jsonMemberAs<QString>(context, "device") == m_device && jsonMemberAs<QString>(context, "public_key") == publicKey
                           && jsonMemberAs<QString>(context, "result_key_hash") == resultKeyHash(m_device, m_network, publicKey)
                           && issued && *issued <= now && expires && *expires > now
                           && *issued >= *expires - maxContextLifetime;
        if (!bound)
            throw ValidationFailure(QStringLiteral("Восстановление не соответствует ключу и сети этого устройства"));
    }

    // Marked before it goes out: a lost reply is resolved by asking for the result next time.
    QCoro::Task<Json> finish(Json proof)
    {
        m_state["owner_recovery"]["phase"] = "finish_sent";
        QCoro::Task<> saving = m_vault.save(m_state);
        co_await std::move(saving);
        JsonObject body = requestBody();
        body.emplace("proof", std::move(proof));
        // If this call fails, the next run asks for the result even though the relay may not have
        // received the proof. Its `not_admitted` answer then moves the journal to the archive and
        // makes room for a new request.
        QCoro::Task<JsonObject> finishing = m_call(QStringLiteral("/api/auth/owner-recovery/finish"), std::move(body));
        co_return Json(co_await std::move(finishing));
    }

    // Besides the ids, the result must state the same scope and the same refusal to inherit native
    // grants as the claim hashed in resultKeyHash.
    void checkResult(const Json &result) const
    {
        const bool confirmed = jsonMemberAs<QString>(result, "request_id") == m_requestId && jsonMemberAs<QString>(result, "device") == m_device
                               && jsonMemberAs<QString>(result, "network") == m_network && isTrueMember(result, "restored")
                               && jsonMemberAs<QString>(result, "scope") == scopeName && isFalse(result, "inherits_native_grants");
        if (!confirmed)
            throw ValidationFailure(QStringLiteral("Результат восстановления не подтверждён"));
    }

    RelayCall m_call;
    QString m_device;
    QString m_network;
    DeviceVault m_vault;
    // Borrowed, so it has to outlive the run, including the wait for the section and for the
    // relay.
    Clock &m_clock;
    // The whole vault state, not just the journal. Each save passes it in full, along with entries
    // read at the start, so no other writer may come in between.
    Json m_state;
    QString m_requestId;
};

QCoro::Task<> recoverInSection(RelayCall call, QString deviceId, QString networkId, DeviceVault vault, Clock &clock)
{
    // Lives in this coroutine's frame until run has finished; run works on its members across
    // suspensions, so the object must not go earlier.
    OwnerRecovery recovery(std::move(call), std::move(deviceId), std::move(networkId), std::move(vault), clock);
    QCoro::Task<> running = recovery.run();
    co_await std::move(running);
}

} // namespace

QCoro::Task<> recoverLegacyMembership(RelayCall call, QString deviceId, QString networkId, DeviceVault vault,
                                      Clock &clock)
{
    const DeviceVault section = vault;
    // The section may open later, so the closure holds copies of all but the clock. The coroutine
    // it starts takes its arguments by value and does not depend on the closure afterwards.
    QCoro::Task<> running = section.exclusive(
        [call, deviceId, networkId, vault, &clock] { return recoverInSection(call, deviceId, networkId, vault, clock); });
    co_await std::move(running);
}

} // namespace brevanta
