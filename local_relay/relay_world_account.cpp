// The account routes of the stateful relay beside sign-in itself: signing out, the sign-in
// methods it offers, the answers about a remembered sign-in whose finish may have been lost, and
// owner recovery, which it does not offer.
#include "local_relay/relay_world.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "local_relay/relay_fields.h"

namespace brevanta::local_relay {

namespace {

// The code a bridge closes with when the device's access ended.
constexpr int accessEndedCode = 4003;

} // namespace

void RelayWorld::routeAccount()
{
    // Sign-out is registered with this class's own method because it changes tokens and bridges,
    // while the two lookups below answer from fixed values.
    m_relay.route("POST", "/api/logout", [this](const RelayRequest &request) { return logout(request); });
    // Only names and passwords: no browser sign-in or passkey is set up here.
    m_relay.route("GET", "/api/auth/methods", [](const RelayRequest &) {
        return RelayReply::json({{"password", true}, {"google", false}, {"passkey", false}});
    });
    // The values are fixed in step with the methods list above, which turns google and passkey
    // off. The caller only decides between this answer and a 401.
    m_relay.route("GET", "/api/auth/account", [this](const RelayRequest &request) {
        if (caller(request).isEmpty())
            return refused(401, notSignedIn);
        return RelayReply::json({{"google_linked", false}, {"passkey_count", 0}});
    });
    // These three handlers do not ask caller() for a signed-in device. They find the sign-in by
    // its request_id and auth_secret, since a client whose finish was lost may hold no token yet.
    m_relay.route("POST", "/api/auth/remembered/result",
                  [this](const RelayRequest &request) { return rememberedResult(request); });
    m_relay.route("POST", "/api/auth/remembered/recover",
                  [this](const RelayRequest &request) { return recoverRemembered(request); });
    m_relay.route("POST", "/api/auth/remembered/ack",
                  [this](const RelayRequest &request) { return acknowledgeRemembered(request); });
    // One handler serves both begin and finish, so no recovery can start here and
    // ownerRecoveryResult has nothing to look up. The sign-in check comes first, so a caller
    // without a login gets 401 and not the 409.
    const auto notOffered = [this](const RelayRequest &request) {
        if (caller(request).isEmpty())
            return refused(401, notSignedIn);
        return refused(409, QStringLiteral("Восстановление подключения здесь не предлагается. "
                                           "Добавьте это устройство с подтверждённого устройства сети"));
    };
    m_relay.route("POST", "/api/auth/owner-recovery/begin", notOffered);
    m_relay.route("POST", "/api/auth/owner-recovery/finish", notOffered);
    m_relay.route("POST", "/api/auth/owner-recovery/result",
                  [this](const RelayRequest &request) { return ownerRecoveryResult(request); });
}

RelayReply RelayWorld::logout(const RelayRequest &request)
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    // mid(7) skips the seven characters of "Bearer " and leaves the bare token.
    const QString token = QString::fromUtf8(request.header("Authorization").mid(7));
    dropToken(token);
    // Bridges are matched by token, not by device, so a bridge of the same device that carries
    // another token stays open. endSignIns is the call that goes by device.
    closeBridges([&token](const RelayBridge *bridge) { return bridge->property("token").toString() == token; });
    tell(QStringLiteral("Устройство %1 вышло из аккаунта").arg(device));
    return RelayReply::json(Json::object());
}

// The test runs in two passes: first over the relay's bridges to close the open ones, then over
// m_bridges to drop the entries. It must therefore give the same answer both times and not depend
// on the bridge still being open.
void RelayWorld::closeBridges(const std::function<bool(const RelayBridge *)> &ended)
{
    for (RelayBridge *bridge : m_relay.bridges()) {
        if (bridge->isOpen() && ended(bridge))
            bridge->close(accessEndedCode, QStringLiteral("access ended"));
    }
    // Null entries are dropped along the way. They have to be tested before the call, because the
    // callers' tests read properties through the pointer.
    m_bridges.removeIf([&ended](const auto &entry) { return !entry.value() || ended(entry.value()); });
}

void RelayWorld::endSignIns(const QString &device)
{
    // take() removes the device's list while handing it over, so the list and the tokens in
    // m_tokens go together. This happens before the bridges close, so a device told that its
    // access ended no longer has these tokens on record.
    for (const QString &token : m_deviceTokens.take(device))
        m_tokens.remove(token);
    closeBridges([&device](const RelayBridge *bridge) { return bridge->property("host").toString() == device; });
    tell(QStringLiteral("Входы устройства %1 завершены").arg(device));
}

void RelayWorld::checkSignInFields(const Json &body)
{
    // The returned values are not used here. Callers run this over the body first and then read
    // the members again with jsonMemberText.
    for (const char *name : {"request_id", "public_key", "auth_secret", "result_key_hash", "device_id", "purpose",
                             "username", "password", "device_name"})
        relay_fields::optional(body, name);
}

// Keeps the account's request ids from oldest to newest, at most keptSignIns of them. A repeated
// id moves to the end and is not counted twice: a, b, c followed by b becomes a, c, b.
void RelayWorld::notePendingSignIn(const QString &account, const QString &requestId)
{
    QStringList &pending = m_pendingSignIns[account];
    pending.removeAll(requestId);
    pending.append(requestId);
    if (pending.size() <= keptSignIns)
        return;
    // One call adds at most one id, so taking one off brings the list back to its limit.
    // Remembered sign-ins and installation requests share the list, so both records under the id
    // are dropped; where one does not exist, its removal changes nothing.
    const QString oldest = pending.takeFirst();
    forgetRemembered(oldest, account);
    m_installationRequests[account].remove(oldest);
}

// Accounts may hold the same request id, so the id alone does not name one sign-in and the test
// picks among them. The first match in the map's order wins. The pointer leads into m_remembered
// and is good only until that entry is removed.
std::optional<std::pair<QString, const RelayWorld::Remembered *>>
RelayWorld::remembered(const QString &requestId, const std::function<bool(const Remembered &)> &matches) const
{
    const auto accounts = m_remembered.constFind(requestId);
    if (accounts == m_remembered.constEnd())
        return std::nullopt;
    for (auto each = accounts->begin(); each != accounts->end(); ++each) {
        if (matches(each.value()))
            return std::pair{each.key(), &each.value()};
    }
    return std::nullopt;
}

std::optional<std::pair<QString, RelayWorld::Remembered *>>
RelayWorld::remembered(const QString &requestId, const std::function<bool(const Remembered &)> &matches)
{
    // std::as_const selects the const overload. Without it this method would call itself without
    // end.
    const auto found = std::as_const(*this).remembered(requestId, matches);
    if (!found)
        return std::nullopt;
    return std::pair{found->first, const_cast<Remembered *>(found->second)};
}

// Keeps m_begunDevices in step with the requests, so change `begun` through here and not directly.
// The old device is removed before the new one is inserted: if both are the same device, the other
// order would leave it out of the set. The move comes last because the insert still reads the new
// value.
void RelayWorld::setBegun(Remembered &request, std::optional<Begun> begun)
{
    if (request.begun && request.begun->isNew)
        m_begunDevices.remove(request.begun->device);
    if (begun && begun->isNew)
        m_begunDevices.insert(begun->device);
    request.begun = std::move(begun);
}

void RelayWorld::forgetRemembered(const QString &requestId, const QString &account)
{
    const auto accounts = m_remembered.find(requestId);
    if (accounts == m_remembered.end() || !accounts->contains(account))
        return;
    // Clearing `begun` first takes a new device out of m_begunDevices; removing the entry alone
    // would leave it there.
    setBegun((*accounts)[account], std::nullopt);
    accounts->remove(account);
    // The id itself goes with its last account, so no empty maps pile up.
    if (accounts->isEmpty())
        m_remembered.erase(accounts);
}

RelayReply RelayWorld::rememberedResult(const RelayRequest &request) const
{
    const Json body = request.object();
    const auto found = remembered(jsonMemberText(body, "request_id"), [&body](const Remembered &each) {
        // The result is tested first because the proof hash is read out of it. A wrong secret, a
        // wrong proof and a sign-in that has not finished all end in the same 404.
        return each.result && each.secret == jsonMemberText(body, "auth_secret")
               && jsonMemberText(*each.result, "proof_hash") == jsonMemberText(body, "proof_hash");
    });
    if (!found)
        return refused(404, QStringLiteral("Результат входа не найден"));
    return RelayReply::json(*found->second->result);
}

RelayReply RelayWorld::recoverRemembered(const RelayRequest &request)
{
    const Json body = request.object();
    const QString requestId = jsonMemberText(body, "request_id");
    const auto found = remembered(requestId, [&body](const Remembered &each) { return each.secret == jsonMemberText(body, "auth_secret"); });
    if (!found)
        return refused(404, QStringLiteral("Вход не найден"));
    // A stored result means the sign-in went through. The entry stays, so asking again gives the
    // same answer until it is acknowledged or pushed out by newer ones.
    if (const std::optional<Json> &result = found->second->result) {
        // Works on a copy, so the two added members do not end up in the stored result that
        // rememberedResult returns.
        Json committed = *result;
        committed["phase"] = "committed";
        committed["request_id"] = requestId;
        return RelayReply::json(committed);
    }
    // Begun and never finished: nothing was given, so the sign-in may start over.
    const QString device = found->second->begun ? found->second->begun->device : QString();
    // This frees the entry found->second points to, which is why the device was copied out above.
    forgetRemembered(requestId, found->first);
    // The hash is taken from the proof in this request, not from the record. A missing proof is
    // hashed as an empty object.
    return RelayReply::json({{"phase", "not_committed"},
                             {"request_id", requestId},
                             {"device_id", device},
                             {"proof_hash", proofHash(body.value("proof", Json::object()))}});
}

RelayReply RelayWorld::acknowledgeRemembered(const RelayRequest &request)
{
    const Json body = request.object();
    const QString requestId = jsonMemberText(body, "request_id");
    const auto found = remembered(requestId, [&body](const Remembered &each) { return each.secret == jsonMemberText(body, "auth_secret"); });
    // A sign-in that still has `begun` keeps its entry and loses only the result and the secret,
    // so m_begunDevices stays in step with it. One without it is forgotten whole. The reply is the
    // same empty object even when nothing was found, so an acknowledgement can be repeated.
    if (found && found->second->begun) {
        found->second->result.reset();
        found->second->secret.clear();
    } else if (found) {
        forgetRemembered(requestId, found->first);
    }
    return RelayReply::json(Json::object());
}

RelayReply RelayWorld::ownerRecoveryResult(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    // The request id is echoed as it came, or as null when absent.
    return RelayReply::json({{"phase", "not_admitted"},
                             {"no_effect", true},
                             {"request_id", request.object().value("request_id", Json())},
                             {"device", device},
                             {"network", network}});
}

} // namespace brevanta::local_relay
