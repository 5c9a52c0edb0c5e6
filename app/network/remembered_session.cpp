/*
 * Obtains, renews and restores a remembered login through a relay exchange that can be picked up
 * after a crash. The vault state holds the adopted "session" and a "pending" record whose phase
 * moves from begin through prepared and sent to adopted, after which the record is erased. Each
 * phase is saved before the relay call that depends on it, so resumeLocked can tell from the
 * record alone what to do next. Login, migrate, restore and cancelBegin each work inside the
 * vault's exclusive section; the private steps expect to be called from there.
 */
#include "app/network/remembered_session.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/common/lifetime.h"
#include "app/network/auth_clock.h"
#include "app/network/identity_result.h"
#include "app/relay/profile_owner.h"
#include "app/trust/device_vault.h"

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

const QString bindingMismatch = QStringLiteral("Не совпала защищённая привязка входа");
const QString defaultDeviceName = QStringLiteral("Моё устройство");
const QString defaultDeviceKind = QStringLiteral("phone");

// Statuses by which the relay refuses a begin for good: nothing of it is kept.
bool refusedForGood(int status)
{
    // Other statuses, such as 500, leave open whether the relay took the request, so the begin
    // record is kept for another try.
    return status == 401 || status == 403 || status == 404 || status == 422 || status == 429;
}

std::optional<QString> bearerOf(const Json &pending)
{
    // Only the bind purpose stores a bearer. Login and refresh yield none here, and their requests
    // go out without an Authorization header.
    return jsonMemberAs<QString>(pending, "bearer");
}

QString beginPath(const QString &purpose)
{
    return QStringLiteral("/api/auth/remembered/%1/begin").arg(purpose);
}

// {request_id, auth_secret, proof_hash}: what asks for and acknowledges a result.
JsonObject resultQuery(const Json &pending)
{
    // Absent fields become null, but a record without a request makes at() throw.
    const Json &request = pending.at("request");
    return JsonObject{{"request_id", request.value("request_id", Json())},
                      {"auth_secret", request.value("auth_secret", Json())},
                      {"proof_hash", pending.value("proof_hash", Json())}};
}

// {request_id, auth_secret, proof, result_key}: what finish and recover send.
JsonObject finishBody(const Json &pending)
{
    const Json &request = pending.at("request");
    // Only here does the raw result key leave the device. The begin request carries just its hash,
    // and the relay can compare the two.
    return JsonObject{{"request_id", request.value("request_id", Json())},
                      {"auth_secret", request.value("auth_secret", Json())},
                      {"proof", pending.value("proof", Json())},
                      {"result_key", pending.value("result_key", Json())}};
}

QString proofHash(const Json &proof)
{
    // Body and signature are joined by a dot before hashing: "abc" and "xy" are hashed as
    // "abc.xy".
    return sha256Hex((jsonMemberText(proof, "body") + QLatin1Char('.') + jsonMemberText(proof, "signature")).toUtf8());
}

JsonObject objectOf(const Json &object)
{
    return object.get_ref<const JsonObject &>();
}

// Built in place: ordered_json's object does not convert into an optional.
std::optional<JsonObject> someReply(JsonObject reply)
{
    std::optional<JsonObject> some;
    some.emplace(std::move(reply));
    return some;
}

bool isObject(const Json &state, std::string_view key)
{
    // A null or any other value that is not an object counts as absent, so callers can index into
    // the member once this returns true.
    const Json *member = jsonMember(state, key);
    return member && member->is_object();
}

} // namespace

RememberedSession::RememberedSession(const DeviceVault &vault, QString accountBase, QString profileDirectory,
                                     std::function<bool()> allowed, Clock &clock)
    : m_vault(vault)
    , m_accountBase(std::move(accountBase))
    , m_profileDirectory(std::move(profileDirectory))
    , m_allowed(std::move(allowed))
    , m_clock(clock)
{
}

void RememberedSession::guard() const
{
    // Asked again after relay calls, because another operation may have begun during the wait. A
    // refresh skips it and may run at any moment.
    if (!m_allowed())
        throw StateRefusal(QStringLiteral("Дождитесь завершения текущей операции"));
}

QCoro::Task<> RememberedSession::save(const Json &state) const
{
    QCoro::Task<> saving = m_vault.save(state);
    co_await std::move(saving);
}

QCoro::Task<Json> RememberedSession::login(QString username, QString password, QString deviceName, QString deviceKind,
                                           RememberedHttp http)
{
    Credentials credentials{std::move(username), std::move(password), std::move(deviceName), std::move(deviceKind)};
    QCoro::Task<Json> running = m_vault.exclusive([this, credentials, http]() -> QCoro::Task<Json> {
        guard();
        QCoro::Task<Json> reading = m_vault.state();
        Json state = co_await std::move(reading);
        // A login whose challenge was never signed cannot have been committed: a new one replaces it.
        if (isObject(state, "pending") && state["pending"].value("phase", Json()) == "begin") {
            // The erase is saved at once, so the abandoned record is gone even if the new start
            // fails before writing its own.
            state.erase("pending");
            co_await save(state);
        }
        if (isObject(state, "pending")) {
            // A record past the begin phase may already be committed at the relay. It is finished
            // first, and the result is that earlier attempt's session; the credentials given now
            // are not used.
            QCoro::Task<Json> resuming = resumeLocked(std::move(state), http);
            co_return co_await std::move(resuming);
        }
        QCoro::Task<Json> starting = start(std::move(state), QStringLiteral("login"), http, Json(), credentials);
        co_return co_await std::move(starting);
    });
    co_return co_await std::move(running);
}

QCoro::Task<Json> RememberedSession::migrate(Json tokenLogin, RememberedHttp http)
{
    QCoro::Task<Json> running = m_vault.exclusive([this, tokenLogin, http]() -> QCoro::Task<Json> {
        guard();
        QCoro::Task<Json> reading = m_vault.state();
        Json state = co_await std::move(reading);
        if (isObject(state, "pending")) {
            QCoro::Task<Json> resuming = resumeLocked(std::move(state), http);
            co_return co_await std::move(resuming);
        }
        // An existing session wins and the token login is ignored, which makes a repeated migrate
        // harmless to the stored login.
        if (isObject(state, "session"))
            co_return Json(state["session"]);
        QCoro::Task<Json> starting = start(std::move(state), QStringLiteral("bind"), http, tokenLogin, std::nullopt);
        co_return co_await std::move(starting);
    });
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<Json>> RememberedSession::restore(RememberedHttp http)
{
    QCoro::Task<std::optional<Json>> running = m_vault.exclusive([this, http]() -> QCoro::Task<std::optional<Json>> {
        QCoro::Task<Json> reading = m_vault.state();
        Json state = co_await std::move(reading);
        if (isObject(state, "pending")) {
            // An unfinished refresh continues without asking. An unfinished login or bind needs
            // the same permission as a new one.
            if (state["pending"].value("purpose", Json()) != "refresh")
                guard();
            QCoro::Task<Json> resuming = resumeLocked(std::move(state), http);
            Json resumed = co_await std::move(resuming);
            co_return std::make_optional<Json>(std::move(resumed));
        }
        // No session and nothing pending is the ordinary signed-out case and not an error.
        if (!isObject(state, "session"))
            co_return std::nullopt;
        // Copied out because the state is moved into start below, which still needs the old login.
        const Json session = state["session"];
        const auto expires = jsonField<double>(session, "access_expires");
        if (!shouldRefreshAuthAccess(expires.present() ? std::optional(expires.value) : std::nullopt, m_clock.wallMs()))
            co_return std::make_optional<Json>(session);
        QCoro::Task<Json> starting = start(std::move(state), QStringLiteral("refresh"), http, session, std::nullopt);
        Json renewed = co_await std::move(starting);
        co_return std::make_optional<Json>(std::move(renewed));
    });
    co_return co_await std::move(running);
}

QCoro::Task<> RememberedSession::cancelBegin()
{
    QCoro::Task<> running = m_vault.exclusive([this]() -> QCoro::Task<> {
        QCoro::Task<Json> reading = m_vault.state();
        Json state = co_await std::move(reading);
        // Past the begin phase a proof has been signed and perhaps sent, so dropping the record
        // could lose a login the relay has already committed. With no record at all, the erase
        // changes nothing.
        if (isObject(state, "pending") && state["pending"].value("phase", Json()) != "begin")
            throw StateRefusal(QStringLiteral("Обновление уже отправлено; сначала проверьте его результат"));
        state.erase("pending");
        co_await save(state);
    });
    co_await std::move(running);
}

QCoro::Task<Json> RememberedSession::start(Json state, QString purpose, RememberedHttp http, Json oldLogin,
                                           std::optional<Credentials> credentials)
{
    const QString resultKey = deviceRandom(32);
    QCoro::Task<QString> keying = m_vault.publicKey();
    const QString publicKey = co_await std::move(keying);
    // A refresh proves itself with the old refresh token as auth_secret; login and bind make a new
    // random one. The result key stays in the pending record and only its hash goes into the
    // request.
    Json request{{"request_id", QStringLiteral("remember-") + deviceRandom(24)},
                 {"result_key_hash", resourceHash(base64UrlDecode(resultKey))},
                 {"public_key", publicKey},
                 {"auth_secret", purpose == QLatin1String("refresh") ? oldLogin.value("refresh_token", Json())
                                                                     : Json(deviceRandom(48))},
                 {"device_name", credentials ? credentials->deviceName : defaultDeviceName},
                 {"device_kind", credentials ? credentials->deviceKind : defaultDeviceKind}};
    if (!oldLogin.is_null()) {
        const Json *device = jsonMember(oldLogin, "device");
        const Json *id = device ? jsonMember(*device, "id") : nullptr;
        // The id is set to null when the old login names no device, and checkChallenge then skips
        // the comparison.
        request["device_id"] = id ? *id : Json();
    }
    Json pending{{"request", request}, {"result_key", resultKey}, {"purpose", purpose}, {"phase", "begin"}};
    if (purpose == QLatin1String("bind"))
        pending["bearer"] = oldLogin.value("token", Json());
    // Saved before the request is sent. If the reply is lost, resumeLocked can send the same
    // request_id again and no second request is created.
    state["pending"] = pending;
    co_await save(state);

    Json body = request;
    // The credentials go only into the body on the wire, never into the saved request. That is why
    // an interrupted login cannot repeat its begin and needs the password again.
    if (credentials) {
        body["username"] = credentials->username;
        body["password"] = credentials->password;
    }
    JsonObject begun;
    std::optional<RememberedError> refusal;
    try {
        QCoro::Task<JsonObject> beginning = http(beginPath(purpose), objectOf(body), bearerOf(pending));
        begun = co_await std::move(beginning);
    } catch (const RememberedError &failure) {
        if (!refusedForGood(failure.status()))
            throw;
        // Copied out of the handler because C++ does not allow co_await inside a catch block, and
        // the erased record still has to be saved.
        refusal = failure;
    }
    if (refusal) {
        state.erase("pending");
        co_await save(state);
        throw *refusal;
    }
    QCoro::Task<Json> finishing = signAndFinish(std::move(state), Json(std::move(begun)), std::move(http));
    co_return co_await std::move(finishing);
}

void RememberedSession::checkChallenge(const Json &pending, const Json &challenge) const
{
    const Json &request = pending.at("request");
    // The address is compared as exact text, so a difference of one trailing slash is enough to
    // refuse. Address and key come first because they have messages of their own; the other
    // mismatches share one.
    if (challenge.value("audience", Json()) != Json(m_accountBase))
        throw ValidationFailure(
            QStringLiteral("Не совпал адрес защищённого входа. Проверьте адрес сервера в настройках подключения."));
    if (challenge.value("public_key", Json()) != request.value("public_key", Json()))
        throw ValidationFailure(
            QStringLiteral("Сервер вернул другой ключ устройства. Требуется проверка защищённой привязки."));
    const auto version = jsonField<std::int64_t>(challenge, "version");
    const auto issued = jsonField<std::int64_t>(challenge, "issued");
    const auto expires = jsonField<std::int64_t>(challenge, "expires");
    // The challenge must repeat the purpose, request id and key hash of the saved request. Without
    // this the device could sign a challenge made for another request.
    const bool matches = challenge.value("kind", Json()) == "remembered-session" && version.present()
                         && version.value == 1 && challenge.value("purpose", Json()) == pending.value("purpose", Json())
                         && challenge.value("request_id", Json()) == request.value("request_id", Json())
                         && challenge.value("result_key_hash", Json()) == request.value("result_key_hash", Json())
                         && jsonField<QString>(challenge, "device").present()
                         && jsonField<QString>(challenge, "network").present() && issued.present() && expires.present()
                         && lastsAtMost(issued.value, expires.value, 60);
    if (!matches)
        throw ValidationFailure(bindingMismatch);
    // A known device must keep its id. For a login the request has no device_id and the relay's
    // choice is accepted.
    const Json *deviceId = jsonMember(request, "device_id");
    if (deviceId && !deviceId->is_null() && challenge.value("device", Json()) != *deviceId)
        throw ValidationFailure(bindingMismatch);
}

void RememberedSession::checkOwnerScope(const Json &challenge) const
{
    // The network named by the challenge decides whether this profile may take the account, so the
    // check runs before anything is signed.
    if (!ownerScopeAllows(m_profileDirectory, m_accountBase, jsonMemberText(challenge, "network")))
        throw StateRefusal(QStringLiteral("Для другого аккаунта нужен отдельный локальный профиль"));
}

QCoro::Task<Json> RememberedSession::signAndFinish(Json state, Json begun, RememberedHttp http)
{
    Json pending = state["pending"];
    const Json *context = jsonMember(begun, "context");
    if (!context || !context->is_object())
        throw ValidationFailure(bindingMismatch);
    const Json challenge = *context;
    checkChallenge(pending, challenge);
    // checkChallenge compares the times only with each other; this compares them with the local
    // clock.
    validateAuthChallengeTime(challenge, m_clock.wallMs());
    if (pending.value("purpose", Json()) != "refresh")
        guard();
    checkOwnerScope(challenge);
    // The relay bound its challenge to this key: from now on the key is never given up.
    m_vault.keyAccepted();
    QCoro::Task<Json> signing = m_vault.sign(challenge);
    const Json proof = co_await std::move(signing);
    pending["proof"] = proof;
    // Device and network are kept from the signed challenge, so that openSession can later require
    // the same two in the decrypted session.
    pending["target"] = challenge.at("device");
    pending["network"] = challenge.at("network");
    pending["proof_hash"] = proofHash(proof);
    // Saved as prepared before resumeLocked sends the proof. After a crash here the next resume
    // sends this same proof and does not sign another.
    pending["phase"] = "prepared";
    state["pending"] = pending;
    co_await save(state);
    QCoro::Task<Json> resuming = resumeLocked(std::move(state), std::move(http));
    co_return co_await std::move(resuming);
}

QCoro::Task<Json> RememberedSession::resumeLocked(Json state, RememberedHttp http)
{
    // A working copy; the stored record changes only when it is put back into the state. Callers
    // make sure that a pending object exists.
    Json pending = state["pending"];
    const QString purpose = jsonMemberText(pending, "purpose");
    if (purpose != QLatin1String("refresh"))
        guard();
    if (pending.value("phase", Json()) == "begin") {
        if (purpose == QLatin1String("login"))
            throw StateRefusal(QStringLiteral("Начальный вход не подтверждён. Повторите вход с паролем"));
        // Repeats the begin with the saved request, which is complete for bind and refresh because
        // neither sends credentials.
        QCoro::Task<JsonObject> beginning
            = http(beginPath(purpose), objectOf(pending.at("request")), bearerOf(pending));
        const Json begun = co_await std::move(beginning);
        // The end is in seconds and the clock in milliseconds: at 1700000000500 ms the time is
        // 1700000000.5, so an end of 1700000000 is over and 1700000001 is still open.
        const auto expires = jsonField<double>(jsonMember(begun, "context") ? begun["context"] : Json(), "expires");
        // A challenge that names no end cannot be shown to be still open: the record goes.
        if (expires.present() && expires.value > double(m_clock.wallMs()) / 1000) {
            QCoro::Task<Json> finishing = signAndFinish(std::move(state), begun, std::move(http));
            co_return co_await std::move(finishing);
        }
        // The old record must be gone from the saved state before a new start or a failure, or the
        // next resume would repeat the expired request.
        state.erase("pending");
        co_await save(state);
        QCoro::Task<Json> over = startOverOrFail(std::move(state), purpose, std::move(http),
                                                 QStringLiteral("Начальная привязка истекла. Повторите подключение"));
        co_return co_await std::move(over);
    }

    Json session;
    if (isObject(pending, "session")) {
        // Adopted before a crash: the stored session holds, whatever the relay says now.
        QCoro::Task<std::optional<JsonObject>> asking = resultReply(state, http);
        co_await std::move(asking);
        session = pending["session"];
    } else {
        QCoro::Task<std::optional<JsonObject>> asking = resultReply(state, http);
        const std::optional<JsonObject> reply = co_await std::move(asking);
        // resultReply has already erased and saved the record in this state, so a refresh can
        // start over from it directly.
        if (!reply) {
            QCoro::Task<Json> over = startOverOrFail(std::move(state), purpose, std::move(http),
                                                     QStringLiteral("Прерванный вход восстановлен. Войдите ещё раз"));
            co_return co_await std::move(over);
        }
        session = openSession(pending, *reply);
        // The copy still carries the phase from before resultReply ran. It replaces the stored
        // record only once session and phase are both set.
        pending["session"] = session;
        pending["phase"] = "adopted";
        state["pending"] = pending;
        // The session and the adopted mark go into the same save, so the next resume finds the
        // session inside the record and does not decrypt the reply again.
        state["session"] = session;
        co_await save(state);
    }
    // Sent only after the session is saved, so the relay is not told of a result that was never
    // stored. If this call fails, the record stays and the next resume acknowledges again.
    QCoro::Task<JsonObject> acknowledging = http(QStringLiteral("/api/auth/remembered/ack"), resultQuery(pending), std::nullopt);
    co_await std::move(acknowledging);
    state.erase("pending");
    co_await save(state);
    co_return session;
}

// Takes the state by reference because it advances the phase or erases the record itself. The
// caller's state must live until this task is done, and callers await it at once.
QCoro::Task<std::optional<JsonObject>> RememberedSession::resultReply(Json &state, RememberedHttp http)
{
    Json &pending = state["pending"];
    if (pending.value("phase", Json()) == "prepared") {
        // Marked sent before the call: if the reply is lost, the next resume asks for the result
        // and does not send finish a second time.
        pending["phase"] = "sent";
        co_await save(state);
        QCoro::Task<JsonObject> finishing
            = http(QStringLiteral("/api/auth/remembered/finish"), finishBody(pending), bearerOf(pending));
        JsonObject finished = co_await std::move(finishing);
        co_return someReply(std::move(finished));
    }
    try {
        QCoro::Task<JsonObject> asking = http(QStringLiteral("/api/auth/remembered/result"), resultQuery(pending), std::nullopt);
        JsonObject answered = co_await std::move(asking);
        co_return someReply(std::move(answered));
    } catch (const RememberedError &failure) {
        // Only 404, no result under this request, leads on to recover. Other refusals are passed
        // up with the record left in place.
        if (failure.status() != 404)
            throw;
    }
    // Repeats the proof and the result key, so the relay can either complete the login or state
    // that it was not committed. It stands outside the handler because co_await is not allowed
    // there.
    QCoro::Task<JsonObject> recovering
        = http(QStringLiteral("/api/auth/remembered/recover"), finishBody(pending), bearerOf(pending));
    const JsonObject recovered = co_await std::move(recovering);
    const Json reply(recovered);
    // Any other phase is treated as a result. When no session is stored yet, openSession checks it
    // before it is adopted.
    if (reply.value("phase", Json()) != "not_committed")
        co_return someReply(recovered);
    const Json &request = pending.at("request");
    // The cancellation must name this request, device and proof, and it is refused outright when
    // the record already holds a session. Otherwise a stray reply could discard a login that took
    // effect.
    const bool matches = !jsonMember(pending, "session") && reply.value("request_id", Json()) == request.value("request_id", Json())
                         && reply.value("device_id", Json()) == pending.value("target", Json())
                         && reply.value("proof_hash", Json()) == pending.value("proof_hash", Json());
    if (!matches)
        throw ValidationFailure(QStringLiteral("Отмена входа не подтверждена"));
    // The references pending and request point into this record and must not be used after the
    // erase.
    state.erase("pending");
    co_await save(state);
    co_return std::nullopt;
}

QCoro::Task<Json> RememberedSession::startOverOrFail(Json state, QString purpose, RememberedHttp http, QString failure)
{
    // Only a refresh can start again by itself, since the stored session still holds its refresh
    // token. Login and bind need the user to act, so they fail with the given text.
    if (purpose != QLatin1String("refresh") || !isObject(state, "session"))
        throw StateRefusal(failure);
    const Json session = state["session"];
    QCoro::Task<Json> starting = start(std::move(state), purpose, std::move(http), session, std::nullopt);
    co_return co_await std::move(starting);
}

Json RememberedSession::openSession(const Json &pending, const JsonObject &replyObject) const
{
    const Json reply(replyObject);
    const auto sealed = jsonField<QString>(reply, "encrypted_result");
    // Device and proof are compared before decryption, so a reply that belongs to another request
    // is refused without using the key.
    if (reply.value("device_id", Json()) != pending.value("target", Json())
        || reply.value("proof_hash", Json()) != pending.value("proof_hash", Json()) || !sealed.present())
        throw ValidationFailure(QStringLiteral("Результат входа не подтверждён"));
    // The context joins request id and proof hash with a bar, as in "remember-x|ab12". It has to
    // be built in exactly this form for the result to open.
    const QString context = jsonMemberText(pending.at("request"), "request_id") + QLatin1Char('|') + jsonMemberText(pending, "proof_hash");
    const Json session(decryptIdentityResult(sealed.value, jsonMemberText(pending, "result_key"), context));
    const Json *device = jsonMember(session, "device");
    // The decrypted session must name the device and network that were signed for. Both flags must
    // be literal booleans: a missing authority_changed reads as null, which is not false, and the
    // session is refused.
    const bool same = device && device->is_object() && device->value("id", Json()) == pending.value("target", Json())
                      && session.value("network_id", Json()) == pending.value("network", Json())
                      && session.value("remembered", Json()) == true && session.value("authority_changed", Json()) == false
                      && jsonField<QString>(session, "refresh_token").present()
                      && jsonField<QString>(session, "token").present();
    if (!same)
        throw ValidationFailure(QStringLiteral("Изменилась идентичность устройства"));
    return session;
}

} // namespace brevanta
