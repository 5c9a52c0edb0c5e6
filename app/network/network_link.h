#pragma once

#include "app/common/clock.h"
#include "app/common/http_connections.h"
#include "app/common/json.h"
#include "app/network/link_host.h"
#include "app/network/relayed_job.h"
#include "app/network/vscode_history_source.h"
#include "app/relay/relay_call.h"
#include "app/relay/relay_client.h"
#include "app/trust/pairing_context.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <exception>
#include <optional>
#include <vector>

namespace brevanta {

class AutoHostRuntime;
class BridgeSocket;
class ConversationArchiveSync;
class DeviceResources;
class DeviceVault;
class NetworkPowerTrust;
class PairingRuntime;
class RelayedCommands;
class RememberedSession;
class TransferInbox;
class SecurityIngress;
class VscodeHistorySync;
class SessionRecovery;

// The link of one profile to the account relay: the JSON client every networked part calls, the
// sign-in state (token, device, network, trust), the devices of the account network and, on a
// computer, the intent to keep the bridge up. A change notifier: screens read its state through
// its accessors and redraw on changed().
//
// Each area lives in its own file: network_link.cpp holds construction, the account guards and
// disposal; network_link_call.cpp the relay client; network_link_session.cpp the restore of the
// stored session, refresh and the bridge switch; network_link_devices.cpp the device actions;
// network_link_auth.cpp sign-in, registration, logout and identity adoption;
// network_link_remembered.cpp the remembered session's renewal and its pointer file;
// network_link_bridge.cpp a computer's bridge, its watchdog and reconnection;
// network_link_publish.cpp the snapshot publishing and the change debounce;
// network_link_relayed.cpp the relayed commands and the received files and dictations;
// network_link_history.cpp the history uploaders and the reading of VS Code history;
// network_link_recovery.cpp the binding of token logins to the installation's broker identity;
// network_link_pairing.cpp the relay side of pairing;
// network_link_pairing_runtime.cpp the control's pairing runtime and its callbacks;
// network_link_owner.cpp the owner recovery.
class NetworkLink : public QObject, public RelayClient
{
    Q_OBJECT

public:
    // Makes the link of the profile `host` shows; reads and writes nothing. `controlOnly` marks a
    // remote control: no bridge, no broker.
    NetworkLink(std::unique_ptr<LinkHost> host, QUrl base, bool controlOnly = false, Clock &clock = Clock::system());
    ~NetworkLink() override;

    // --- Relay client -----------------------------------------------------------------------

    // Sends a relay path ("/api/me", "/api/dictations?host_id=..."), resolved under `base`: a GET
    // without a body, a POST of `body` with one, with the bearer token. Returns the reply object
    // (an array reply as {"items": array}); a status of 300 or more fails with a RelayFailure.
    QCoro::Task<JsonObject> call(QString path, std::optional<JsonObject> body = std::nullopt) override;
    // `call`, running `leaving` right before the request goes out: a failure before it sent nothing.
    QCoro::Task<JsonObject> call(QString path, std::optional<JsonObject> body, std::function<void()> leaving);
    // `call` as a value for other code.
    RelayCall relayCall();
    QUrl relayBaseUrl() const override;
    // "Bearer " and the session's token; "Bearer " alone without one.
    QByteArray authorisation() const override;
    RelayScope scope() const override;
    // Sends a DELETE of a relay path; fails unless the relay answers 200.
    QCoro::Task<> callDelete(QString path);

    // --- Stored session and bridge switch ---------------------------------------------------

    // Restores the session stored in the profile at start; never fails: the outcome shows in
    // `detail` or `connectionStatus`, and the stored session is never removed.
    QCoro::Task<> restore();
    // Reloads the account, the devices and the network profile from the relay.
    QCoro::Task<> refresh();
    // Switch the bridge of a computer on and off, saving the intent in relay-enabled.json.
    QCoro::Task<> enable();
    QCoro::Task<> disable();

    // --- Bridge: a computer's live WebSocket to the relay -----------------------------------

    // Watchdog period, ping and snapshot period, and the silence after which an up bridge counts
    // as dead.
    static constexpr std::chrono::seconds watchdogPeriod{5};
    static constexpr std::chrono::seconds pingPeriod{20};
    static constexpr std::chrono::seconds silenceLimit{65};

    // A relay frame received on the bridge: a JSON object with its "type".
    using FrameHandler = std::function<void(Json frame)>;
    // Frames of `type` ("command", "stop", "approval", "resource_command") go to `handler`, which
    // is not awaited; a type without a handler is ignored. A later call for a type replaces it.
    void handleFrames(const QString &type, FrameHandler handler);
    // Writes one frame on the current bridge socket. Without a socket the frame is dropped; a
    // failed write closes the socket, and the next watchdog tick reconnects. Does not look at
    // `connected`: callers that must only send on an up bridge check it.
    void send(const Json &frame);
    // One watchdog step: the silence rule, then, unless the bridge is up (or stopped, off or
    // waiting for its back-off without `force`), a refresh and one connection attempt. Never
    // fails: the outcome shows in the link's state.
    QCoro::Task<> recoverConnection(bool force = false);
    // Starts the 5 s watchdog unless it runs.
    void startWatchdog();
    // Ends the current socket at once; its handlers fall silent.
    void closeTransport();

    // --- Snapshot publishing ----------------------------------------------------------------

    // The link's periodic pass: renews a remembered access that is due and, on a computer whose
    // bridge is up, sends the snapshot of the controller. Never fails to its caller.
    void publish();
    // (Re)starts the 250 ms debounce after which the link publishes, emits changePublished() and
    // notifies its listeners; every controller notification arrives here.
    void queueChange();

    // --- Relayed work on a computer ---------------------------------------------------------

    // The runner of the commands, stops and approvals remote controls send, made on first use.
    RelayedCommands &relayedCommands();
    // The job a remote control gave this computer; its runner and tests move it through its states.
    const RelayedJob &relayedJob() const { return m_relayedJob; }
    RelayedJob &relayedJob() { return m_relayedJob; }
    // The passes over the files and dictations sent to this computer, made on first use.
    TransferInbox &inbox();
    // Sends a recording to the computer `hostId` for recognition and waits for its text; none once
    // `stillWanted` turns false. The uploaded audio is removed from the relay on every way out.
    QCoro::Task<std::optional<QString>> transcribeDesktopAudio(QString file, QString hostId,
                                                               std::function<bool()> stillWanted);

    // --- Sign-in ----------------------------------------------------------------------------

    // Creates an account on the relay; signs nothing in.
    QCoro::Task<> registerAccount(QString username, QString password);
    // Signs in with a password as a remembered session bound to the device key.
    QCoro::Task<> login(QString username, QString password, QString deviceName);
    // Takes a login result from any sign-in path into the link, stores it and brings the link up.
    QCoro::Task<> adoptIdentity(Json result);
    // Ends the login on the relay and removes it from the profile.
    QCoro::Task<> logout();

    // --- Remembered session -----------------------------------------------------------------

    // The remembered session of this profile, made on first use. Callers hold it across their
    // waits: its vault steps may end after the link went.
    std::shared_ptr<RememberedSession> remembered();
    // Renews the remembered access; every caller during one renewal shares it and its failure.
    QCoro::Task<> renewRemembered();

    // --- Devices of the network -------------------------------------------------------------

    // Admits a pending device to the network.
    QCoro::Task<> approve(QString deviceId);
    // Changes a device's standing: "disconnect", "block", "unblock", "restore", "re_enroll" or
    // "forget".
    QCoro::Task<> deviceLifecycle(QString deviceId, QString action);
    // Re-enrols this installation in its network with its own key through the relay's owner
    // recovery, then completes pairing so the link becomes trusted. Account changes wait meanwhile.
    QCoro::Task<> recoverOwnerMembership();

    // --- Conversation history ----------------------------------------------------------------

    // The base, network id, device id, sign-in and trust joined by "|": a history read whose
    // identity changed across a request is thrown away.
    QString historyIdentity() const;
    // "<base>|<network id>|<device id>" while this computer may mirror its VS Code chats: not
    // disposed, not a remote control, bridge up, signed in, trusted, network known.
    std::optional<QString> historyScope() const;
    // "<base>|<network id>": the account network the profile's history belongs to.
    QString archiveOwnerScope() const;
    // Every catalogue entry of the VS Code chats of computer `hostId`, paged from the relay.
    QCoro::Task<JsonArray> vscodeCatalog(QString hostId);
    // The history of one VS Code chat (its "vscode_id", else its "id") on `host` (by default this
    // device): through the relay when signed in and trusted, else read locally on a computer.
    QCoro::Task<VscodeHistorySource> vscodeHistory(Json chat, std::optional<QString> host = std::nullopt);
    // Mirrors the studio's open conversation when this computer's bridge is up, the agent is
    // signed in and idle, and a project with an agent thread is selected; for each snapshot.
    QCoro::Task<> tickConversationArchive();
    // The uploaders of the studio's conversation and of the VS Code chats, made on first use.
    ConversationArchiveSync &conversationArchive();
    VscodeHistorySync &vscodeArchive();
    // --- Pairing -----------------------------------------------------------------------------

    // The text a pairing refused for good shows.
    static const QString pairingBlockedText;
    // The scope a remote control's pairing may run in now; none on a computer, or while the link
    // is not signed in with a device and a network.
    std::optional<PairingContext> pairingContext() const;
    // The relay's state of a pairing; {"phase": "missing"} when the relay does not know it.
    QCoro::Task<Json> readPairingStatus(QString pairingId);
    // Posts `packet`, the pair request of `pending` made for `context`, unless the scope changed
    // meanwhile. A refusal for good fails with PairingBlocked.
    QCoro::Task<> sendPairRequest(Json pending, PairingContext context, Json packet);
    // Finishes the account side of a saved grant: refreshes and, once trusted, turns a token
    // login into a remembered session.
    QCoro::Task<> completePairing();
    // On a computer: has the broker enrol each pending pair request addressed to it, then approves
    // the peer and posts the pair response. Never fails; the next publish polls again.
    QCoro::Task<> pollPairings();
    // A remote control's pairing runtime, made on first use: polls every 3 s, backs off to 30 s.
    PairingRuntime &pairing();
    // Runs one pairing step now, or joins the running one; completes when it ends.
    QCoro::Task<> resumePairing();

    // --- Account guards and lifecycle -------------------------------------------------------

    // Stores `blocked` under `key`, replacing an earlier one: while it answers true, account
    // changes wait.
    void registerAccountGuard(const void *key, std::function<bool()> blocked);
    void unregisterAccountGuard(const void *key);
    // True while an account change must not start.
    bool accountChangeBlocked() const;
    // True while work runs that an account change would cut off: a guard, a logout, an agent turn
    // (or one of unknown outcome), a relayed job or command.
    bool executionChangeBlocked() const;

    // The journaled binding of token logins to this installation's broker identity, made on
    // first use.
    SessionRecovery &sessionRecovery();

    // The network power trust of this link, made on first use.
    NetworkPowerTrust &powerTrust();
    // The link's own device action service, made on first use.
    DeviceResources &resourceService();

    // The relay lease of this link, made on first use.
    AutoHostRuntime &autoHost();
    // The installation identity of this profile on `base`, made on first use; fails once `base`
    // changed since.
    DeviceVault &deviceVault();

    // The clock of the link's timers and time-outs.
    Clock &clock() const override { return m_clock; }
    const QObject &exchangeOwner() const override { return *this; }
    // The profile directory the link keeps its files in.
    QString profileDirectory() const;
    // The controller of this link's profile as its wake host sees it.
    WakeTargetController &wakeTarget() const;
    // Points the link at another relay base from now on (its path made to end in "/") and
    // notifies; stored files stay as they are. A signed-out link with no sign-in pending past its
    // first request takes a fresh installation identity and remembered session for the new base;
    // otherwise a change of base is refused.
    QCoro::Task<> replaceBase(QUrl address);
    // Opens `address` in the desktop's browser.
    QCoro::Task<> openUrl(QString address);

    // Emits changed() unless the link is disposed.
    void notifyListeners();
    // Stops everything for good; later notifications reach nobody.
    void dispose();

    // --- State ------------------------------------------------------------------------------

    // The relay base; its path ends in "/".
    const QUrl &base() const { return m_base; }
    bool controlOnly() const { return m_controlOnly; }

    const std::optional<QString> &token() const { return m_token; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    const std::optional<QString> &networkId() const { return m_networkId; }
    const std::optional<QString> &username() const { return m_username; }
    bool signedIn() const { return m_signedIn; }
    // The relay reports this device as trusted in its network.
    bool trusted() const { return m_trusted; }
    // The session is a remembered session bound to the device key, and when its access ends
    // (Unix seconds).
    bool rememberedSignIn() const { return m_rememberedSignIn; }
    const std::optional<double> &accessExpires() const { return m_accessExpires; }
    // A short-lived proof of a fresh sign-in, usable until its expiry (Unix seconds).
    const std::optional<QString> &stepUpToken() const { return m_stepUpToken; }
    const std::optional<double> &stepUpExpires() const { return m_stepUpExpires; }

    // The user wants this computer's bridge up.
    bool relayEnabled() const { return m_relayEnabled; }
    // The relay refused the session or closed the bridge for good: no automatic reconnection.
    bool accessRefused() const { return m_accessRefused; }
    const QString &connectionStatus() const { return m_connectionStatus; }
    // The last failure or notice of the link.
    const std::optional<QString> &detail() const { return m_detail; }
    // The bridge is up: the relay answered "ready" on the current socket.
    bool connected() const { return m_connected; }
    // A reconnection pass runs.
    bool recovering() const { return m_recovering; }
    // Raised at each connection attempt and each close; a socket's handlers act only while it
    // still holds their attempt's value.
    quint64 transportGeneration() const { return m_transportGeneration; }
    // Failed reconnection passes since the last success, and the monotonic time (ms) before which
    // the watchdog starts none.
    quint64 retryAttempt() const { return m_retryAttempt; }
    const std::optional<qint64> &retryAt() const { return m_retryAt; }
    // When the last frame arrived on the bridge (monotonic ms).
    const std::optional<qint64> &lastFrameAt() const { return m_lastFrameAt; }
    // The local broker executes signed device actions (asked at the last connection attempt).
    bool resourceProtocol() const { return m_resourceProtocol; }

    // The devices of the account network, each a JSON object.
    const JsonArray &devices() const { return m_devices; }
    const JsonObject &networkProfile() const { return m_networkProfile; }

    bool loggingOut() const { return m_loggingOut; }
    bool completingPairing() const { return m_completingPairing; }
    bool pollingPairings() const { return m_pollingPairings; }
    bool recoveringOwner() const { return m_recoveringOwner; }
    bool disposed() const { return m_disposed; }

    // Records the link's last failure or notice; notifies nobody.
    void showDetail(std::optional<QString> text);
    // Takes the step-up proof of a fresh sign-in and its expiry, or drops it.
    void takeStepUp(std::optional<QString> token, std::optional<double> expires);

    // Puts the link into a state that would otherwise take a relay conversation to reach; for
    // tests only. Each field given replaces the link's own; nothing is saved or notified.
    struct TestState
    {
        std::optional<QUrl> base;
        std::optional<std::optional<QString>> token;
        std::optional<std::optional<QString>> deviceId;
        std::optional<std::optional<QString>> networkId;
        std::optional<std::optional<QString>> username;
        std::optional<bool> signedIn;
        std::optional<bool> trusted;
        std::optional<std::optional<QString>> stepUpToken;
        std::optional<std::optional<double>> stepUpExpires;
        std::optional<bool> relayEnabled;
        std::optional<bool> accessRefused;
        std::optional<std::optional<QString>> detail;
        std::optional<bool> connected;
        std::optional<std::optional<qint64>> lastFrameAt;
        std::optional<bool> resourceProtocol;
        std::optional<JsonArray> devices;
        std::optional<JsonObject> networkProfile;
        std::optional<bool> loggingOut;
        std::optional<bool> completingPairing;
        std::optional<bool> recoveringOwner;
    };
    void setStateForTest(const TestState &state);

signals:
    void changed();
    // Emitted by the change debounce right after its publish: the moment to report a relayed
    // job's end.
    void changePublished();

private:
    // --- Relay client steps ---
    // The signer of this link's commands, made anew on every use: the broker on a computer, the
    // control's own key under its pairing grants on a remote control.
    std::unique_ptr<SecurityIngress> security();
    // The body of a command route with its signed envelope, or unchanged when the target
    // computer does not ask for signing.
    QCoro::Task<JsonObject> signedCommand(QString path, JsonObject body, std::shared_ptr<SecurityIngress> signer);
    // The envelope `signer` prepares for the intent built from `intentSource`.
    QCoro::Task<JsonObject> prepareEnvelope(SecurityIngress *signer, JsonObject intentSource, QString target);
    // "security-" and the time in microseconds, moved past the last one so no two commands share it.
    QString securityCommandId();
    // The relay path resolved under `base`, refused unless HTTPS or plain HTTP to this machine.
    QUrl relayAddress(const QString &path) const;

    // Has the broker of this computer revoke its local permission for `peerId`.
    QCoro::Task<> revokeLocalPeer(QString peerId);

    // --- History steps ---
    // The agent thread the conversation archive mirrors, once the network may own this history.
    QCoro::Task<Json> readArchivedThread(QString threadId);
    // Whether the conversation archive still mirrors this conversation.
    bool archiveCurrent(const QString &scope, const QString &projectId, const QString &threadId) const;
    // Reloads the VS Code chats unless the last reload is less than 30 s old.
    QCoro::Task<> refreshStaleVscodeChats();
    QCoro::Task<VscodeHistorySource> relayHistory(QString chatId, QString host, QString identity);
    QCoro::Task<VscodeHistorySource> localHistory(QString chatId, QString identity);

    // --- Session steps ---
    QString profileFile(const char *name) const;
    // Adopts the stored session's fields; fails when the file is unreadable.
    void adoptStoredSession(const Json &stored);
    // After the remembered restore refused the stored session: signed out in memory only.
    void signOutRefusedRestore();
    // Binds the stored session at restore, refreshes, and records what a failure means for it.
    QCoro::Task<> restoreBinding();
    // At restore: a trusted token login becomes a remembered session; where the computer has a
    // broker, a token login still left is bound to its identity. `binding` is set while a bind runs.
    QCoro::Task<> bindStoredSession(bool &binding);
    // Turns the trusted token login `me` belongs to into a remembered session, and keeps it.
    QCoro::Task<> rememberTrustedLogin(Json me, Json networkId);
    // Steps of refresh, each taking the answer of its read; an answer is applied only while the
    // sign-in numbered `signIn` holds.
    QCoro::Task<> readAccount(QCoro::Task<JsonObject> reading, quint64 signIn);
    QCoro::Task<> readNetworkProfile(QCoro::Task<JsonObject> reading, quint64 signIn);
    // On a trusted control: adopts each grant the owner re-signed when restoring the control.
    QCoro::Task<> adoptRestoredGrants(quint64 signIn);
    QCoro::Task<> completeOwnSettings(quint64 signIn);
    // Writes relay-enabled.json from `relayEnabled`; nothing once disposed.
    void saveIntent();

    // --- Sign-in steps ---
    // Binds a plain token login to the installation's broker identity where there is a broker.
    QCoro::Task<Json> recoverInstallation(Json result);
    void takeLogin(const Json &given, const Json &adopted);
    // Turns the bridge on for a trusted computer that just signed in.
    void enableAfterSignIn();
    void refuseLogoutWhileUnsettled();
    // Refuses while a renewal of the remembered session was sent and its result is not checked.
    QCoro::Task<> refuseLogoutWhileRenewalSent();
    QCoro::Task<> endRememberedLogin();
    void clearLogin();

    // --- Pairing steps ---
    // Answers one pending pair request of the relay, or skips one addressed elsewhere.
    QCoro::Task<> answerPairing(Json item);
    // Starts the pairing runtime while a pairing may run in this link's scope.
    void startPairing();

    // --- Remembered session steps ---
    // Takes a session record into the link; notifies nobody.
    void setRemembered(const Json &session);
    // Writes network-session.json as a pointer to the remembered session.
    void saveRememberedPointer();
    // Writes network-session.json from the link's fields, private before the token is in it.
    void writeSession(bool remembered);
    // Applies a refusal of the remembered session; true when `failure` was one.
    bool showRememberedDenial(const std::exception &failure);
    // Takes the vault's remembered session into the link, renewed first when it is due.
    QCoro::Task<> restoreRemembered();
    QCoro::Task<> runRenewal();

    // --- Bridge steps ---
    struct BridgeAttempt;
    QCoro::Task<> connectTransport();
    QCoro::Task<> runRecovery();
    void applyRecoveryFailure(const std::exception &failure);
    void acceptFrame(const std::shared_ptr<BridgeAttempt> &attempt, const QString &text);
    void bridgeReady(const std::shared_ptr<BridgeAttempt> &attempt);
    void socketLost(const std::shared_ptr<BridgeAttempt> &attempt);
    QCoro::Task<> answerChallenge(std::shared_ptr<BridgeAttempt> attempt, Json context);
    QCoro::Task<> proveChallenge(std::shared_ptr<BridgeAttempt> attempt, Json context);
    QCoro::Task<bool> brokerSpeaksResources();
    // Fails the bridge attempt in progress now instead of at its time limit.
    void endBridgeAttempt();
    // The periodic work of an up bridge: history, dictations, files, then the ping.
    void startUpTimers();
    QUrl bridgeAddress() const;
    // --- Relayed work steps ---
    // Hands the command, stop and approval frames to the relayed commands.
    void wireRelayedWork();
    // The dictation and file passes every 2 s and 5 s while the bridge is up, and one of each now.
    void startTransferPasses();
    // --- Publishing steps ---
    QCoro::Task<> renewForPublish();
    // The network power trust brought up to date; its failures wait for the next publish.
    QCoro::Task<> refreshPowerTrust();
    // Whether the profile's local history belongs to this network; sets `detail` when not.
    bool historyOwnedHere();

    // What the status reads while the bridge is off and no sign-in ended.
    static QString bridgeOffStatus() { return QStringLiteral("Пульт выключен"); }

    // The link's state, read through the accessors above.
    QUrl m_base;
    const bool m_controlOnly;
    std::optional<QString> m_token;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_networkId;
    std::optional<QString> m_username;
    bool m_signedIn = false;
    bool m_trusted = false;
    bool m_rememberedSignIn = false;
    std::optional<double> m_accessExpires;
    std::optional<QString> m_stepUpToken;
    std::optional<double> m_stepUpExpires;
    bool m_relayEnabled = false;
    bool m_accessRefused = false;
    QString m_connectionStatus = bridgeOffStatus();
    std::optional<QString> m_detail;
    bool m_connected = false;
    bool m_recovering = false;
    quint64 m_transportGeneration = 0;
    // Counts the sign-ins begun and ended, so that a reply asked for under one is not applied to another.
    quint64 m_signInGeneration = 0;
    quint64 m_retryAttempt = 0;
    std::optional<qint64> m_retryAt;
    std::optional<qint64> m_lastFrameAt;
    bool m_resourceProtocol = false;
    JsonArray m_devices;
    JsonObject m_networkProfile;
    bool m_loggingOut = false;
    bool m_completingPairing = false;
    bool m_pollingPairings = false;
    bool m_recoveringOwner = false;
    bool m_disposed = false;
    // The microseconds of the last generated security command id.
    qint64 m_lastSecurityMicros = 0;

    std::unique_ptr<LinkHost> m_host;
    Clock &m_clock;
    // The relay calls' shared access manager.
    HttpConnections m_relayConnections;
    QPointer<BridgeSocket> m_socket;
    // The bridge attempt still opening or awaiting "ready", which disposing ends at once.
    std::weak_ptr<BridgeAttempt> m_attempt;
    OwnedTimer m_watchdog;
    OwnedTimer m_pingTimer;
    OwnedTimer m_historyTimer;
    OwnedTimer m_changeTimer;
    OwnedTimer m_filesTimer;
    OwnedTimer m_dictationsTimer;
    RelayedJob m_relayedJob;
    std::unique_ptr<RelayedCommands> m_relayedCommands;
    std::unique_ptr<TransferInbox> m_inbox;
    std::map<QString, FrameHandler> m_frameHandlers;
    std::map<const void *, std::function<bool()>> m_accountGuards;
    std::unique_ptr<AutoHostRuntime> m_autoHost;
    std::unique_ptr<DeviceResources> m_resourceService;
    std::unique_ptr<ConversationArchiveSync> m_conversationArchive;
    std::unique_ptr<VscodeHistorySync> m_vscodeArchive;
    std::unique_ptr<DeviceVault> m_deviceVault;
    // The base the vault was made for, as text.
    QString m_vaultBase;
    // Shared: a restore holds it until its vault steps end, should the link go meanwhile.
    std::shared_ptr<RememberedSession> m_remembered;
    // The identities of bases the link left: work begun on them may still hold them.
    std::vector<std::unique_ptr<DeviceVault>> m_formerVaults;
    std::vector<std::shared_ptr<RememberedSession>> m_formerRemembered;
    std::unique_ptr<SessionRecovery> m_sessionRecovery;
    std::unique_ptr<PairingRuntime> m_pairing;
    // The renewal in flight, shared by its waiters.
    struct Renewal;
    std::shared_ptr<Renewal> m_renewal;
};

} // namespace brevanta
