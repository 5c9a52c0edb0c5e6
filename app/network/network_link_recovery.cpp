/*
 * Turns a plain token sign-in into a session the profile can restore later. bindStoredSession asks
 * the relay for the account, migrates a trusted device's login through rememberTrustedLogin, and
 * otherwise, where a policy file exists, passes the login through recoverInstallation and takes
 * over the token, device and username that come back. Both binding methods compare the sign-in
 * generation after their waits, so a sign-out in between leaves nothing of the old session behind.
 */
#include "app/network/network_link.h"

#include "app/common/private_files.h"
#include "app/network/remembered_http.h"
#include "app/network/remembered_session.h"
#include "app/network/session_recovery.h"
#include "app/trust/linux_security_ingress.h"

#include <QPointer>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

Json optionalJson(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json();
}

} // namespace

SessionRecovery &NetworkLink::sessionRecovery()
{
    if (!m_sessionRecovery) {
        const QString broker = LinuxSecurityIngress::securityDirectoryOf(profileDirectory());
        // The callback asks accountChangeBlocked() at each call, so the recovery sees the state of
        // that moment and not the one at creation.
        m_sessionRecovery = std::make_unique<SessionRecovery>(profileDirectory(), linuxSessionSigner(broker),
                                                              [this] { return !accountChangeBlocked(); });
    }
    return *m_sessionRecovery;
}

QCoro::Task<Json> NetworkLink::recoverInstallation(Json result)
{
    // A link at the policy's place counts as a broker: the recovery refuses it, not this check.
    const QString policy = LinuxSecurityIngress::securityDirectoryOf(profileDirectory()) + QStringLiteral("/policy.json");
    // Without a policy file the login comes back exactly as it was given.
    if (!pathExists(policy))
        co_return result;
    QCoro::Task<Json> adopting = sessionRecovery().adopt(m_base, std::move(result), sessionHttpCall(m_base, m_clock, this));
    co_return co_await std::move(adopting);
}

QCoro::Task<> NetworkLink::rememberTrustedLogin(Json me, Json networkId)
{
    const QPointer<NetworkLink> alive(this);
    const quint64 signIn = m_signInGeneration;
    Json tokenLogin{{"token", optionalJson(m_token)},
                    {"device", std::move(me)},
                    {"network_id", std::move(networkId)},
                    {"username", optionalJson(m_username)}};
    const std::shared_ptr<RememberedSession> held = remembered();
    QCoro::Task<Json> migrating = held->migrate(std::move(tokenLogin), rememberedHttp(m_base, m_clock, this));
    const Json session = co_await std::move(migrating);
    // Signed out meanwhile: the session is the vault's to give at the next sign-in, not this one's.
    if (!alive || m_signInGeneration != signIn)
        co_return;
    // Applied before it is written: if setRemembered refuses the session it throws, and the
    // session file stays untouched. The file is then written from the fields set here.
    setRemembered(session);
    saveRememberedPointer();
}

// The flag belongs to the caller and must outlive this coroutine. It is raised before a migration
// or recovery and lowered after it, so it is still true when one of them throws, which tells the
// caller that the binding itself failed. A return after a sign-out may leave it raised too; the
// caller therefore looks at the generation first.
QCoro::Task<> NetworkLink::bindStoredSession(bool &binding)
{
    const QPointer<NetworkLink> alive(this);
    // A sign-out while the bind waits ends it: nothing of the stored session comes back.
    const quint64 signIn = m_signInGeneration;
    const auto current = [&] { return alive && m_signInGeneration == signIn; };
    if (!m_rememberedSignIn && !accountChangeBlocked()) {
        QCoro::Task<JsonObject> reading = call(QStringLiteral("/api/me"));
        const Json me = co_await std::move(reading);
        if (!current())
            co_return;
        // A missing member reads as null, which is not equal to true, so only an explicit JSON
        // true counts as trusted.
        if (me.value("trusted", Json()) == true) {
            binding = true;
            QCoro::Task<> remembering = rememberTrustedLogin(me, me.value("network_id", Json()));
            co_await std::move(remembering);
            if (!current())
                co_return;
            binding = false;
        }
    }
    const QString policy = LinuxSecurityIngress::securityDirectoryOf(profileDirectory()) + QStringLiteral("/policy.json");
    // A migration above has set m_rememberedSignIn, so recovery is left for the logins that were
    // not migrated, such as one of a device the relay does not trust.
    if (m_rememberedSignIn || !pathExists(policy))
        co_return;
    QCoro::Task<JsonObject> reading = call(QStringLiteral("/api/me"));
    const Json me = co_await std::move(reading);
    if (!current())
        co_return;
    binding = true;
    Json tokenLogin{{"token", optionalJson(m_token)},
                    {"device", me},
                    {"username", optionalJson(m_username)},
                    {"network_id", me.value("network_id", Json())}};
    QCoro::Task<Json> recovering = recoverInstallation(std::move(tokenLogin));
    const Json bound = co_await std::move(recovering);
    if (!current())
        co_return;
    const auto text = [](const Json &object, std::string_view key) {
        const auto field = jsonField<QString>(object, key);
        return field.present() ? std::optional(field.value) : std::nullopt;
    };
    // A member the reply does not give as text resets its field to nullopt; the old value is not
    // kept beside the new ones.
    m_token = text(bound, "token");
    m_deviceId = text(bound.value("device", Json::object()), "id");
    m_username = text(bound, "username");
    binding = false;
}

} // namespace brevanta
