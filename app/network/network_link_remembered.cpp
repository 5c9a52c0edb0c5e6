/*
 * Carries a sign-in from one run to the next: it restores the remembered session, renews it,
 * applies it to the link's fields and writes them to the session file. Concurrent callers of
 * renewRemembered share one Renewal, and a 401 or 403 during it signs the link out. setRemembered
 * checks a session against the profile's owner and the current device before it changes a field.
 * replaceBase moves the link to another relay only while no sign-in or signed pending record ties
 * it to the old one.
 */
#include "app/network/network_link.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/network/remembered_session.h"
#include "app/relay/profile_owner.h"
#include "app/trust/device_vault.h"
#include "app/trust/pairing_runtime.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

struct NetworkLink::Renewal
{
    // Completed after failure has been set, so a waiter can read failure as soon as it wakes.
    Completion done;
    std::exception_ptr failure;
};

std::shared_ptr<RememberedSession> NetworkLink::remembered()
{
    if (!m_remembered) {
        // This call must come first: it sets m_vaultBase, which is passed below, and refuses when
        // the existing vault belongs to another base.
        DeviceVault &vault = deviceVault();
        const QPointer<NetworkLink> link(this);
        m_remembered = std::make_shared<RememberedSession>(
            vault, m_vaultBase, profileDirectory(), [link] { return link && !link->executionChangeBlocked(); }, m_clock);
    }
    // Callers hold their copy across an await, so the session object lives on even if replaceBase
    // retires it or the link is destroyed meanwhile.
    return m_remembered;
}

QCoro::Task<> NetworkLink::replaceBase(QUrl address)
{
    // Addresses are compared as text below, so a path of /relay becomes /relay/ first and both
    // spellings give the same address.
    if (!address.path().endsWith(QLatin1Char('/')))
        address.setPath(address.path() + QLatin1Char('/'));
    const QString separateProfile = QStringLiteral("Для другого сервера нужен отдельный профиль");
    // A session's token is for the relay that issued it.
    if (address.toString() != m_base.toString() && m_signedIn)
        throw StateRefusal(separateProfile);
    if (address.toString() != m_base.toString() && m_deviceVault) {
        const QPointer<NetworkLink> alive(this);
        // A copy: it shares the vault's state, and outlives the link should the link go first.
        const DeviceVault vault = *m_deviceVault;
        QCoro::Task<bool> asking = vault.exclusive([vault]() -> QCoro::Task<bool> {
            QCoro::Task<Json> reading = vault.state();
            const Json state = co_await std::move(reading);
            const Json *pending = jsonMember(state, "pending");
            // A record still at "begin" was never signed; a later one is the old base's to finish.
            co_return !pending || (pending->is_object() && pending->value("phase", Json()) == "begin");
        });
        const bool unbound = co_await std::move(asking);
        if (!alive || m_disposed)
            co_return;
        // A sign-in may have come in while the vault was being read, so m_signedIn is tested again
        // after the wait.
        if (!unbound || m_signedIn)
            throw StateRefusal(separateProfile);
        // The old session and vault are set aside, not destroyed: the session was built over that
        // vault, and an operation begun earlier may still use them. With both members empty,
        // remembered() and deviceVault() build new ones for the new base.
        if (m_remembered)
            m_formerRemembered.push_back(std::move(m_remembered));
        if (m_deviceVault)
            m_formerVaults.push_back(std::move(m_deviceVault));
    }
    m_base = std::move(address);
    notifyListeners();
}

// A caller that finds a renewal under way waits for it and gets the same outcome, an exception
// included, instead of starting a second restore.
QCoro::Task<> NetworkLink::renewRemembered()
{
    if (!m_rememberedSignIn || m_disposed)
        co_return;
    // The copy keeps the Renewal alive after its owner has cleared m_renewal, so failure can still
    // be read after the wait.
    if (const std::shared_ptr<Renewal> running = m_renewal) {
        co_await running->done;
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return;
    }
    const auto renewal = std::make_shared<Renewal>();
    // Stored before the first suspension, so that a caller arriving while the restore waits finds
    // it.
    m_renewal = renewal;
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> running = runRenewal();
        co_await std::move(running);
    } catch (...) {
        renewal->failure = std::current_exception();
    }
    // Cleared before the waiters are woken: one that renews again at once must start a new renewal
    // and not join the finished one. The comparison leaves a different renewal in place.
    if (alive && m_renewal == renewal)
        m_renewal.reset();
    renewal->done.complete();
    if (renewal->failure)
        std::rethrow_exception(renewal->failure);
}

QCoro::Task<> NetworkLink::restoreRemembered()
{
    const QPointer<NetworkLink> alive(this);
    const std::shared_ptr<RememberedSession> session = remembered();
    QCoro::Task<std::optional<Json>> restoring = session->restore(rememberedHttp(m_base, m_clock, this));
    const std::optional<Json> restored = co_await std::move(restoring);
    // With nothing to restore, the link keeps its fields as they are, including a token already
    // read from the session file.
    if (!alive || !restored)
        co_return;
    setRemembered(*restored);
    saveRememberedPointer();
}

QCoro::Task<> NetworkLink::runRenewal()
{
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> restoring = restoreRemembered();
        co_await std::move(restoring);
    } catch (const std::exception &failure) {
        // Shown here, in the one running renewal, so waiters that receive the same exception do
        // not repeat the sign-out.
        if (alive)
            showRememberedDenial(failure);
        throw;
    }
}

// Returns true only if it has signed the link out. Another failure, such as a status of 500,
// changes nothing and is left for the caller to report, so a passing outage does not end the
// sign-in.
bool NetworkLink::showRememberedDenial(const std::exception &failure)
{
    const auto *refusal = dynamic_cast<const RememberedError *>(&failure);
    if (!refusal || (refusal->status() != 401 && refusal->status() != 403))
        return false;
    m_signedIn = false;
    // Requests still waiting from before the denial compare this number and drop their replies.
    ++m_signInGeneration;
    m_trusted = false;
    m_accessRefused = true;
    if (m_pairing)
        m_pairing->pause();
    closeTransport();
    m_connectionStatus = QStringLiteral("Войдите снова на этом устройстве");
    m_detail = refusal->detail();
    notifyListeners();
    return true;
}

void NetworkLink::setRemembered(const Json &session)
{
    const QString network = jsonField<QString>(session, "network_id").value;
    if (!ownerScopeAllows(profileDirectory(), m_base.toString(), network))
        throw StateRefusal(QStringLiteral("Для другого аккаунта нужен отдельный локальный профиль"));
    const Json device = session.value("device", Json::object());
    const auto id = jsonField<QString>(device, "id");
    // While signed in, a renewal must name the same device: with m_deviceId "a", a session for "b"
    // or one without an id is refused. A signed-out link takes whichever device the session names.
    if (m_signedIn && m_deviceId && (!id.present() || id.value != *m_deviceId))
        throw StateRefusal(QStringLiteral("Обновление входа изменило устройство"));
    const auto text = [](const Json &object, std::string_view key) {
        const auto field = jsonField<QString>(object, key);
        return field.present() ? std::optional(field.value) : std::nullopt;
    };
    // A renewal goes on the sign-in it renews.
    if (!m_signedIn)
        ++m_signInGeneration;
    m_token = text(session, "token");
    m_deviceId = text(device, "id");
    m_username = text(session, "username");
    m_networkId = text(session, "network_id");
    m_trusted = jsonField<bool>(device, "trusted").value;
    m_signedIn = true;
    m_rememberedSignIn = true;
    const auto expires = jsonField<double>(session, "access_expires");
    m_accessExpires = expires.present() ? std::optional(expires.value) : std::nullopt;
    m_accessRefused = false;
}

void NetworkLink::saveRememberedPointer()
{
    writeSession(true);
}

// Stores the fields as they stand, with null for an unset one. The remembered mark makes restore()
// renew the session first instead of going straight on with the stored token.
void NetworkLink::writeSession(bool remembered)
{
    Json stored{{"base", m_base.toString()},
                {"token", m_token ? Json(*m_token) : Json()},
                {"device_id", m_deviceId ? Json(*m_deviceId) : Json()},
                {"username", m_username ? Json(*m_username) : Json()}};
    if (remembered)
        stored["remembered"] = true;
    try {
        if (!QDir().mkpath(profileDirectory()))
            throw Failure(QStringLiteral("Не удалось создать папку профиля"));
        const QString target = profileFile("network-session.json");
        // The profile is this process's: a sibling left by an interrupted write must not block
        // every later sign-in.
        if (pathExists(target + QStringLiteral(".tmp")) && !QFile::remove(target + QStringLiteral(".tmp")))
            throw Failure(QStringLiteral("Не удалось защитить файл сеанса"));
        // Private from its first byte: the token never sits in a file others may read.
        writePrivateFile(target, QByteArray::fromStdString(plainJson(stored)), QStringLiteral(".tmp"));
    } catch (const FileFailure &) {
        throw Failure(QStringLiteral("Не удалось защитить файл сеанса"));
    }
}

} // namespace brevanta
