// The installation routes of the stateful relay: what a login's device is bound to, and the
// signed exchanges that bind a fresh login to its installation's key or give back the login of
// the installation's earlier device.
#include "local_relay/relay_world.h"

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/trust/device_vault.h"
#include "local_relay/relay_fields.h"

namespace brevanta::local_relay {

namespace {

constexpr qint64 installationContextSeconds = 30;

const QString installationRequestUnknown = QStringLiteral("Запрос привязки не найден");

// Whether `proof` was made by `key` over `context`, every key of it and no other.
bool provesContext(const Json &proof, const QString &key, const Json &context)
{
    // The signature is checked before the body is decoded, so only text signed by this key gets
    // parsed.
    if (!DeviceVault::verify(proof, key))
        return false;
    try {
        const QByteArray body = base64Decode(jsonMemberText(proof, "body"));
        const Json signedContext = parseJson(body, std::size_t(body.size()));
        // Equal size here and the loop over the expected names below work together. The context
        // has 13 members, so a signed body with those 13 and one more fails here, and one with a
        // changed value fails in the loop.
        if (!signedContext.is_object() || signedContext.size() != context.size())
            return false;
        for (const auto &[name, value] : context.items()) {
            if (signedContext.value(name, Json()) != value)
                return false;
        }
        return true;
    } catch (const std::exception &) {
        // A body that is not valid base64 or JSON counts as unproven, so the caller answers 403
        // and no exception leaves the route.
        return false;
    }
}

} // namespace

void RelayWorld::routeInstallations()
{
    const QString root = QStringLiteral("/api/auth/installations/");
    m_relay.route("GET", root + "current", [this](const RelayRequest &request) { return currentInstallation(request); });
    m_relay.route("POST", root + "challenge", [this](const RelayRequest &request) { return installationChallenge(request); });
    m_relay.route("POST", root + "bind", [this](const RelayRequest &request) { return bindInstallation(request); });
    m_relay.route("POST", root + "restore", [this](const RelayRequest &request) { return restoreInstallation(request); });
    m_relay.route("POST", root + "result", [this](const RelayRequest &request) { return installationResult(request); });
    // An unknown id gets the same empty object, so a client that missed the answer can acknowledge
    // again.
    m_relay.route("POST", root + "ack", [this](const RelayRequest &request) {
        const QString device = caller(request);
        if (device.isEmpty())
            return refused(401, notSignedIn);
        // Only a request of the caller's own account is let go.
        m_installationRequests[accountOf(device)].remove(jsonMemberText(request.object(), "request_id"));
        return RelayReply::json(Json::object());
    });
}

// m_keyDevices maps key to device, so this searches the account's keys backwards. An empty string
// means the device is not bound. Challenges refuse a bound login any other key, which keeps the
// answer down to one key.
QString RelayWorld::deviceKey(const QString &device) const
{
    const QMap<QString, QString> keys = m_keyDevices.value(accountOf(device));
    for (auto entry = keys.begin(); entry != keys.end(); ++entry) {
        if (entry.value() == device)
            return entry.key();
    }
    return {};
}

QString RelayWorld::keyDevice(const QString &account, const QString &key) const
{
    // value() returns an empty string for an unknown account or key and adds nothing to the maps.
    return m_keyDevices.value(account).value(key);
}

RelayReply RelayWorld::currentInstallation(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const QString key = deviceKey(device);
    // An unbound device is told so twice: "bound" is false and the key is null, not an empty
    // string.
    return RelayReply::json({{"device_id", device},
                             {"public_key", key.isEmpty() ? Json() : Json(key)},
                             {"network_id", network},
                             {"bound", !key.isEmpty()}});
}

// Starts either exchange by handing out a context to sign. For "bind" the key comes from the
// request and the target is the login itself; for "restore" the key is the one already on record
// for another device. Either way it is stored now, and the later step checks against the stored
// key.
RelayReply RelayWorld::installationChallenge(const RelayRequest &request)
{
    const QString login = caller(request);
    if (login.isEmpty())
        return refused(401, notSignedIn);
    const Json body = request.object();
    checkSignInFields(body);
    const QString purpose = jsonMemberText(body, "purpose");
    const QString target = jsonMemberText(body, "device_id");
    QString key;
    if (purpose == u"bind") {
        key = jsonMemberText(body, "public_key");
        const QString bound = deviceKey(login);
        const QString keyed = keyDevice(accountOf(login), key);
        // A login may repeat a bind with its own key: if d2 holds k, then bound is k and keyed is
        // d2, and both tests pass. If k belongs to d1, keyed differs from d2 and the answer is
        // 409; that login has to use "restore".
        if (target != login || key.isEmpty() || (!bound.isEmpty() && bound != key) || (!keyed.isEmpty() && keyed != login))
            return refused(409, QStringLiteral("Этот вход нельзя привязать к ключу установки"));
    } else if (purpose == u"restore") {
        key = deviceKey(target);
        // The earlier device must be another one than the login, have a key, still exist and
        // belong to the same account. One 404 covers all four.
        if (target == login || key.isEmpty() || m_devices.device(target).is_null() || accountOf(target) != accountOf(login))
            return refused(404, QStringLiteral("Прежняя установка не найдена"));
    } else {
        relay_fields::refuse("purpose", QStringLiteral("должно быть «bind» или «restore»"));
    }
    // The context counts in whole seconds while the clock gives milliseconds. 1700000000999
    // becomes issued 1700000000 and expires 1700000030.
    const qint64 now = m_clock.wallMs() / 1000;
    // The same object is sent and stored, and provesContext compares the signed copy with the
    // stored one, so the client must sign every member as received. The random nonce makes the
    // contexts of two otherwise equal requests differ.
    const Json context{{"version", 1},
                       {"kind", "session"},
                       {"purpose", purpose},
                       {"audience", m_relay.baseUrl().toString()},
                       {"network", network},
                       {"device", target},
                       {"login_device", login},
                       {"request_id", body.value("request_id", Json())},
                       {"nonce", deviceRandom(32)},
                       {"generation", 0},
                       {"result_key_hash", body.value("result_key_hash", Json())},
                       {"issued", now},
                       {"expires", now + installationContextSeconds}};
    // Counts towards the same per-account limit as remembered sign-ins, so the oldest request of
    // either kind may be dropped here.
    notePendingSignIn(accountOf(login), jsonMemberText(body, "request_id"));
    // A second challenge under the same request id replaces the record, along with any reply a
    // restore had left in it.
    m_installationRequests[accountOf(login)][jsonMemberText(body, "request_id")]
        = Json{{"purpose", purpose}, {"login_device", login}, {"public_key", key}, {"context", context}};
    return RelayReply::json({{"public_key", key}, {"context", context}});
}

// Finds a challenge by id, purpose and the login that asked for it. A caller who is not signed in
// fails the last test, because installationChallenge stores only a non-empty login_device; such a
// caller gets the 404 and not a 401. The pointer leads into m_installationRequests and is good
// only until that record is removed.
const Json *RelayWorld::installationRequest(const RelayRequest &request, const char *purpose) const
{
    const auto own = m_installationRequests.constFind(accountOf(caller(request)));
    if (own == m_installationRequests.constEnd())
        return nullptr;
    const auto found = own->constFind(jsonMemberText(request.object(), "request_id"));
    if (found == own->constEnd() || jsonMemberText(*found, "purpose") != QLatin1String(purpose)
        || jsonMemberText(*found, "login_device") != caller(request))
        return nullptr;
    return &*found;
}

RelayReply RelayWorld::bindInstallation(const RelayRequest &request)
{
    const Json *begun = installationRequest(request, "bind");
    if (!begun)
        return refused(404, installationRequestUnknown);
    // The key is the one recorded at the challenge. A key sent along with the proof is not looked
    // at.
    const QString key = jsonMemberText(*begun, "public_key");
    if (!provesContext(request.object().value("proof", Json()), key, begun->at("context")))
        return refused(403, QStringLiteral("Подпись установки не подтверждена"));
    const QString device = jsonMemberText(*begun, "login_device");
    m_keyDevices[accountOf(device)][key] = device;
    // Removing the record makes `begun` invalid, so the device and key were copied out before. It
    // also means the same challenge cannot be used for a second bind.
    m_installationRequests[accountOf(device)].remove(jsonMemberText(request.object(), "request_id"));
    tell(QStringLiteral("Вход устройства %1 привязан к ключу установки").arg(device));
    return RelayReply::json(Json::object());
}

// Gives a login a token for its installation's earlier device, sealed with a key of the client's
// choosing. All checks come before addToken, so a refused request leaves no token behind.
RelayReply RelayWorld::restoreInstallation(const RelayRequest &request)
{
    const Json *begun = installationRequest(request, "restore");
    if (!begun)
        return refused(404, installationRequestUnknown);
    const Json body = request.object();
    const Json proof = body.value("proof", Json());
    const Json &context = begun->at("context");
    if (!provesContext(proof, jsonMemberText(*begun, "public_key"), context))
        return refused(403, QStringLiteral("Подпись установки не подтверждена"));
    const QByteArray resultKey = base64UrlDecode(jsonMemberText(body, "result_key"));
    const QString keyHash = sha256Hex(resultKey);
    // The hash was part of the signed context, so the key must be the one chosen when the
    // challenge was made. The size is tested as well because the hash alone would accept a key of
    // any length.
    if (resultKey.size() != 32 || keyHash != jsonMemberText(context, "result_key_hash"))
        return refused(422, QStringLiteral("Ключ результата не совпал с запросом"));
    const QString target = jsonMemberText(context, "device");
    const QString login = jsonMemberText(*begun, "login_device");
    // The token belongs to the earlier device, not to the login that asked.
    const QString token = addToken(QStringLiteral("restored"), target);
    const Json restored{{"token", token},
                        {"device", {{"id", target}, {"trusted", jsonMemberTrue(m_devices.device(target), "trusted")}}},
                        {"username", accountOf(target)},
                        {"network_id", network},
                        {"identity_restored", true},
                        {"authority_changed", false}};
    const QString requestId = jsonMemberText(body, "request_id");
    const QString requestHash = proofHash(proof);
    const QByteArray nonce = randomBytes(12);
    // Ties the sealed text to this login, request and proof. Whoever opens it must build the same
    // string, in the same order and with the same separators, or opening fails.
    const QString sealedFor = sha256Hex(login.toUtf8()) + QLatin1Char('|') + requestId + QLatin1Char('|') + requestHash;
    // The nonce goes in front unencrypted, so the receiver can split off the first 12 bytes and
    // open the rest with them.
    const QByteArray sealed = nonce + aesGcmSeal(resultKey, nonce, QByteArray::fromStdString(restored.dump()), sealedFor.toUtf8());
    const Json reply{{"target", target},
                     {"request_hash", requestHash},
                     {"key_hash", keyHash},
                     {"encrypted_result", base64UrlEncode(sealed)}};
    // Unlike a bind, a restore keeps its record with the reply added, so installationResult can
    // hand it out again if this answer is lost. It stays until it is acknowledged, replaced or
    // pushed out.
    m_installationRequests[accountOf(login)][requestId]["reply"] = reply;
    tell(QStringLiteral("Вход %1 вернул прежнюю установку %2").arg(login, target));
    return RelayReply::json(reply);
}

RelayReply RelayWorld::installationResult(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const Json body = request.object();
    // A local copy of the map, because `found` points into it and must not outlive it.
    const QMap<QString, Json> own = m_installationRequests.value(accountOf(device));
    const auto found = own.constFind(jsonMemberText(body, "request_id"));
    // Only a restore stores a reply, and its presence is tested first because at() throws on a
    // missing member. The login is compared with the one named in the body, not with the caller,
    // so the restored device of the same account can fetch the result too.
    if (found == own.constEnd() || !found->contains("reply")
        || jsonMemberText(*found, "login_device") != jsonMemberText(body, "login_device")
        || jsonMemberText(found->at("reply"), "request_hash") != jsonMemberText(body, "request_hash")
        || jsonMemberText(found->at("reply"), "key_hash") != jsonMemberText(body, "key_hash"))
        return refused(404, QStringLiteral("Результат привязки не найден"));
    return RelayReply::json(found->at("reply"));
}

} // namespace brevanta::local_relay
