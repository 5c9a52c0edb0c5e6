/*
 * Signs an account in and out on a NetworkLink, keeping its identity fields, its session files and
 * its bridge in step. A login reply goes through adoptIdentity, which checks it, binds it when it
 * is not yet remembered, copies it into the members and, on a trusted host, switches the relay on.
 * Sign-out first runs the checks that may refuse it, then ends the login on the server, and only
 * after that takes down the local side. Either path can outlive the link, so a QPointer is tested
 * after a wait before members are touched again.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/network/remembered_session.h"
#include "app/network/session_recovery.h"
#include "app/relay/profile_owner.h"
#include "app/trust/device_vault.h"
#include "app/trust/pairing_runtime.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

constexpr qint64 turnJournalLimit = 1 << 20;

// A reply without a device reads as an empty object here, so this getter does not refuse it;
// checkLoginShape does that before anything is adopted.
QString loginDeviceId(const Json &result)
{
    const Json device = result.value("device", Json::object());
    return jsonField<QString>(device, "id").value;
}

// Only the presence of "trusted" is required, not its value: an untrusted device may sign in, and
// enableAfterSignIn then leaves the relay off. A token of 19 characters is refused, one of 20
// passes.
void checkLoginShape(const Json &result)
{
    const auto token = jsonField<QString>(result, "token");
    const Json *device = jsonMember(result, "device");
    const bool wellFormed = token.present() && token.value.size() >= 20 && device && device->is_object()
                            && jsonField<QString>(*device, "id").present()
                            && jsonField<bool>(*device, "trusted").present();
    if (!wellFormed)
        throw ValidationFailure(QStringLiteral("Некорректная сессия входа"));
}

// An agent turn of unknown outcome is recorded; an unreadable journal counts as one.
bool turnUnsettled(const QString &journal)
{
    if (!pathExists(journal))
        return false;
    try {
        const Json recorded = parseJson(readRegularFile(journal, turnJournalLimit), turnJournalLimit);
        // Only an explicit false counts as settled. A journal without "pending" yields null, null
        // differs from false, and sign-out is held back just as for a recorded turn.
        return recorded.value("pending", Json()) != false;
    } catch (const std::exception &) {
        return true;
    }
}

void removeIfPresent(const QString &path)
{
    // A file that is already gone counts as removed, so clearing a login twice does not fail here.
    if (pathExists(path) && !QFile::remove(path))
        throw Failure(QStringLiteral("Не удалось удалить файл %1").arg(QFileInfo(path).fileName()));
}

} // namespace

QCoro::Task<> NetworkLink::registerAccount(QString username, QString password)
{
    QCoro::Task<JsonObject> registering
        = call(QStringLiteral("/api/register"), JsonObject{{"username", username}, {"password", password}});
    co_await std::move(registering);
}

QCoro::Task<> NetworkLink::login(QString username, QString password, QString deviceName)
{
    if (accountChangeBlocked())
        throw StateRefusal(QStringLiteral("Дождитесь завершения текущей операции"));
    m_detail.reset();
    const QString kind = m_controlOnly ? QStringLiteral("phone") : QStringLiteral("host");
    const QPointer<NetworkLink> alive(this);
    // The shared pointer keeps the remembered session alive across the wait, even if the link
    // drops its own reference or is destroyed meanwhile.
    const std::shared_ptr<RememberedSession> held = remembered();
    QCoro::Task<Json> signing = held->login(username, password, deviceName, kind, rememberedHttp(m_base, m_clock, this));
    Json session = co_await std::move(signing);
    if (!alive)
        co_return;
    QCoro::Task<> adopting = adoptIdentity(std::move(session));
    co_await std::move(adopting);
}

QCoro::Task<> NetworkLink::adoptIdentity(Json result)
{
    // Checked again although login has done so, because an operation may have started while the
    // server was answering.
    if (accountChangeBlocked())
        throw StateRefusal(QStringLiteral("Сначала завершите задачу"));
    // The same token on the same device is a repeat and ends here without touching any state. A
    // different session replaces a live one only if session recovery recognises it as a
    // continuation; otherwise the user has to sign out first.
    if (m_signedIn) {
        if (m_token && jsonField<QString>(result, "token").value == *m_token && m_deviceId
            && loginDeviceId(result) == *m_deviceId)
            co_return;
        if (!sessionRecovery().canResume(result))
            throw StateRefusal(QStringLiteral("Сначала выйдите из текущего аккаунта"));
    }
    checkLoginShape(result);
    // The local profile belongs to one owner scope, so a reply for another network is refused
    // before anything is bound or stored. A reply that names no network skips this check.
    const auto network = jsonField<QString>(result, "network_id");
    if (network.present() && !ownerScopeAllows(profileDirectory(), m_base.toString(), network.value))
        throw StateRefusal(QStringLiteral("Для другого аккаунта нужен отдельный локальный профиль. Старые чаты и ключи не "
                                          "перенесены."));
    const QPointer<NetworkLink> alive(this);
    // A reply already marked as remembered is adopted as it stands; any other goes through
    // recoverInstallation, whose result supplies the identity from here on.
    Json adopted = result;
    if (result.value("remembered", Json()) != true) {
        QCoro::Task<Json> binding = recoverInstallation(result);
        adopted = co_await std::move(binding);
        if (!alive)
            co_return;
    }
    // Another sign-in may have finished while the binding ran.
    if (m_signedIn && (jsonField<QString>(adopted, "token").value != m_token.value_or(QString())
                     || loginDeviceId(adopted) != m_deviceId.value_or(QString())))
        throw StateRefusal(QStringLiteral("Текущий вход изменился. Предыдущий результат сохранён для проверки"));
    // The members must be filled first: writeSession takes the remembered flag that takeLogin has
    // just set.
    takeLogin(result, adopted);
    writeSession(m_rememberedSignIn);
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    if (!alive)
        co_return;
    enableAfterSignIn();
    notifyListeners();
}

// The step-up token and its expiry come from the reply as given, everything else from the adopted
// session, which may be a different object after binding. Clearing m_accessRefused lets
// recoverConnection run again after an earlier refusal.
void NetworkLink::takeLogin(const Json &given, const Json &adopted)
{
    m_stepUpToken = jsonMemberAs<QString>(given, "step_up");
    m_stepUpExpires = jsonMemberAs<double>(given, "step_up_expires");
    m_accessRefused = false;
    m_username = jsonMemberAs<QString>(adopted, "username");
    m_token = jsonMemberAs<QString>(adopted, "token");
    m_deviceId = loginDeviceId(adopted);
    m_trusted = jsonField<bool>(adopted.value("device", Json::object()), "trusted").value;
    m_signedIn = true;
    ++m_signInGeneration;
    m_rememberedSignIn = adopted.value("remembered", Json()) == true;
    m_accessExpires = jsonMemberAs<double>(adopted, "access_expires");
    // A status of the ended sign-in (signed out, session expired) would outlive it: the bridge is off
    // until its own steps, if any, start it.
    if (!m_connected)
        m_connectionStatus = bridgeOffStatus();
}

// The connection attempt is started but not awaited, so signing in does not wait for the bridge.
// Passing true skips a retry delay left by an earlier failure.
void NetworkLink::enableAfterSignIn()
{
    if (m_controlOnly || !m_trusted)
        return;
    m_relayEnabled = true;
    saveIntent();
    m_host->keepAgentConnected();
    startWatchdog();
    recoverConnection(true);
}

QCoro::Task<> NetworkLink::logout()
{
    // Runs before the mark is set, so a refusal here has nothing to undo.
    refuseLogoutWhileUnsettled();
    // Marked before the first wait: work that would start meanwhile is refused, not run beside the sign-out.
    m_loggingOut = true;
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> checking = refuseLogoutWhileRenewalSent();
        co_await std::move(checking);
    } catch (...) {
        // Refused before any change, like the checks above: only the mark goes again.
        if (alive)
            m_loggingOut = false;
        throw;
    }
    if (!alive)
        co_return;
    // The failure is kept rather than thrown at once, because the mark must be cleared, listeners
    // told and pairing started again whether or not the sign-out succeeded. The caller receives it
    // at the very end.
    std::exception_ptr failure;
    try {
        if (m_pairing)
            m_pairing->pause();
        try {
            // The server is asked first: if the call fails with anything but 401, the steps below
            // are skipped and the local login stays in place.
            QCoro::Task<JsonObject> ending = call(QStringLiteral("/api/logout"), JsonObject());
            co_await std::move(ending);
        } catch (const RelayFailure &refusal) {
            // The token is already invalid: the login is ended all the same.
            if (refusal.status() != 401)
                throw;
        }
        if (alive) {
            QCoro::Task<> disabling = disable();
            co_await std::move(disabling);
        }
        if (alive && m_rememberedSignIn) {
            QCoro::Task<> ending = endRememberedLogin();
            co_await std::move(ending);
        }
        if (alive)
            clearLogin();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    m_loggingOut = false;
    notifyListeners();
    // A failed sign-out leaves the pairing to go on in the same scope.
    startPairing();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> NetworkLink::refuseLogoutWhileRenewalSent()
{
    if (!m_rememberedSignIn)
        co_return;
    QCoro::Task<Json> reading = deviceVault().state();
    const Json state = co_await std::move(reading);
    const Json *pending = jsonMember(state, "pending");
    // A pending renewal still in phase "begin" does not block the sign-out; endRememberedLogin
    // calls cancelBegin before ending the vault's login. Any other phase, or an object without
    // one, refuses.
    if (pending && pending->is_object() && pending->value("phase", Json()) != "begin")
        throw StateRefusal(QStringLiteral("Сначала проверьте результат обновления входа"));
}

void NetworkLink::refuseLogoutWhileUnsettled()
{
    if (accountChangeBlocked())
        throw StateRefusal(QStringLiteral("Дождитесь завершения задачи. Неопределённый результат требует проверки."));
    if (pathExists(profileFile("session-recovery.private.json")))
        throw StateRefusal(QStringLiteral("Восстановление сессии ещё не подтверждено. Сначала проверьте его результат."));
    if (turnUnsettled(profileFile("node-turn.json")))
        throw StateRefusal(QStringLiteral("Предыдущая задача требует проверки; выход отложен."));
}

QCoro::Task<> NetworkLink::endRememberedLogin()
{
    const QPointer<NetworkLink> alive(this);
    const std::shared_ptr<RememberedSession> held = remembered();
    QCoro::Task<> cancelling = held->cancelBegin();
    co_await std::move(cancelling);
    if (!alive)
        co_return;
    QCoro::Task<> ending = deviceVault().endLogin();
    co_await std::move(ending);
}

// Members are reset before the files are removed, so when a removal throws, the link is already
// signed out in memory. The raised generation makes a number kept from the old sign-in compare
// unequal.
void NetworkLink::clearLogin()
{
    m_rememberedSignIn = false;
    m_accessExpires.reset();
    m_token.reset();
    m_deviceId.reset();
    m_networkId.reset();
    m_username.reset();
    m_stepUpToken.reset();
    m_stepUpExpires.reset();
    m_signedIn = false;
    ++m_signInGeneration;
    m_trusted = false;
    m_devices = JsonArray();
    m_networkProfile = JsonObject();
    m_detail.reset();
    for (const char *name : {"network-session.json", "phone-selection.json", "phone-access.json"})
        removeIfPresent(profileFile(name));
    m_connectionStatus = QStringLiteral("Вы вышли из аккаунта ORVENDAL");
    notifyListeners();
}

} // namespace brevanta
