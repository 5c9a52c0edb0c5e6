/*
 * Takes the link from its stored sign-in to a working connection. restore() reads the session
 * file, renews a remembered session, binds a token login and calls refresh(), which reads the
 * account, the device list and the network profile in turn and then starts pairing. enable() and
 * disable() switch the host connection and keep that choice in a file. Sign-outs and new sign-ins
 * raise m_signInGeneration, and a coroutine that finds it changed after a wait drops its reply, so
 * answers meant for one session are not applied to another.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/network/auto_host_runtime.h"
#include "app/relay/relay_path.h"
#include "app/trust/pairing_records.h"
#include "app/trust/peer_signer.h"

#include <QDir>
#include <QPointer>

#include <set>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

// Far above a stored session or an intent file.
constexpr qint64 stateFileLimit = 1 << 20;

const QString badReply = QStringLiteral("Некорректный ответ сервера");

Json readStateFile(const QString &path)
{
    return parseJson(readRegularFile(path, stateFileLimit), stateFileLimit);
}

// A member that must be text or null.
std::optional<QString> storedText(const Json &stored, std::string_view key)
{
    const auto field = jsonField<QString>(stored, key);
    // A wrong type is damage and not absence: a numeric token throws, while a missing one gives
    // nullopt.
    if (field.presence == JsonPresence::WrongType)
        throw ValidationFailure(QStringLiteral("Сохранённый вход повреждён"));
    return field.present() ? std::optional<QString>(field.value) : std::nullopt;
}

// A member of a device entry, null when absent.
Json entryValue(const JsonObject &entry, const std::string &key)
{
    const auto found = entry.find(key);
    return found == entry.end() ? Json() : found->second;
}

} // namespace

QString NetworkLink::profileFile(const char *name) const
{
    return profileDirectory() + QLatin1Char('/') + QLatin1String(name);
}

QCoro::Task<> NetworkLink::restore()
{
    const QString sessionFile = profileFile("network-session.json");
    const bool sessionStored = pathExists(sessionFile);
    // With neither a session file nor an installation profile there is nothing to restore, and the
    // link's fields stay untouched.
    if (!sessionStored && !pathExists(profileFile("installation-profile.json")))
        co_return;
    const QPointer<NetworkLink> alive(this);
    // Failures end in this block: a 401 or 403 for the remembered session is shown as a denial,
    // another one becomes text in m_detail, and the caller sees no exception.
    try {
        // An installation profile alone stands for a remembered session at the current base. It
        // carries no token, so the link stays signed out until restoreRemembered supplies one.
        const Json stored = sessionStored ? readStateFile(sessionFile)
                                          : Json{{"base", m_base.toString()}, {"remembered", true}};
        adoptStoredSession(stored);
        if (stored.value("remembered", Json()) == true) {
            QCoro::Task<> restoring = restoreRemembered();
            try {
                co_await std::move(restoring);
            } catch (const StateRefusal &) {
                // A session the profile refuses (another network's, another device's) is not
                // used through its stored token either; the file stays for a later sign-in.
                if (alive)
                    signOutRefusedRestore();
                throw;
            }
            if (!alive)
                co_return;
        }
        if (!m_controlOnly) {
            const QString intentFile = profileFile("relay-enabled.json");
            // No file means no choice has been saved, and the relay then counts as enabled; a
            // saved false keeps it off.
            m_relayEnabled = !pathExists(intentFile) || jsonField<bool>(readStateFile(intentFile), "enabled").value;
        }
        // Without a token nothing is asked: a profile signed out keeps its installation, not a session.
        if (m_token) {
            co_await restoreBinding();
            if (!alive)
                co_return;
        }
        // Tested after the binding, which clears m_signedIn on a 401 or when the binding itself
        // fails.
        if (m_relayEnabled && m_signedIn) {
            m_host->keepAgentConnected();
            startWatchdog();
            // Not awaited: listeners are told of the restored sign-in without waiting for the
            // connection.
            recoverConnection();
        }
        notifyListeners();
    } catch (const std::exception &failure) {
        // A denial has already set its own status and detail and told the listeners; going on
        // would overwrite that detail.
        if (!alive || showRememberedDenial(failure))
            co_return;
        m_detail = QStringLiteral("Не удалось восстановить сохранённый вход: %1").arg(failureText(failure));
        notifyListeners();
    }
}

void NetworkLink::signOutRefusedRestore()
{
    // Lowering the flag is not enough, since adoptStoredSession has already filled the token from
    // the file.
    m_token.reset();
    m_signedIn = false;
    ++m_signInGeneration;
}

void NetworkLink::adoptStoredSession(const Json &stored)
{
    const auto storedBase = jsonField<QString>(stored, "base");
    if (!storedBase.present())
        throw ValidationFailure(QStringLiteral("Сохранённый вход повреждён"));
    // Set directly, without the checks of replaceBase. This belongs before a vault is made,
    // because deviceVault() refuses once its vault's base and this one differ.
    m_base = QUrl(storedBase.value);
    m_username = storedText(stored, "username");
    m_token = storedText(stored, "token");
    m_deviceId = storedText(stored, "device_id");
    // The token alone decides: a stored username or device id without one leaves the link signed
    // out.
    m_signedIn = m_token.has_value();
    ++m_signInGeneration;
}

QCoro::Task<> NetworkLink::restoreBinding()
{
    const QPointer<NetworkLink> alive(this);
    // The handlers only record a failure. It is judged further down, once it is clear that the
    // link still exists and the sign-in is the same.
    std::optional<RelayFailure> refused;
    std::optional<QString> failed;
    bool binding = false;
    const quint64 signIn = m_signInGeneration;
    try {
        QCoro::Task<> bindingStored = bindStoredSession(binding);
        co_await std::move(bindingStored);
        if (!alive || m_signInGeneration != signIn)
            co_return;
        co_await refresh();
    } catch (const RelayFailure &failure) {
        refused = failure;
    } catch (const std::exception &failure) {
        failed = failureText(failure);
    }
    // What a sign-out meanwhile ended is not reported on the link signed out.
    if (!alive || m_signInGeneration != signIn)
        co_return;
    // Three outcomes: a 401 ends the sign-in, even in the middle of a binding; another failure
    // during a binding also signs the link out, but reports the binding as postponed; a failure
    // outside it, such as a refresh that could not reach the relay, leaves the link signed in.
    if (refused && refused->status() == 401) {
        m_signedIn = false;
        ++m_signInGeneration;
        m_accessRefused = true;
        m_connectionStatus = QStringLiteral("Сессия истекла — войдите в сеть заново");
    } else if ((refused || failed) && binding) {
        m_signedIn = false;
        ++m_signInGeneration;
        m_detail = QStringLiteral("Восстановление привязки отложено: %1. Ключи и сессия сохранены.")
                     .arg(refused ? refused->message() : *failed);
    } else if (refused || failed) {
        m_detail = QStringLiteral("Сеть временно недоступна. Сохранённый вход не удалён.");
    }
}

QCoro::Task<> NetworkLink::refresh()
{
    const QPointer<NetworkLink> alive(this);
    // A sign-out or another sign-in while the replies travel ends the refresh: they are not applied.
    const quint64 signIn = m_signInGeneration;
    const auto current = [&] { return alive && m_signInGeneration == signIn; };
    // Kept before readAccount overwrites m_trusted, so the step near the end can tell a device
    // that has just become trusted from one that already was.
    const bool wasTrusted = m_trusted;
    // One read after another: a session the relay refused is not asked for anything more.
    QCoro::Task<> reading = readAccount(call(QStringLiteral("/api/me")), signIn);
    co_await std::move(reading);
    if (!current())
        co_return;
    QCoro::Task<JsonObject> listing = call(QStringLiteral("/api/devices"));
    const JsonObject listed = co_await std::move(listing);
    if (!current())
        co_return;
    // A device record that is no object is left out; the others are still shown.
    const JsonArray items = jsonField<JsonArray>(Json(listed), "items").value;
    JsonArray devices;
    for (const Json &entry : items) {
        if (entry.is_object())
            devices.push_back(entry);
    }
    // Replaced before the profile is read, because completeOwnSettings, reached from
    // readNetworkProfile, looks for this device in the list.
    m_devices = std::move(devices);
    try {
        QCoro::Task<> profiling = readNetworkProfile(call(QStringLiteral("/api/network/profile")), signIn);
        co_await std::move(profiling);
    } catch (const RelayFailure &failure) {
        // A 404 means there is no profile to show: an empty one is stored and the refresh goes on.
        // Another status ends it.
        if (failure.status() != 404)
            throw;
        if (current())
            m_networkProfile = JsonObject();
    }
    if (!current())
        co_return;
    if (m_trusted)
        autoHost().start();
    startPairing();
    // Newly gained trust turns the relay on by itself, but only while no choice is on file. After
    // disable() has saved false, gaining trust again leaves it off.
    if (!wasTrusted && m_trusted && !m_controlOnly && !m_relayEnabled && !pathExists(profileFile("relay-enabled.json"))) {
        m_relayEnabled = true;
        saveIntent();
        startWatchdog();
        recoverConnection(true);
    }
    notifyListeners();
}

// The generation comes from refresh(), so each part of one refresh is measured against the sign-in
// it began with.
QCoro::Task<> NetworkLink::readAccount(QCoro::Task<JsonObject> reading, quint64 signIn)
{
    const QPointer<NetworkLink> alive(this);
    const Json me = co_await reading;
    if (!alive || m_signInGeneration != signIn)
        co_return;
    const auto trust = jsonField<bool>(me, "trusted");
    // Thrown before a field changes: a reply without a boolean trusted member leaves the account
    // as it was.
    if (!trust.present())
        throw ValidationFailure(badReply);
    const auto id = jsonField<QString>(me, "id");
    const auto network = jsonField<QString>(me, "network_id");
    // The network is taken only from a reply about this very device. With m_deviceId "a", a reply
    // for "b" clears m_networkId, and so does one that names no network.
    m_networkId = id.present() && m_deviceId && id.value == *m_deviceId && network.present() ? std::optional(network.value)
                                                                                        : std::nullopt;
    if (const auto name = jsonField<QString>(me, "username"); name.present())
        m_username = name.value;
    m_trusted = trust.value;
    if (m_trusted)
        m_accessRefused = false;
}

QCoro::Task<> NetworkLink::readNetworkProfile(QCoro::Task<JsonObject> reading, quint64 signIn)
{
    const QPointer<NetworkLink> alive(this);
    JsonObject profile = co_await reading;
    if (!alive || m_signInGeneration != signIn)
        co_return;
    // Read first, because the next line moves the profile away.
    const auto version = jsonField<std::int64_t>(Json(profile), "directory_version");
    m_networkProfile = std::move(profile);
    if (!version.present())
        co_return;
    // For version 2 a trusted control adopts the restored grants and then completes its settings;
    // version 1 goes straight to the settings. With another version the profile is stored and
    // nothing more is done.
    if (version.value == 2 && m_controlOnly && m_trusted) {
        co_await adoptRestoredGrants(signIn);
        if (!alive || m_signInGeneration != signIn)
            co_return;
    }
    if (version.value == 1 || version.value == 2)
        co_await completeOwnSettings(signIn);
}

QCoro::Task<> NetworkLink::adoptRestoredGrants(quint64 signIn)
{
    const QPointer<NetworkLink> alive(this);
    QCoro::Task<JsonObject> listing = call(QStringLiteral("/api/security/restored-grants"));
    const JsonObject listed = co_await std::move(listing);
    if (!alive || m_signInGeneration != signIn)
        co_return;
    const JsonArray items = jsonField<JsonArray>(Json(listed), "items").value;
    // The signer takes the vault's exclusive section for each adoption itself.
    PeerSigner signer(deviceVault(), m_clock);
    // An element the relay lists more than once is adopted once.
    std::set<std::string> seen;
    for (const Json &item : items) {
        // An element this control cannot read is skipped and the ones after it still taken; a
        // readable one whose grant does not hold ends refresh.
        if (!seen.insert(plainJson(item)).second || !readableRecord(item))
            continue;
        try {
            QCoro::Task<> adopting = signer.adoptRestored(item);
            co_await std::move(adopting);
        } catch (const PairingTypeFailure &) {
        }
        // Checked after each adoption, so a sign-out during one of them stops the rest.
        if (!alive || m_signInGeneration != signIn)
            co_return;
    }
}

QCoro::Task<> NetworkLink::completeOwnSettings(quint64 signIn)
{
    const auto own = [this]() -> JsonObject * {
        // refresh() lets only objects into m_devices, which get_ref relies on here.
        for (Json &entry : m_devices) {
            if (m_deviceId && jsonField<QString>(entry, "id").value == *m_deviceId)
                return &entry.get_ref<JsonObject &>();
        }
        return nullptr;
    };
    const JsonObject *entry = own();
    if (!entry)
        co_return;
    const Json platform = entryValue(*entry, "platform");
    // Settings are sent only while the platform is null or "unknown", so a later refresh does not
    // overwrite a platform already recorded.
    if (!platform.is_null() && platform != "unknown")
        co_return;
    const Json usage = entryValue(*entry, "usage");
    const Json form = entryValue(*entry, "form");
    // Known values are kept and gaps filled: an entry with a name but no usage, platform or form
    // is sent with that name, "personal", "linux" and "unknown".
    JsonObject settings{{"name", entryValue(*entry, "name")},
                        {"usage", usage.is_null() ? Json("personal") : usage},
                        {"platform", "linux"},
                        {"form", form.is_null() ? Json("unknown") : form}};
    // The id is set at this point, since own() could not have found an entry without it.
    const QString path = QStringLiteral("/api/devices/%1/settings")
                             .arg(relayIdSegment(*m_deviceId, QStringLiteral("Недопустимый идентификатор устройства")));
    const QPointer<NetworkLink> alive(this);
    QCoro::Task<JsonObject> saving = call(path, std::move(settings));
    const JsonObject saved = co_await saving;
    if (!alive || m_signInGeneration != signIn)
        co_return;
    // The list may have been replaced meanwhile: the entry is looked up again.
    if (JsonObject *current = own()) {
        // Merged member by member: what the relay does not return keeps its value in the entry.
        for (const auto &[key, value] : saved)
            (*current)[key] = value;
    }
}

QCoro::Task<> NetworkLink::enable()
{
    if (m_disposed)
        co_return;
    if (m_controlOnly)
        throw StateRefusal(QStringLiteral("Пульт не запускает локальный host"));
    if (!m_trusted)
        throw StateRefusal(QStringLiteral("Подтвердите компьютер на доверенном устройстве"));
    m_relayEnabled = true;
    m_accessRefused = false;
    m_retryAt.reset();
    // Saved before connecting, so a failed attempt still leaves the relay enabled for the next
    // start.
    saveIntent();
    startWatchdog();
    QCoro::Task<> reconnecting = recoverConnection(true);
    co_await std::move(reconnecting);
}

QCoro::Task<> NetworkLink::disable()
{
    // The flag is lowered and the watchdog dropped before the transport closes, so code that
    // reacts to the closing finds the relay already disabled.
    m_relayEnabled = false;
    m_accessRefused = false;
    m_watchdog.reset();
    // The attempt in flight ends now, instead of running out its wait for "ready".
    endBridgeAttempt();
    closeTransport();
    m_connectionStatus = QStringLiteral("Пульт выключен вручную");
    saveIntent();
    notifyListeners();
    // Nothing is awaited here; this statement is what makes the function a coroutine that can
    // return a task.
    co_return;
}

void NetworkLink::saveIntent()
{
    // A disposed link writes nothing: disable() called on it leaves the saved choice as it was,
    // and the next start follows that choice.
    if (m_disposed)
        return;
    if (!QDir().mkpath(profileDirectory()))
        throw Failure(QStringLiteral("Не удалось создать папку профиля"));
    writeStateFile(profileFile("relay-enabled.json"), QByteArray::fromStdString(plainJson(Json{{"enabled", m_relayEnabled}})), QStringLiteral(".tmp"));
}

} // namespace brevanta
