/*
 * Builds and tears down the account link, and answers the state questions its collaborators ask.
 * The constructor routes host notifications into the debounced change queue. Callbacks handed out
 * here read the link's fields when they run, so later sign-in or base changes reach their holders.
 * Account changes are held back by combining registered guards with the link's own busy flags.
 * Disposal stops the parts already made, then raises a flag that silences notifications, then cuts
 * timers, transport and requests.
 */
#include "app/network/network_link.h"

#include "app/common/http_exchange.h"
#include "app/network/auto_host_runtime.h"
#include "app/network/conversation_archive_sync.h"
#include "app/network/link_wake_client.h"
#include "app/network/relayed_commands.h"
#include "app/network/remembered_session.h"
#include "app/network/session_recovery.h"
#include "app/network/transfer_inbox.h"
#include "app/network/vscode_history_sync.h"
#include "app/resources/device_resources.h"
#include "app/trust/device_vault.h"
#include "app/trust/network_power_trust.h"
#include "app/trust/pairing_runtime.h"

#include <type_traits>

namespace brevanta {

// Takes ownership of the host, which must not be null: the methods below dereference it unchecked.
// The clock is kept by reference and must outlive the link.
NetworkLink::NetworkLink(std::unique_ptr<LinkHost> host, QUrl base, bool controlOnly, Clock &clock)
    : m_base(std::move(base))
    , m_controlOnly(controlOnly)
    , m_host(std::move(host))
    , m_clock(clock)
{
    QObject::connect(m_host.get(), &LinkHost::changed, this, &NetworkLink::queueChange);
    if (!controlOnly)
        wireRelayedWork();
}

NetworkLink::~NetworkLink()
{
    // A request still running must not outlive the link it reports to, nor resume into it.
    HttpExchange::abandonAll(this);
}

QString NetworkLink::profileDirectory() const
{
    return m_host->profileDirectory();
}

WakeTargetController &NetworkLink::wakeTarget() const
{
    return m_host->wakeTarget();
}

QCoro::Task<> NetworkLink::openUrl(QString address)
{
    return m_host->openUrl(std::move(address));
}

RelayCall NetworkLink::relayCall()
{
    // The function captures a plain pointer to the link, so its holder must not call it after the
    // link is destroyed.
    return [this](QString path, std::optional<JsonObject> body) { return call(std::move(path), std::move(body)); };
}

// The key serves only as an identity and is never dereferenced. The predicate is called on every
// query, so whatever it captures must stay valid until the key is unregistered.
void NetworkLink::registerAccountGuard(const void *key, std::function<bool()> blocked)
{
    m_accountGuards[key] = std::move(blocked);
}

void NetworkLink::unregisterAccountGuard(const void *key)
{
    m_accountGuards.erase(key);
}

// Wider than executionChangeBlocked(): finishing a pairing or recovering the owner holds back
// account changes without counting as running work.
bool NetworkLink::accountChangeBlocked() const
{
    return executionChangeBlocked() || m_completingPairing || m_recoveringOwner;
}

bool NetworkLink::executionChangeBlocked() const
{
    // For guards answering true then false, the value becomes true and stays so, because the new
    // answer is combined with the old one. With no guards it stays false and the link's own flags
    // decide.
    bool guarded = false;
    // Every guard is asked, even after one said yes.
    for (const auto &[key, blocked] : m_accountGuards)
        guarded = blocked() || guarded;
    return guarded || m_loggingOut || m_host->busy() || m_host->turnUncertain() || m_relayedJob.active();
}

QUrl NetworkLink::relayBaseUrl() const
{
    return m_base;
}

QByteArray NetworkLink::authorisation() const
{
    return "Bearer " + m_token.value_or(QString()).toUtf8();
}

RelayScope NetworkLink::scope() const
{
    return RelayScope{m_disposed, m_controlOnly, m_signedIn, m_trusted, m_deviceId, m_networkId};
}

NetworkPowerTrust &NetworkLink::powerTrust()
{
    // No member holds this object: passing the link as parent is what lets the next call find it
    // among the direct children instead of making a second one.
    if (auto *existing = findChild<NetworkPowerTrust *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new NetworkPowerTrust(*this, [this]() -> DeviceVault & { return deviceVault(); }, this);
}

AutoHostRuntime &NetworkLink::autoHost()
{
    if (!m_autoHost) {
        // The second function is the permission check, evaluated afresh on each call: a refused
        // access, lost trust or missing token turns it false at once. The third yields the base, a
        // bar and the device id, with nothing after the bar when there is no device.
        AutoHostRuntime::Link lease{
            relayCall(),
            [this] { return !m_disposed && !m_accessRefused && m_signedIn && m_trusted && m_token; },
            [this] { return m_base.toString() + QLatin1Char('|') + m_deviceId.value_or(QString()); },
            [this] { notifyListeners(); },
        };
        m_autoHost = std::make_unique<AutoHostRuntime>(std::move(lease), m_clock);
    }
    return *m_autoHost;
}

void NetworkLink::notifyListeners()
{
    if (!m_disposed)
        emit changed();
}

void NetworkLink::dispose()
{
    if (m_pairing)
        m_pairing->dispose();
    // Looked up directly because powerTrust() would create the object just to close it.
    if (auto *powerTrust = findChild<NetworkPowerTrust *>(QString(), Qt::FindDirectChildrenOnly))
        powerTrust->close();
    releaseLinkWakeClient(*this);
    if (m_autoHost)
        m_autoHost->dispose();
    if (m_conversationArchive)
        m_conversationArchive->dispose();
    if (m_vscodeArchive)
        m_vscodeArchive->dispose();
    // Set after the parts above are disposed, so they still see a live link while stopping, and
    // before the transport closes, so nothing from there on notifies listeners.
    m_disposed = true;
    // In memory only: relay-enabled.json keeps the user's intent.
    m_relayEnabled = false;
    m_watchdog.reset();
    // Cut before the change timer is dropped; otherwise a host notification could start another
    // debounce.
    QObject::disconnect(m_host.get(), nullptr, this, nullptr);
    m_changeTimer.reset();
    endBridgeAttempt();
    closeTransport();
    HttpExchange::abortAll(*this);
    m_relayConnections.close();
    disconnect(this, &NetworkLink::changed, nullptr, nullptr);
}

void NetworkLink::showDetail(std::optional<QString> text)
{
    m_detail = std::move(text);
}

// Both values are replaced together, so a proof given without an expiry cannot inherit the
// previous one's.
void NetworkLink::takeStepUp(std::optional<QString> token, std::optional<double> expires)
{
    m_stepUpToken = std::move(token);
    m_stepUpExpires = expires;
}

void NetworkLink::setStateForTest(const TestState &state)
{
    // Copied, then moved in: a JSON object's pairs cannot be assigned one by one.
    const auto take = [](auto &field, const auto &given) {
        // For doubly optional fields only the outer level is tested here. An unset token keeps the
        // link's own, while a token holding an empty inner optional clears it.
        if (given)
            field = std::remove_cvref_t<decltype(field)>(*given);
    };
    take(m_base, state.base);
    take(m_token, state.token);
    take(m_deviceId, state.deviceId);
    take(m_networkId, state.networkId);
    take(m_username, state.username);
    take(m_signedIn, state.signedIn);
    take(m_trusted, state.trusted);
    take(m_stepUpToken, state.stepUpToken);
    take(m_stepUpExpires, state.stepUpExpires);
    take(m_relayEnabled, state.relayEnabled);
    take(m_accessRefused, state.accessRefused);
    take(m_detail, state.detail);
    take(m_connected, state.connected);
    take(m_lastFrameAt, state.lastFrameAt);
    take(m_resourceProtocol, state.resourceProtocol);
    take(m_devices, state.devices);
    take(m_networkProfile, state.networkProfile);
    take(m_loggingOut, state.loggingOut);
    take(m_completingPairing, state.completingPairing);
    take(m_recoveringOwner, state.recoveringOwner);
}

} // namespace brevanta
