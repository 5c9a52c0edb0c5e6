#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_conversations.h"
#include "local_relay/relay_device_directory.h"
#include "local_relay/relay_devices.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_history_archive.h"
#include "local_relay/relay_pairings.h"
#include "local_relay/relay_power_routes.h"
#include "local_relay/relay_transfers.h"
#include "local_relay/relay_usage_routes.h"
#include "local_relay/relay_vscode_history.h"
#include "local_relay/relay_wake_permissions.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta::local_relay {

// A small stateful relay on top of the relay double, shared by the processes of an end-to-end
// run: one account "anna" with network "net1", its devices and their sign-in tokens (remembered
// sessions included), the pairing mailbox, the computers' `bridge` sockets and their published
// views, and the jobs a control submits: POST "/api/commands" reaches the target computer's
// bridge as a `command` frame, and its `job_state` frames become the job that GET "/api/jobs"
// shows. Device actions travel the same way: POST "/api/resource-actions" reaches the target's
// bridge as a `resource_command` frame, and GET "/api/resource-actions/<command id>" answers its
// latest `job_state`; voice message audio is kept in memory under its id. The computers'
// threads become relay conversations (relay_world_conversations.cpp): the shared current one,
// resolve, select, a conversation's view and its command route, and the stop and reply of a job,
// which reach the job's computer as `stop` and `approval` frames. Beside these it answers every
// other relay path the application calls, each group in its own place: the network's directory,
// files and dictations, conversation and VS Code histories, wake permissions and power
// memberships, usage, sign-out and the rest of the account (relay_world_account.cpp), the
// installation bindings (relay_world_installations.cpp), and what it does not offer.
//
// Every path but registration and the steps of signing in answers only a live bearer token (401
// without one) and acts within that token's account alone: jobs, conversations and their current
// one, device actions, audio, pairings, wake permissions and power memberships are each kept per
// account, and another account's device or object is not found (404). What an account keeps is
// bounded: records under keys the client picks, file contents, voice messages and conversation
// histories each count against a budget of the account, past which a store is refused (413) and
// keeps nothing; it keeps its newest tasks, sign-in requests and voice messages up to a count,
// letting go of finished tasks first (429 when none is finished); a relay that does not record
// keeps nothing of usage reports, stops and replies, and of a task only what later calls answer
// with.
// Signing out closes every bridge opened with that sign-in; the end of all a device's sign-ins
// closes all its bridges. A device key signs in to each account as a device of that account (a
// person switches accounts on one computer), save this computer's installation, whose device is
// the one its broker signs for and stays with the account it first signed in to.
class RelayWorld : public QObject
{
public:
    static inline const QString network = QStringLiteral("net1");
    // The account of the devices that signIn() adds.
    static inline const QString firstAccount = QStringLiteral("anna");

    explicit RelayWorld(RelayDouble &relay, Clock &clock = Clock::system());

    // Adds device `id` to the account network unless it is there, and returns the token of a new
    // sign-in of it.
    QString signIn(const QString &id, const QString &name, bool trusted);
    // Opens the account to a person: POST "/api/register" keeps a name and password, and a
    // remembered sign-in that brings them belongs to the device `installation` names for its
    // public key (a trusted computer), or else to a new untrusted device "device-N".
    void openAccounts(std::function<QString(const QString &publicKey)> installation);

    // What a relay that starts again needs to know its people: the registered accounts (their
    // passwords salted and hashed), the devices, which key and account each belongs to, and the
    // tokens of their sign-ins. restore() takes back what state() gave.
    Json state() const;
    void restore(const Json &state);

    // The job `id` as GET "/api/jobs" lists it, or an empty object.
    Json job(const QString &id) const;
    // The ids of the jobs, first made first.
    QStringList jobIds() const;
    // The last snapshot computer `host` published on its bridge, or an empty object.
    Json snapshot(const QString &host) const;
    // Sends the command frame of job `id` again under a new job id, as a relay that replays
    // what it carried; returns the new job's id, or empty when the computer is not connected.
    QString replay(const QString &id);

    RelayPairings &pairings() { return m_pairings; }
    RelayDevices &devices() { return m_devices; }
    // The conversations of `account`.
    const RelayConversations &conversations(const QString &account) const;
    // Every `stop` and `approval` frame the relay forwarded, in order, while the relay records.
    const std::vector<Json> &forwarded() const { return m_forwarded; }

    // Each step of the road the relay sees, in words, for a person watching.
    std::function<void(const QString &)> narrate;
    // Each state a computer reports for a job, as it arrives: several may come in one read.
    std::function<void(const QString &jobId, const QString &state)> jobStateReported;
    // Writes state() where the relay keeps it; false when it could not. When set, a request that
    // adds or removes an account, a device, a sign-in or a device's trust is kept by it before its
    // answer goes, so that nothing acknowledged is lost if the relay is killed right after.
    std::function<bool()> keep;

private:
    // What the screens show of a refusal is its detail alone, so the texts are a person's words.
    static inline const QString &notSignedIn = relayNotSignedIn;
    static inline const QString computerOffline = QStringLiteral("Компьютер сейчас не в сети");
    static inline const QString computerOfAnother = QStringLiteral(
        "Этот компьютер подключён к другому аккаунту локального сервера связи: войдите в него, ключ установки остаётся за ним");
    static inline const QString noRoomInKeptState
        = QStringLiteral("Локальный сервер связи хранит предельный объём данных: удалите ненужные устройства и повторите");
    static inline const QString notKept
        = QStringLiteral("Локальный сервер связи не смог сохранить изменение на диске: повторите позже");
    static inline const QString tooManyJobs
        = QStringLiteral("Слишком много незавершённых задач этого аккаунта: дождитесь окончания прежних");
    // The states a job ends in.
    // A refresh secret is this before the token it renews.
    static inline const QString refreshPrefix = QStringLiteral("refresh-");
    static inline const QStringList endedStates{"completed", "failed", "interrupted", "unknown"};
    // The tasks an account keeps for GET "/api/jobs": past this, its oldest finished one goes.
    static constexpr qsizetype keptJobs = 200;
    // The remembered and installation sign-in requests an account keeps, begun or answered.
    static constexpr qsizetype keptSignIns = 64;
    // The voice messages an account keeps, uploaded or not.
    static constexpr qsizetype keptVoiceMessages = 64;
    // The devices an account signs in with a password; its devices already known still sign in.
    static constexpr qsizetype keptDevices = 64;
    // The sign-ins a device keeps at once; past them, its oldest ends.
    static constexpr qsizetype keptDeviceSignIns = 8;
    // The longest body a request without a sign-in brings.
    static constexpr qint64 openBodyLimit = 64 * 1024;
    // What the kept state may hold, each device counted with its most sign-ins, before it refuses
    // new accounts and devices: a program keeping it reads back 16 MiB, and names may still grow.
    static constexpr qint64 keptStateBudget = 12 << 20;
    // The accounts the relay registers.
    static constexpr qsizetype keptAccounts = 1000;
    // The bridges open at once with one sign-in, and for one account: one account's computers
    // leave the relay's other places to the rest.
    static constexpr qsizetype keptBridgesPerSignIn = 4;
    static constexpr qsizetype keptBridgesPerAccount = 32;
    // The longest state and detail a computer reports for a job: a report of a longer state is
    // not kept, and a longer detail is dropped from it.
    static constexpr qsizetype keptJobState = 64;
    static constexpr qsizetype keptJobDetail = 64 * 1024;
    static RelayReply refused(int status, const QString &detail);
    // The hash of a signed proof that names it in replies: "<body>.<signature>" hashed.
    static QString proofHash(const Json &proof);

    struct Job
    {
        QString id;
        QString account;
        QString host;
        Json frame;
        QString state;
        QString detail;
    };

    // The device a request's bearer token signed in, or empty.
    QString caller(const RelayRequest &request) const;
    // A new sign-in token of `device`, "<kind>-<device>-<random>"; the bridges of the sign-in it
    // `renewed`, if any, go on under it.
    QString addToken(const QString &kind, const QString &device, const QString &renewed = {});
    // Ends the sign-in of `token`.
    void dropToken(const QString &token);
    // A refusal of a request that needs a sign-in and brings none; none for the paths open to
    // a person not signed in.
    std::optional<RelayReply> unsignedRefusal(const QString &relayPath, const RelayRequest &request) const;
    // Refuses a request whose address names an id longer than a body's id may be.
    static std::optional<RelayReply> addressRefusal(const RelayRequest &request);
    // Refuses from its head, unread, a body longer than openBodyLimit: 413 on a path open without
    // a sign-in, where no field is long, whoever sends it; the 401 of any other that brings none.
    std::optional<RelayReply> unsignedBodyRefusal(const QString &relayPath, const RelayRequest &head, qint64 length) const;
    // Whether `device` is a known device of the account `caller` signed in to.
    bool ofCallersAccount(const QString &device, const QString &caller) const;
    RelayReply me(const RelayRequest &request) const;
    // This relay recovers no membership: an untrusted device is told to use a trusted one when
    // its account has one.
    RelayReply ownerRecoveryStatus(const RelayRequest &request) const;
    // The device's lease of POST "/api/auto-host/pulse", held by the instance that pulsed.
    RelayReply leasePulse(const RelayRequest &request);
    RelayReply hostView(const RelayRequest &request) const;
    RelayReply submit(const RelayRequest &request);
    RelayReply jobs(const RelayRequest &request) const;
    RelayReply submitAction(const RelayRequest &request);
    RelayReply action(const RelayRequest &request) const;
    // The latest delivery of a command, asked for by its command id.
    RelayReply wakeTaskStatus(const RelayRequest &request) const;
    RelayReply createAudio(const RelayRequest &request);
    // Keeps a voice message's audio, letting go of the account's others when its room is spent.
    RelayReply uploadAudio(const RelayRequest &request);
    RelayReply registerAccount(const RelayRequest &request);
    // A remembered sign-in begun: its device, the key it proves, and, for a device not known yet,
    // what its finish adds; nothing of it is kept in the state before that.
    struct Begun
    {
        QString device;
        QString key;
        QString account;
        QString deviceName;
        bool computer = false;
        bool isNew = false;
        // The token of the sign-in a refresh renews.
        QString renews;
    };
    // One account's remembered sign-in request: what its begin brought until its finish, and the
    // reply its finish gave.
    struct Remembered
    {
        std::optional<Begun> begun;
        QString secret;
        std::optional<Json> result;
    };
    // The account and request of id `requestId` that `matches`; none when no account's does.
    std::optional<std::pair<QString, Remembered *>> remembered(const QString &requestId,
                                                               const std::function<bool(const Remembered &)> &matches);
    std::optional<std::pair<QString, const Remembered *>> remembered(const QString &requestId,
                                                                     const std::function<bool(const Remembered &)> &matches) const;
    // Sets or clears what `request` began, holding the id of a new device it names.
    void setBegun(Remembered &request, std::optional<Begun> begun);
    // Forgets `account`'s request of id `requestId`.
    void forgetRemembered(const QString &requestId, const QString &account);
    // The sign-in with a name and password begins for a device, known or new; an empty device
    // when refused.
    Begun passwordSignIn(const Json &body) const;
    // A device id no device, kept or begun, has.
    QString freeDeviceId() const;
    // Adds the device `begun` names when it is new, and its key; a refusal when the account
    // holds its most devices, another sign-in took the key, or another account the computer.
    std::optional<RelayReply> addBegunDevice(const Begun &begun);
    // Whether the kept state, every device counted with its most sign-ins and `newDevice` (when
    // given) too, is under keptStateBudget, so that it may grow by an account or that device.
    bool roomInKeptState(const QString &newDevice = {}) const;
    // The device whose remembered sign-in a refresh renews: the refresh secret its finish gave,
    // brought with the key that signed it in; empty otherwise.
    QString refreshingDevice(const Json &body) const;
    // The token of the sign-in a refresh of `device` renews: the one its refresh secret names, else
    // the one it brings as its bearer; empty when neither is the device's.
    QString renewedToken(const RelayRequest &request, const QString &device) const;
    RelayReply beginRemembered(const RelayRequest &request);
    RelayReply finishRemembered(const RelayRequest &request);
    RelayReply changePassword(const RelayRequest &request);
    // Account routes (relay_world_account.cpp).
    void routeAccount();
    RelayReply logout(const RelayRequest &request);
    // What the relay tells of a remembered sign-in that may have been finished: the finish's own
    // reply, and whether it was committed at all.
    RelayReply rememberedResult(const RelayRequest &request) const;
    RelayReply recoverRemembered(const RelayRequest &request);
    RelayReply acknowledgeRemembered(const RelayRequest &request);
    // This relay offers no owner recovery (see ownerRecoveryStatus): nothing begun is admitted.
    RelayReply ownerRecoveryResult(const RelayRequest &request) const;
    // Refuses, as a ValidationFailure, a sign-in request whose ids, keys or secrets are no short texts.
    static void checkSignInFields(const Json &body);
    // Counts a sign-in request `account` began; past keptSignIns of them, its oldest is forgotten.
    void notePendingSignIn(const QString &account, const QString &requestId);
    // Whether a password sign-in comes from this computer while its installation's device is of
    // another account: the device is the one the computer's broker signs for, and one account's.
    bool computerOfAnotherAccount(const Json &body) const;
    // False when a password sign-in would add a device to an account that has its most.
    bool roomForDevice(const Json &body) const;
    // Ends every sign-in of `device` and closes its computer's bridge.
    void endSignIns(const QString &device);
    // Closes every bridge `ended` names, telling each its access ended: nothing reaches it after,
    // and nothing it sends is taken.
    void closeBridges(const std::function<bool(const RelayBridge *)> &ended);
    // Installation routes (relay_world_installations.cpp): a fresh login is bound to the key of
    // the installation it came from, or swapped for the login of the installation's own earlier
    // device, each proven by the installation's signature of a context the relay issued.
    void routeInstallations();
    RelayReply currentInstallation(const RelayRequest &request) const;
    RelayReply installationChallenge(const RelayRequest &request);
    RelayReply bindInstallation(const RelayRequest &request);
    RelayReply restoreInstallation(const RelayRequest &request);
    RelayReply installationResult(const RelayRequest &request) const;
    // The installation request of the body's request id that the caller began, or null.
    const Json *installationRequest(const RelayRequest &request, const char *purpose) const;
    // The key `device` signed in with, or empty.
    QString deviceKey(const QString &device) const;
    // The device of `account` that signs in with `key`, or empty.
    QString keyDevice(const QString &account, const QString &key) const;
    // Conversation routes (relay_world_conversations.cpp).
    void routeConversations();
    RelayReply currentConversation(const RelayRequest &request) const;
    RelayReply conversation(const RelayRequest &request) const;
    RelayReply resolveConversation(const RelayRequest &request) const;
    RelayReply selectConversation(const RelayRequest &request);
    RelayReply submitToConversation(const RelayRequest &request);
    // Forwards a stop or an approval answer to the computer that runs the job.
    RelayReply forwardToJob(const RelayRequest &request, const char *type);
    RelayReply conversationReply(const QString &account, const RelayConversations::Conversation *conversation) const;
    // The conversations of the account of device `device`, made when it has none yet.
    RelayConversations &conversationsOf(const QString &device);
    // A computer archives the finished messages of its open conversation; any device of the
    // account pages them.
    RelayReply archiveConversation(const RelayRequest &request);
    RelayReply conversationMessages(const RelayRequest &request) const;

    // The device list's presence of `device`: online from a live connection while its computer's
    // bridge is open or the lease of its last pulse runs, else online from recent contact for a
    // while after its last request; with the time of its last contact.
    Json presence(const QString &device) const;
    // The open bridge of computer `host`, or none when it is not connected.
    RelayBridge *liveBridge(const QString &host) const;
    void noteContact(const RelayRequest &request);

    // Makes the conversation a computer's snapshot names, counted in its account's records; not
    // made, and told, when its ids are too long or the account has no room.
    void keepSnapshotConversation(const QString &host, const Json &snapshot);
    // The detail of a job's `report`, counted in its account's records; empty, and told, when it
    // is too long or the account has no room for it: the state it reports is kept all the same.
    QString reportedDetail(const Job &job, const Json &report);
    // What a job's reported detail counts under in its account's records.
    static QString jobKey(const QString &id);
    void adoptBridge(RelayBridge *bridge);
    // Why a bridge that names sign-in `token` of computer `host` is not taken, when its sign-in or
    // its account has its most bridges open; empty when it is taken.
    QString bridgeRefusal(const QString &token, const QString &host) const;
    void bridgeFrame(RelayBridge *bridge, const Json &frame);
    // Refuses a task whose ids a later call answers with are missing or longer than an id.
    static void checkTaskFields(const Json &frame);
    // Whether `account` may start one more task, letting go of its oldest finished one when at
    // its count; false when all it keeps are unfinished.
    bool roomForJob(const QString &account);
    QString startJob(const QString &account, const QString &host, Json frame);
    void tell(const QString &text) const;
    const Job *findJob(const QString &id) const;
    Job *findJob(const QString &id);

    RelayDouble &m_relay;
    Clock &m_clock;
    RelayPairings m_pairings;
    RelayDevices m_devices;
    // Token to device id, and device id to its tokens, oldest first.
    QMap<QString, QString> m_tokens;
    QMap<QString, QStringList> m_deviceTokens;
    // Remembered-session request id to each account's request of that id: the ids an account's
    // devices pick never meet another account's.
    QMap<QString, QMap<QString, Remembered>> m_remembered;
    // The ids of new devices that begun sign-ins hold.
    QSet<QString> m_begunDevices;
    QMap<QString, QPointer<RelayBridge>> m_bridges;
    QMap<QString, Json> m_snapshots;
    // Account to its conversations and their current one.
    QMap<QString, RelayConversations> m_conversations;
    std::vector<Json> m_forwarded;
    std::vector<Job> m_jobs;
    // The jobs made in this run, which number their ids.
    qint64 m_jobsMade = 0;
    // Device to the epoch of its lease and the instance that holds it.
    QMap<QString, std::pair<qint64, QString>> m_leases;
    // Device to the end of the lease its last pulse was given, Unix seconds.
    QMap<QString, qint64> m_leaseEnds;
    // Device to its last contact, Unix seconds.
    QMap<QString, double> m_lastContact;
    // Account to its voice message audio by id.
    QMap<QString, QMap<QString, QByteArray>> m_audio;
    // Begins every job id of this run, so that a relay started again on its kept folder hands
    // out no id a computer journaled before.
    const QString m_jobRun;
    // Name to the salted hash of the password of the accounts a person registered, once
    // openAccounts() was called.
    QMap<QString, QString> m_accounts;
    std::function<QString(const QString &)> m_installation;
    // Account to the ids of its sign-in requests kept above, oldest first.
    QMap<QString, QStringList> m_pendingSignIns;
    // Account to its installation requests: id to {"purpose", "login_device", "public_key",
    // "context"} and, once restored, the "reply" its result repeats.
    QMap<QString, QMap<QString, Json>> m_installationRequests;
    // Account to the public keys of its devices, each to the device its first sign-in with it
    // made: one computer signs in to another account with the same key as another device.
    QMap<QString, QMap<QString, QString>> m_keyDevices;
    // Device to the registered account it signed in to; the others are the first account's.
    QMap<QString, QString> m_deviceAccounts;
    RelayDeviceDirectory m_directory;
    RelayTransfers m_transfers;
    RelayHistoryArchive m_archive;
    RelayVscodeHistory m_vscode;
    RelayWakePermissions m_wakePermissions;
    RelayPowerMemberships m_powerMemberships;
    RelayUsageLedger m_usage;
    // The paths a person reaches before signing in.
    RelayRoutes m_openPaths;
    // The paths whose success adds or removes what state() holds: kept before they are answered.
    RelayRoutes m_keptPaths;
    // A durable path's success is kept before it goes; a reply in its place when it could not be.
    std::optional<RelayReply> keptBeforeAnswer(const QString &relayPath, const RelayRequest &request, const RelayReply &reply);
    // What each account may keep: its records under keys the client picks, the content of its
    // files (one is up to 25 MiB), and its voice messages (one is up to 10 MiB).
    RelayBudget m_records{8 << 20};
    RelayBudget m_files{32 << 20};
    RelayBudget m_voice{12 << 20};
    // Its conversation histories, archived or uploaded, and those being uploaded (a message is up
    // to 7 MiB, and a chat uploaded again counts twice until its upload finishes).
    RelayBudget m_history{16 << 20};
    // The last snapshots of its computers (one carries up to 6 MiB of messages).
    RelayBudget m_views{16 << 20};
    // Its computers' VS Code chat catalogues: a computer lists every chat of its agent, tens of
    // thousands for some, and each holds about a kilobyte here.
    RelayBudget m_catalogues{80 << 20};

    QString accountOf(const QString &device) const;
    // What the route groups ask of these sign-ins.
    RelayAccess access();
};

} // namespace brevanta::local_relay
