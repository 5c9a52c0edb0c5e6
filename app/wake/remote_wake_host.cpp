/*
 * Handles remote wake on one device from two sides: it signs and publishes the owner's permission
 * to be woken, and it mediates wakes that other devices ask for. A mediated wake passes through
 * configure, which stores a profile, routes, which lists usable profiles, reserve, which books one
 * signal, and signal, which spends the booking and sends. These steps share journal records bound
 * to the current scope, and they check that scope again after waiting, because the account can
 * change while a coroutine is suspended. With a native vault, routes, reserve and signal are
 * forwarded to the security broker, and only its answers are checked here.
 */
#include "app/wake/remote_wake_host.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_packet.h"
#include "app/wake/wake_permission.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace brevanta {

// Refusals reach the caller as the text of a ValidationFailure, either one of these sentences for
// people or a "wake_" code for programs. A caller that compares texts depends on the exact
// wording.
const QString RemoteWakeHost::accountChanged = QStringLiteral("Аккаунт или устройство изменились");
const QString RemoteWakeHost::mediationForbidden = QStringLiteral("На этом устройстве не разрешена передача сигнала пробуждения");
const QString RemoteWakeHost::signalForbidden = QStringLiteral("Передача сигнала не разрешена");
const QString RemoteWakeHost::deviceRevoked = QStringLiteral("Разрешение устройства отозвано");
const QString RemoteWakeHost::permissionsChanged = QStringLiteral("Разрешения устройства изменились");
const QString RemoteWakeHost::targetDisabled = QStringLiteral("Удалённый запуск выключен на целевом компьютере");
const QString RemoteWakeHost::noCommonNetwork
    = QStringLiteral("Устройства не имеют подходящего общего сетевого подключения");
const QString RemoteWakeHost::targetLimit = QStringLiteral("Достигнут предел настроенных целей");
const QString RemoteWakeHost::configurationChanged
    = QStringLiteral("Настройка целевого компьютера изменилась. Повторите проверку.");
const QString RemoteWakeHost::permissionChanged = QStringLiteral("Разрешение изменилось. Повторите проверку");
// The number is fixed in the text while the check itself uses cooldownMs, so the two have to be
// changed together.
const QString RemoteWakeHost::signalCooldown = QStringLiteral("Подождите15сек перед следующим сигналом");
const QString RemoteWakeHost::profileChanged = QStringLiteral("Разрешение или настройки пробуждения изменились");
const QString RemoteWakeHost::permissionOutdated = QStringLiteral("Разрешение цели отключено или устарело");
const QString RemoteWakeHost::mediatorNetworkChanged = QStringLiteral("Сеть посредника изменилась. Повторите проверку");
const QString RemoteWakeHost::unsupportedMethod = QStringLiteral("Неподдерживаемый механизм пробуждения");
const QString RemoteWakeHost::changedBeforeSignal
    = QStringLiteral("Настройка или разрешение изменились до отправки сигнала");

namespace {

// Both slot names are keys of stored records. After a rename the existing records would no longer
// be found, so the owner's choice and the list of profiles would read as absent.
const QString permissionSlot = QStringLiteral("owner-permission-v2");
const QString indexSlot = QStringLiteral("configured-profiles-v2");
// A requester's clock may run this far from the mediator's, and an offer lasts this long.
constexpr std::int64_t offerSeconds = 65;
constexpr std::int64_t clockAllowance = 5;
// Measured on the encoded body before it is decoded, so an oversized offer is refused without
// being parsed.
constexpr qsizetype offerBodyLimit = 16384;
constexpr std::size_t offerInterfaceLimit = 16;
// The broker allowed a wake work but its answer lacks what the requester needs.
const QString brokerAnswerIncomplete = QStringLiteral("Некорректный ответ службы безопасности");

// Being noreturn lets functions that return a value, such as offerRecord, end in a refusal without
// a return statement after it.
[[noreturn]] void refuse(const QString &text)
{
    throw ValidationFailure(text);
}

// Accepts exactly 64 lowercase hex digits. Without the anchoring a text of 65 digits would match
// through the 64 inside it. Profiles must pass this before reserve and signal build slot names
// from them.
bool isHex64(const Json &value)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    const std::optional<QString> text = jsonAs<QString>(value);
    return text && pattern.match(*text).hasMatch();
}

// The length runs from 16 to 100 characters inclusive, so 15 are refused. A value that is not a
// string is refused as well.
bool isSignalId(const Json &value)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{16,100}")));
    const std::optional<QString> text = jsonAs<QString>(value);
    return text && pattern.match(*text).hasMatch();
}

// A missing member or one that is no integer reads as 0, and callers rely on that: an absent
// expiry counts as long past, an absent cooldown time as long ago, and an absent generation makes
// the next one 1.
std::int64_t memberInteger(const Json &object, std::string_view key)
{
    return jsonMemberAs<std::int64_t>(object, key).value_or(0);
}

// Equal size together with the presence of every key rules out extra members, provided the listed
// keys are distinct. With four keys listed, an object holding those four and a fifth fails on size
// alone.
bool hasExactly(const Json &value, std::initializer_list<const char *> keys)
{
    if (!value.is_object() || value.size() != keys.size())
        return false;
    return std::ranges::all_of(keys, [&](const char *key) { return value.contains(key); });
}

QString profileSlot(const QString &profile)
{
    return QStringLiteral("profile-") + profile;
}

// The cooldown has a slot apart from the profile, so configuring the profile again, which replaces
// its whole record, does not shorten a running pause.
QString cooldownSlot(const QString &profile)
{
    return QStringLiteral("cooldown-") + profile;
}

// The signed offer's result record, or "wake_offer_invalid".
Json offerRecord(const Json &offer)
{
    // A body that cannot be decoded and one that decodes to something other than an object end in
    // the same refusal. The refusal stands after the try block, so the handler here cannot swallow
    // it.
    try {
        Json record = decodeRecordBody(offer);
        if (record.is_object())
            return record;
    } catch (const Failure &) {
    }
    refuse(QStringLiteral("wake_offer_invalid"));
}

} // namespace

// Outcome of one publication run, owned jointly by the run and its waiters so that it outlives the
// reset of m_publishing. The result must be set before done completes, since waiters read it as
// soon as they resume.
struct RemoteWakeHost::Publication
{
    Completion done;
    bool result = false;
};

RemoteWakeHost::RemoteWakeHost(std::shared_ptr<WakeHostLink> link, PowerHostTools tools, WakeHostSystem system,
                               QObject *parent)
    : QObject(parent)
    , m_link(std::move(link))
    , m_inspector(system.inspection)
    , m_tools(std::move(tools))
    , m_sender(system.sender)
    , m_powerRoot(system.inspection.root)
    , m_library(system.library)
{
    // The guard answers true while the controller holds a power test, and false when there is no
    // controller. It captures this, so its registration must not outlast the host.
    m_link->registerAccountGuard(this, [this] {
        const WakeTargetController *controller = m_link->controller();
        return controller && controller->powerTestId().has_value();
    });
}

RemoteWakeHost::~RemoteWakeHost()
{
    // The link is shared and may live on after this object. A guard left behind would be called
    // with a dangling pointer.
    m_link->unregisterAccountGuard(this);
}

// One text made of relay address, network and device. It selects the journal's records and also
// serves as the mark by which check notices a change, so a different relay counts as a change even
// with equal ids.
QString RemoteWakeHost::scope() const
{
    RelayClient &relay = m_link->relay();
    const RelayScope now = relay.scope();
    return wakeScope(relay.relayBaseUrl().toString(), now.networkId, now.deviceId);
}

// Called after nearly every wait with the scope text taken at the start of the operation. An
// unchanged scope is not enough: a device that has signed out or lost its trusted flag in the
// meantime is refused too.
void RemoteWakeHost::check(const QString &scopeText) const
{
    const RelayScope now = m_link->relay().scope();
    if (scope() != scopeText || !now.signedIn || !now.trusted)
        refuse(accountChanged);
}

// Binds the journal to the scope of this moment. Operations take it once at their start, because a
// second call after a wait could give the records of another account.
VaultWakeJournal RemoteWakeHost::journal() const
{
    return VaultWakeJournal(m_link->deviceVault(), scope());
}

std::int64_t RemoteWakeHost::nowSeconds() const
{
    return nowMs() / 1000;
}

// Wall time comes from the relay's clock, and nowSeconds derives from it, so expiry and cooldown
// checks follow one source. Cooldown times are stored in milliseconds while expiries are in
// seconds.
qint64 RemoteWakeHost::nowMs() const
{
    return m_link->relay().clock().wallMs();
}

// An absent id reads as an empty text. Comparisons with an optional record member still fail when
// that member is missing, because an empty optional does not equal an empty text.
QString RemoteWakeHost::network() const
{
    return m_link->relay().scope().networkId.value_or(QString());
}

QString RemoteWakeHost::device() const
{
    return m_link->relay().scope().deviceId.value_or(QString());
}

// The longer of the cooldown and a standing reservation, never below 0. The 999 rounds up: with
// 14001 ms left the sum is 15000 and gives 15, with 1 ms left it gives 1, with 0 left it gives 0.
// A reservation's expiry is already in seconds and is compared directly.
std::int64_t RemoteWakeHost::cooldownSeconds(const Json &cooldown, const Json &record, qint64 nowMs)
{
    std::int64_t seconds = 0;
    if (cooldown.is_object())
        seconds = (memberInteger(cooldown, "time") + cooldownMs - nowMs + 999) / 1000;
    const Json reservation = record.value("reservation", Json());
    if (reservation.is_object())
        seconds = std::max<std::int64_t>(seconds, memberInteger(reservation, "expires") - nowMs / 1000);
    return std::max<std::int64_t>(seconds, 0);
}

// ---- The owner's permission ------------------------------------------------------------------

QCoro::Task<> RemoteWakeHost::setOwnerPermission(bool enabled)
{
    // The choice is saved before it is published, so if publishing fails it stays in the journal
    // as pending and a later publication takes it up. Failures of publication itself do not
    // surface here, only a changed scope or a journal error does.
    const QString scopeText = scope();
    check(scopeText);
    // The choice belongs to this scope: its record is read and written only here.
    const VaultWakeJournal permissions = journal();
    QCoro::Task<Json> updating = permissions.update([enabled](const Json &previous) {
        // The new record has no signature, expiry or configuration, which forces publication to
        // sign again even if the previous permission still had time left. The generation rises
        // with each choice, from 3 to 4 for instance, and starts at 1 without an earlier record.
        return Json{{"generation", memberInteger(previous, "generation") + 1}, {"enabled", enabled}, {"pending", true}};
    });
    co_await std::move(updating);
    check(scopeText);
    QCoro::Task<bool> publishingNow = publishPermission();
    co_await std::move(publishingNow);
    check(scopeText);
    QCoro::Task<Json> reading = permissions.read(permissionSlot);
    const Json record = co_await std::move(reading);
    check(scopeText);
    if (jsonMemberTrue(record, "pending")) {
        // The first publication may have been one that started before the new choice.
        QCoro::Task<bool> again = publishPermission();
        co_await std::move(again);
    }
    check(scopeText);
}

QCoro::Task<bool> RemoteWakeHost::publishPermission()
{
    // Only one publication runs at a time, and later callers wait for it and share its result. The
    // local shared pointer is needed because the run clears m_publishing before it wakes its
    // waiters.
    if (m_publishing) {
        const std::shared_ptr<Publication> running = m_publishing;
        co_await running->done;
        co_return running->result;
    }
    QCoro::Task<bool> started = publishing();
    co_return co_await std::move(started);
}

QCoro::Task<bool> RemoteWakeHost::publishing()
{
    const auto running = std::make_shared<Publication>();
    // QCoro tasks start running when they are called, so this is set before publishPermission can
    // be entered again. It has to stay ahead of the first wait, or two runs could overlap.
    m_publishing = running;
    bool result = false;
    try {
        QCoro::Task<bool> publishingNow = publication();
        result = co_await std::move(publishingNow);
    } catch (const std::exception &) {
        // Publication stays silent: the record keeps its last state and a later change retries.
    }
    running->result = result;
    // Cleared before done completes, so a waiter that resumes and publishes again starts a new run
    // instead of joining the finished one. The second attempt in setOwnerPermission depends on
    // this.
    if (m_publishing == running)
        m_publishing.reset();
    running->done.complete();
    co_return result;
}

QCoro::Task<bool> RemoteWakeHost::publication()
{
    const QString scopeText = scope();
    // A permission signed for this scope is stored and posted only for it.
    const VaultWakeJournal permissions = journal();
    QCoro::Task<Json> reading = permissions.read(permissionSlot);
    Json record = co_await std::move(reading);
    check(scopeText);
    QCoro::Task<Json> settingsReading = m_tools.settings();
    const Json settings = co_await std::move(settingsReading);
    check(scopeText);
    // Holds the record as it was read, which replaceIf compares with later. It stays null when
    // there was none, so the default record created below is stored only if no choice has appeared
    // meanwhile.
    Json expected;
    if (record.is_null()) {
        // Without a record the owner has not chosen yet, and the wake_enabled setting decides.
        // When it is off nothing is signed or posted, otherwise generation 1 is created as
        // enabled.
        if (!jsonMemberTrue(settings, "wake_enabled"))
            co_return false;
        record = Json{{"generation", 1}, {"enabled", true}, {"pending", true}};
    } else {
        expected = record;
    }
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    const Json report = co_await std::move(inspecting);
    check(scopeText);
    const QString configuration = jsonMemberText(report, "configuration");
    const std::optional<QString> signedFor = jsonMemberAs<QString>(record, "configuration");
    // A permission covers one configuration. When the inspected one differs from the one signed
    // for, the generation rises and the old signature is dropped, so mediators can tell the new
    // permission from the old. A record that was never signed has no configuration and keeps its
    // generation.
    if (signedFor && *signedFor != configuration) {
        record["generation"] = memberInteger(record, "generation") + 1;
        record["signed"] = nullptr;
        record["pending"] = true;
    }

    const std::int64_t now = nowSeconds();
    // A signed permission is reused while at least renewBeforeSeconds remain. A renewal for time
    // alone keeps the generation, so it does not look like a new choice to mediators.
    const bool fresh = record.value("signed", Json()).is_object() && memberInteger(record, "expires") >= now + renewBeforeSeconds;
    if (!fresh) {
        const QString own = device();
        const Json permission{{"kind", "wake-permission"},
                              {"network", network().toStdString()},
                              {"target", own.toStdString()},
                              {"generation", memberInteger(record, "generation")},
                              {"configuration", configuration.toStdString()},
                              {"enabled", jsonMemberTrue(record, "enabled")},
                              {"expires", now + permissionSeconds}};
        // Has the same eleven members that configure demands of an offer's record. This device is
        // both sender and target, and the request digest is taken over the permission itself.
        const Json result{{"version", 1},
                          {"kind", "resource-result"},
                          {"network", network().toStdString()},
                          {"sender", own.toStdString()},
                          {"target", own.toStdString()},
                          {"id", (QStringLiteral("policy-") + wakeNonce()).toStdString()},
                          {"request_sha256", wakeDigest(permission).toStdString()},
                          {"state", "completed"},
                          {"result", permission},
                          {"error", ""},
                          {"issued", now}};
        Json signedResult;
        // With a native vault the broker is asked to sign and the signed record is taken out of
        // its reply, otherwise the vault signs directly. Both paths meet in signedResult, and
        // anything but an object ends the run before something is stored.
        if (m_link->deviceVault().native()) {
            QCoro::Task<Json> asking = m_tools.broker(Json{{"op", "desktop.result"}, {"resource_result", result}});
            const Json reply = co_await std::move(asking);
            signedResult = LinuxSecurityIngress::signedRecord(reply);
        } else {
            QCoro::Task<Json> signing = m_link->deviceVault().sign(result);
            signedResult = co_await std::move(signing);
        }
        check(scopeText);
        if (!signedResult.is_object())
            co_return false;
        record["signed"] = signedResult;
        record["expires"] = permission.at("expires");
        record["configuration"] = configuration.toStdString();
        record["pending"] = true;
        // Stored before it is posted, and only if the record is still the one read at the start.
        // If the owner chose anew while the signature was made, this run gives up instead of
        // overwriting that choice, which stays pending.
        QCoro::Task<bool> storing = permissions.replaceIf(expected, record);
        const bool storingResult = co_await std::move(storing);
        if (!storingResult)
            co_return false;
    }
    check(scopeText);
    // Nothing is left to post once an earlier run has had this permission confirmed. A run that
    // signed above has set pending and goes on.
    if (!jsonMemberTrue(record, "pending"))
        co_return true;

    QCoro::Task<JsonObject> posting
        = m_link->relay().call(QStringLiteral("/api/wake-permission"), record.at("signed").get_ref<const JsonObject &>());
    const Json reply = co_await std::move(posting);
    check(scopeText);
    // The relay must confirm this very generation. Any other answer leaves pending set, so the
    // next run posts the stored signature again.
    if (!jsonMemberTrue(reply, "saved") || jsonMemberAs<std::int64_t>(reply, "generation") != memberInteger(record, "generation"))
        co_return false;
    QCoro::Task<Json> rereading = permissions.read(permissionSlot);
    const Json current = co_await std::move(rereading);
    // The owner may have chosen anew during the post. Generation 4 must not be marked as published
    // because generation 3 was confirmed, so pending is cleared only for an equal generation, and
    // replaceIf compares the whole record once more.
    if (memberInteger(current, "generation") == memberInteger(record, "generation")) {
        Json saved = record;
        saved["pending"] = false;
        QCoro::Task<bool> storing = permissions.replaceIf(record, saved);
        co_await std::move(storing);
    }
    co_return true;
}

void RemoteWakeHost::syncPermission()
{
    const WakeTargetController *controller = m_link->controller();
    // A test id without an active transition means that a power test was left open, which
    // recoverShutdownAfterBoot takes up. m_recovering keeps repeated calls from starting a second
    // recovery.
    if (controller && controller->powerTestId() && !controller->powerTransitionActive() && !m_recovering) {
        m_recovering = true;
        // The host is passed as a parameter because parameters are copied into the coroutine
        // frame, whereas captures would vanish with the temporary lambda at its first suspension.
        // The QPointer tells afterwards whether the host still exists before its flag is touched.
        [](RemoteWakeHost *host) -> QCoro::Task<> {
            const QPointer<RemoteWakeHost> alive(host);
            try {
                QCoro::Task<> recovering = host->recoverShutdownAfterBoot();
                co_await std::move(recovering);
            } catch (const std::exception &) {
                // A later change of the link tries again.
            }
            if (alive)
                alive->m_recovering = false;
        }(this);
    }
    const RelayScope now = m_link->relay().scope();
    if (!m_link->connected() || !now.signedIn || !now.trusted || m_publishing || nowMs() < m_nextPublishMs)
        return;
    // Set before the attempt and not after its success, so failing publications are also held to
    // one start per publishPauseMs. setOwnerPermission calls publishPermission directly and does
    // not wait for this.
    m_nextPublishMs = nowMs() + publishPauseMs;
    publishPermission();
}

// ---- Mediation -------------------------------------------------------------------------------

QCoro::Task<bool> RemoteWakeHost::mediatorAllowed(Json intent)
{
    // A device that names itself as both sender and target needs no mediator setting. For any
    // other intent the setting is read anew on each call, which is how configure and signal notice
    // that it was switched off while they ran.
    const QString own = device();
    if (jsonMemberText(intent, "sender") == own && jsonMemberText(intent, "target") == own)
        co_return true;
    QCoro::Task<Json> reading = m_tools.settings();
    const Json settings = co_await std::move(reading);
    co_return jsonMemberTrue(settings, "wake_mediator");
}

QCoro::Task<> RemoteWakeHost::requireMediator(Json intent, QString refusal)
{
    QCoro::Task<bool> allowing = mediatorAllowed(std::move(intent));
    const bool allowed = co_await std::move(allowing);
    if (!allowed)
        refuse(refusal);
}

void RemoteWakeHost::refuseRevoked(const QString &peer) const
{
    // The own device is not looked up in the list. A peer missing from the list, or listed without
    // these flags, passes here. Only an explicit revoked true or trusted false refuses.
    if (peer == device())
        return;
    for (const Json &entry : m_link->devices()) {
        if (jsonMemberText(entry, "id") != peer)
            continue;
        if (jsonMemberAs<bool>(entry, "revoked") == true || jsonMemberAs<bool>(entry, "trusted") == false)
            refuse(deviceRevoked);
        return;
    }
}

QCoro::Task<QString> RemoteWakeHost::checkedPeerKey(QString peer)
{
    // The device list is consulted on both sides of the key lookup, because a revocation can
    // arrive while the lookup is suspended and the key would then be returned for a revoked
    // device.
    refuseRevoked(peer);
    QCoro::Task<QString> keying = m_tools.powerPeerKey(peer);
    const QString key = co_await std::move(keying);
    refuseRevoked(peer);
    co_return key;
}

QCoro::Task<bool> RemoteWakeHost::usableProfile(Json record, std::optional<Json> revision, QString requester,
                                                QString requesterKey)
{
    // Requires the current network and, under the requester's id, the same key that configure
    // stored, so a requester whose key changed must configure again. The revision is compared only
    // when one is given. A revoked target does not yield false here but fails through
    // checkedPeerKey.
    if (!record.is_object() || (revision && record.value("revision", Json()) != *revision)
        || jsonMemberAs<QString>(record, "network") != network()
        || jsonMemberAs<QString>(record.value("allowed", Json::object()), requester.toStdString()) != requesterKey)
        co_return false;
    QCoro::Task<QString> targetKeying = checkedPeerKey(jsonMemberText(record, "target"));
    const QString targetKey = co_await std::move(targetKeying);
    co_return targetKey == jsonMemberText(record, "target_key");
}

QCoro::Task<Json> RemoteWakeHost::nativeInterfaces() const
{
    // A failed inspection gives null instead of its own error, so callers end in their network
    // refusals rather than in an internal text.
    try {
        QCoro::Task<Json> inspecting = m_inspector.inspect();
        const Json report = co_await std::move(inspecting);
        co_return report.value("interfaces", Json());
    } catch (const std::exception &) {
        co_return Json();
    }
}

QCoro::Task<Json> RemoteWakeHost::forward(QString op, QString scopeText, Json intent, Json signedIntent, Json extra)
{
    Json request{{"op", op.toStdString()},
                 {"network", network().toStdString()},
                 {"peer", intent.value("sender", Json())},
                 {"signed", signedIntent}};
    // Members of extra are merged last and replace equal ones above. The signed intent goes along
    // unchanged, with its sender named as peer.
    request.update(extra);
    QCoro::Task<Json> asking = m_tools.broker(std::move(request));
    Json reply = co_await std::move(asking);
    check(scopeText);
    co_return reply;
}

QCoro::Task<Json> RemoteWakeHost::configure(Json value, Json intent, Json signedIntent)
{
    const QString scopeText = scope();
    // Records of the scope taken here, whatever the link moves to meanwhile.
    const VaultWakeJournal scopeJournal = journal();
    QCoro::Task<> allowing = requireMediator(intent, mediationForbidden);
    co_await std::move(allowing);
    check(scopeText);
    const Json offer = jsonMemberOrNull(value, "offer");
    const Json policy = jsonMemberOrNull(value, "policy");
    const std::optional<QString> offerBody = jsonMemberAs<QString>(offer, "body");
    // The value must consist of offer and policy alone, and the offer of body and signature alone.
    // Member types are checked here as well, so the steps below can use them directly.
    if (!value.is_object() || value.size() != 2 || !offer.is_object() || !policy.is_object() || offer.size() != 2
        || !offerBody || offerBody->size() > offerBodyLimit || !jsonMemberAs<QString>(offer, "signature"))
        refuse(QStringLiteral("wake_offer_invalid"));
    // Decoded before the signature is verified, because the record's sender says whose key to
    // verify with. Until that check further down succeeds its contents are only claims, and
    // nothing of it is stored.
    const Json record = offerRecord(offer);
    const QString requester = jsonMemberText(intent, "sender");
    // A signer of another kind reads as no name, which the key lookup refuses.
    const QString target = jsonMemberText(record, "sender");
    const Json offered = record.value("result", Json());
    // The eleven members are version, kind, network, sender, target, id, request_sha256, state,
    // result, error and issued. The record must be addressed to the requester, so an offer made
    // out to another device cannot be passed on.
    if (record.size() != 11 || jsonMemberAs<std::int64_t>(record, "version") != 1
        || jsonMemberText(record, "kind") != QLatin1String("resource-result")
        || jsonMemberText(record, "state") != QLatin1String("completed")
        || jsonMemberAs<QString>(record, "network") != network() || jsonMemberAs<QString>(record, "target") != requester
        || !jsonMemberAs<QString>(record, "sender") || !offered.is_object())
        refuse(QStringLiteral("wake_offer_invalid"));

    QCoro::Task<QString> targetKeying = checkedPeerKey(target);
    const QString targetKey = co_await std::move(targetKeying);
    check(scopeText);
    QCoro::Task<QString> requesterKeying = checkedPeerKey(requester);
    const QString requesterKey = co_await std::move(requesterKeying);
    check(scopeText);
    // Ties the record to the key that this device knows for the claimed sender. It must come
    // before any of the offer's terms are used.
    if (!DeviceVault::verify(offer, targetKey))
        refuse(QStringLiteral("wake_offer_signature"));

    const std::int64_t now = nowSeconds();
    const std::optional<std::int64_t> offerExpires = jsonMemberAs<std::int64_t>(offered, "expires");
    const std::optional<std::int64_t> issued = jsonMemberAs<std::int64_t>(record, "issued");
    const Json interfaces = offered.value("interfaces", Json());
    // With now at 1000 the offer may expire from 1000 to 1065 and may have been issued from 935 to
    // 1005. The requester's key is part of the offer, so a key changed since then invalidates it.
    // Any mismatch gives the same "expired" refusal, not only a wrong time.
    const bool offerFits = jsonMemberText(offered, "kind") == QLatin1String("wake-offer")
                           && jsonMemberAs<std::int64_t>(offered, "protocol") == 1
                           && jsonMemberAs<QString>(offered, "network") == network()
                           && jsonMemberAs<QString>(offered, "target") == target
                           && jsonMemberAs<QString>(offered, "requester") == requester
                           && jsonMemberAs<QString>(offered, "requester_key") == requesterKey && offerExpires
                           && *offerExpires >= now && *offerExpires <= now + offerSeconds
                           && isHex64(offered.value("configuration", Json())) && interfaces.is_array()
                           && interfaces.size() <= offerInterfaceLimit && issued && *issued >= now - offerSeconds
                           && *issued <= now + clockAllowance;
    if (!offerFits)
        refuse(QStringLiteral("wake_offer_expired"));

    const Json permission = verifyWakePermission(policy, targetKey, network(), target, now);
    const Json configuration = offered.at("configuration");
    // Offer and permission are signed separately, so they must name the same configuration.
    // Otherwise a permission given for one setup would cover interfaces offered from another.
    if (!jsonMemberTrue(permission, "enabled") || permission.value("configuration", Json()) != configuration)
        refuse(targetDisabled);
    QCoro::Task<Json> localReading = nativeInterfaces();
    const Json local = co_await std::move(localReading);
    check(scopeText);
    const Json pair = selectWakeLANPair(local, interfaces);
    if (pair.is_null())
        refuse(noCommonNetwork);

    // The inspection above may have suspended for a while. Both keys and the mediator setting are
    // read again so that the profile is not stored on answers that no longer hold.
    QCoro::Task<QString> targetAgain = checkedPeerKey(target);
    const QString targetAgainResult = co_await std::move(targetAgain);
    check(scopeText);
    const bool targetSame = targetAgainResult == targetKey;
    QCoro::Task<QString> requesterAgain = checkedPeerKey(requester);
    const QString requesterAgainResult = co_await std::move(requesterAgain);
    check(scopeText);
    const bool requesterSame = requesterAgainResult == requesterKey;
    QCoro::Task<bool> stillAllowed = mediatorAllowed(intent);
    const bool allowed = co_await std::move(stillAllowed);
    check(scopeText);
    if (!targetSame || !requesterSame || !allowed)
        refuse(permissionsChanged);

    // The broker names the profile and revision when the vault is native. Otherwise the profile is
    // a digest of network, target and method, so different requesters of one target share a
    // profile, while the revision comes from a fresh nonce.
    const bool native = m_link->deviceVault().native();
    QString profile;
    QString revision;
    if (native) {
        QCoro::Task<Json> forwarding
            = forward(QStringLiteral("wake.configure"), scopeText, intent, signedIntent, Json{{"wake_offer", offer}});
        const Json reply = co_await std::move(forwarding);
        if (!isHex64(reply.value("profile", Json())) || !isHex64(reply.value("revision", Json())))
            refuse(brokerAnswerIncomplete);
        profile = jsonMemberText(reply, "profile");
        revision = jsonMemberText(reply, "revision");
    } else {
        profile = wakeDigest(Json::array({network().toStdString(), target.toStdString(), "wol"}));
        revision = wakeDigest(Json(wakeNonce().toStdString()));
    }

    QCoro::Task<Json> existingReading = scopeJournal.read(profileSlot(profile));
    const Json existing = co_await std::move(existingReading);
    check(scopeText);
    const std::int64_t generation = memberInteger(permission, "generation");
    // For an unchanged target key the generation may not go back: with 5 stored, a permission of
    // generation 4 is refused even if it has not expired. A new key starts its own count, so the
    // comparison does not apply to it.
    if (existing.is_object() && jsonMemberText(existing, "target_key") == targetKey
        && memberInteger(existing, "policy_generation") > generation)
        refuse(QStringLiteral("wake_permission_stale"));
    Json allowedKeys = existing.is_object() ? existing.value("allowed", Json::object()) : Json::object();
    if (!allowedKeys.is_object())
        allowedKeys = Json::object();
    // Requesters allowed earlier are kept and this one is added, or its key is replaced. Without
    // the merge each new requester would shut out the previous ones.
    allowedKeys[requester.toStdString()] = requesterKey.toStdString();

    Json next{{"network", network().toStdString()},
              {"target", target.toStdString()},
              {"target_key", targetKey.toStdString()},
              {"configuration", configuration},
              {"pair", pair},
              {"policy_generation", generation},
              {"policy_until", permission.value("expires", Json())},
              {"method", "wol"},
              {"allowed", allowedKeys},
              {"native", native}};
    // Taken before digest, revision and profile are added, so it covers the terms alone.
    // Configuring the same terms again keeps the old revision and requesters holding it can go on,
    // while a changed expiry, pair or requester key gives a new one.
    const QString digest = wakeDigest(next);
    if (!native && existing.is_object() && jsonMemberText(existing, "digest") == digest)
        revision = jsonMemberText(existing, "revision");
    next["digest"] = digest.toStdString();
    next["revision"] = revision.toStdString();
    next["profile"] = profile.toStdString();
    // Replaces the stored record whole, so an earlier reservation is not carried over. It is
    // written before the index, so the index does not name a profile whose record was never
    // stored.
    QCoro::Task<> writing = scopeJournal.write(profileSlot(profile), next);
    co_await std::move(writing);
    check(scopeText);

    QCoro::Task<Json> indexReading = scopeJournal.read(indexSlot);
    Json index = co_await std::move(indexReading);
    check(scopeText);
    Json items = index.is_object() ? index.value("items", Json::array()) : Json::array();
    if (!items.is_array())
        items = Json::array();
    // A profile is listed once however often it is configured, and the limit applies only to new
    // entries. A listed profile can therefore be configured again when the list is full.
    if (std::find(items.begin(), items.end(), Json(profile.toStdString())) == items.end()) {
        if (items.size() >= std::size_t(profileLimit))
            refuse(targetLimit);
        items.push_back(profile.toStdString());
        QCoro::Task<> indexing = scopeJournal.write(indexSlot, Json{{"items", items}});
        co_await std::move(indexing);
        check(scopeText);
    }
    check(scopeText);
    // Storing a profile proves nothing about the target waking up, so verified is false here and
    // in the routes built below.
    co_return Json{{"profile", profile.toStdString()},
                   {"revision", revision.toStdString()},
                   {"target", target.toStdString()},
                   {"target_key", targetKey.toStdString()},
                   {"configuration", configuration},
                   {"method", "wol"},
                   {"configured", true},
                   {"verified", false}};
}

QCoro::Task<Json> RemoteWakeHost::routes(Json intent, Json signedIntent)
{
    const QString scopeText = scope();
    // Records of the scope taken here, whatever the link moves to meanwhile.
    const VaultWakeJournal scopeJournal = journal();
    QCoro::Task<> allowing = requireMediator(intent, signalForbidden);
    co_await std::move(allowing);
    check(scopeText);
    if (m_link->deviceVault().native()) {
        QCoro::Task<Json> forwarding = forward(QStringLiteral("wake.routes"), scopeText, intent, signedIntent);
        const Json reply = co_await std::move(forwarding);
        const Json profiles = reply.value("profiles", Json());
        // A route the requester could not name is left out; the others still serve.
        Json named = Json::array();
        for (const Json &route : profiles.is_array() ? profiles : Json::array()) {
            if (route.is_object() && isHex64(route.value("profile", Json())))
                named.push_back(route);
        }
        co_return Json{{"profiles", named}};
    }
    const QString requester = jsonMemberText(intent, "sender");
    QCoro::Task<QString> keying = checkedPeerKey(requester);
    const QString requesterKey = co_await std::move(keying);
    check(scopeText);
    QCoro::Task<Json> indexReading = scopeJournal.read(indexSlot);
    const Json index = co_await std::move(indexReading);
    check(scopeText);
    const Json items = index.is_object() ? index.value("items", Json::array()) : Json::array();
    Json profiles = Json::array();
    for (const Json &item : items.is_array() ? items : Json::array()) {
        const QString profile = jsonAs<QString>(item).value_or(QString());
        QCoro::Task<Json> reading = scopeJournal.read(profileSlot(profile));
        const Json record = co_await std::move(reading);
        check(scopeText);
        // No revision is passed because this listing is where the requester learns the current
        // one. An unusable profile is skipped without a reason, so the requester does not hear of
        // profiles it has no part in.
        QCoro::Task<bool> checking = usableProfile(record, std::nullopt, requester, requesterKey);
        const bool usable = co_await std::move(checking);
        check(scopeText);
        if (!usable)
            continue;
        QCoro::Task<Json> cooldownReading = scopeJournal.read(cooldownSlot(profile));
        const Json cooldown = co_await std::move(cooldownReading);
        check(scopeText);
        profiles.push_back(Json{{"profile", record.value("profile", Json())},
                                {"revision", record.value("revision", Json())},
                                {"target", record.value("target", Json())},
                                {"target_key", record.value("target_key", Json())},
                                {"configuration", record.value("configuration", Json())},
                                {"method", record.value("method", Json())},
                                {"configured", true},
                                {"verified", false},
                                {"cooldown_seconds", cooldownSeconds(cooldown, record, nowMs())}});
    }
    check(scopeText);
    co_return Json{{"profiles", profiles}};
}

QCoro::Task<Json> RemoteWakeHost::reserve(Json value, Json intent, Json signedIntent)
{
    const QString scopeText = scope();
    // Records of the scope taken here, whatever the link moves to meanwhile.
    const VaultWakeJournal scopeJournal = journal();
    QCoro::Task<> allowing = requireMediator(intent, signalForbidden);
    co_await std::move(allowing);
    check(scopeText);
    // The member set is checked first, since at() throws for a missing key and the later tests
    // read these members directly.
    if (!hasExactly(value, {"profile", "revision", "signal_id", "policy"}) || !value.at("policy").is_object()
        || !isHex64(value.at("profile")) || !isSignalId(value.at("signal_id")))
        refuse(QStringLiteral("wake_reservation_invalid"));
    if (m_link->deviceVault().native()) {
        QCoro::Task<Json> forwarding = forward(QStringLiteral("wake.reserve"), scopeText, intent, signedIntent);
        const Json reply = co_await std::move(forwarding);
        const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(reply, "expires");
        // The broker has to repeat the requested signal id. An answer about another signal, or one
        // without an expiry, is not reported as a reservation.
        if (!jsonMemberTrue(reply, "reserved") || reply.value("signal_id", Json()) != value.at("signal_id") || !expires)
            refuse(brokerAnswerIncomplete);
        co_return Json{{"reserved", true}, {"signal_id", value.at("signal_id")}, {"expires", *expires}};
    }
    const QString profile = value.at("profile").get<QString>();
    const QString signalId = value.at("signal_id").get<QString>();
    const QString requester = jsonMemberText(intent, "sender");
    QCoro::Task<Json> reading = scopeJournal.read(profileSlot(profile));
    Json record = co_await std::move(reading);
    check(scopeText);
    QCoro::Task<QString> keying = checkedPeerKey(requester);
    const QString requesterKey = co_await std::move(keying);
    check(scopeText);
    QCoro::Task<bool> checking = usableProfile(record, value.at("revision"), requester, requesterKey);
    const bool known = co_await std::move(checking);
    check(scopeText);
    if (!known)
        refuse(QStringLiteral("wake_profile_denied"));

    const std::int64_t now = nowSeconds();
    const Json permission = verifyWakePermission(value.at("policy"), jsonMemberText(record, "target_key"), network(),
                                                 jsonMemberText(record, "target"), now);
    const std::int64_t stored = memberInteger(record, "policy_generation");
    const std::int64_t generation = memberInteger(permission, "generation");
    if (generation < stored)
        refuse(QStringLiteral("wake_permission_stale"));
    const QString configuration = jsonMemberText(record, "configuration");
    // A changed configuration calls for a new configure, because the stored pair was chosen for
    // the old one. The exception is the "amt" method with a rising generation: stored 4 and
    // received 5 passes, received 4 does not.
    if (!configuration.isEmpty() && configuration != jsonMemberText(permission, "configuration")
        && !(jsonMemberText(record, "method") == QLatin1String("amt") && generation > stored))
        refuse(configurationChanged);
    // A newer generation ends what was agreed under the old one: it draws a new revision and drops
    // the reservation. A record without a stored generation reads as 0 and takes over its first
    // one without this.
    const bool newer = stored >= 1 && generation > stored;
    record["configuration"] = permission.value("configuration", Json());
    record["policy_generation"] = generation;
    record["policy_until"] = permission.value("expires", Json());
    record["disabled"] = !jsonMemberTrue(permission, "enabled");
    if (newer) {
        record["revision"] = wakeDigest(Json::array({record.value("revision", Json()), generation, wakeNonce().toStdString()}))
                                 .toStdString();
        record["reservation"] = nullptr;
    }
    // Saved before the refusals below, so a disabled target or a new revision is remembered even
    // though this request fails. If generation 5 replaces 4, this call ends in permissionChanged,
    // and a retry with the revision then shown by routes finds equal generations and goes on.
    QCoro::Task<> writing = scopeJournal.write(profileSlot(profile), record);
    co_await std::move(writing);
    check(scopeText);
    if (jsonMemberTrue(record, "disabled"))
        refuse(targetDisabled);
    if (record.value("revision", Json()) != value.at("revision"))
        refuse(permissionChanged);

    const Json reservation = record.value("reservation", Json());
    // A profile holds one reservation at a time. Repeating the same signal id with the same key
    // returns the original expiry without extending it, so a lost answer can be asked for again.
    // Anyone else waits until the expiry second has passed.
    if (reservation.is_object() && memberInteger(reservation, "expires") >= now) {
        if (jsonMemberText(reservation, "signal_id") == signalId && jsonMemberText(reservation, "key") == requesterKey)
            co_return Json{{"reserved", true}, {"signal_id", signalId.toStdString()}, {"expires", reservation.at("expires")}};
        refuse(QStringLiteral("wake_reservation_busy"));
    }
    QCoro::Task<Json> cooldownReading = scopeJournal.read(cooldownSlot(profile));
    const Json cooldown = co_await std::move(cooldownReading);
    check(scopeText);
    if (cooldown.is_object() && nowMs() - memberInteger(cooldown, "time") < cooldownMs)
        refuse(QStringLiteral("wake_cooldown"));

    // The clock is read again because the journal waits above took time, and the requester should
    // get the full reservationSeconds.
    const std::int64_t expires = nowSeconds() + reservationSeconds;
    record["reservation"]
        = Json{{"key", requesterKey.toStdString()}, {"signal_id", signalId.toStdString()}, {"expires", expires}};
    record["policy_until"] = permission.value("expires", Json());
    QCoro::Task<> reserving = scopeJournal.write(profileSlot(profile), record);
    co_await std::move(reserving);
    check(scopeText);
    co_return Json{{"reserved", true}, {"signal_id", signalId.toStdString()}, {"expires", expires}};
}

QCoro::Task<Json> RemoteWakeHost::signal(Json value, Json intent, Json signedIntent)
{
    const QString scopeText = scope();
    // Records of the scope taken here, whatever the link moves to meanwhile.
    const VaultWakeJournal scopeJournal = journal();
    QCoro::Task<> allowing = requireMediator(intent, signalForbidden);
    co_await std::move(allowing);
    check(scopeText);
    // The signal id is not a member here, because the id of the signed intent takes its place
    // further down. The intent sent must therefore bear the id that was reserved.
    if (!hasExactly(value, {"profile", "revision"}) || !isHex64(value.at("profile")) || !value.at("revision").is_string())
        refuse(QStringLiteral("wake_profile_invalid"));
    if (m_link->deviceVault().native()) {
        QCoro::Task<Json> forwarding = forward(QStringLiteral("wake.signal"), scopeText, intent, signedIntent);
        const Json reply = co_await std::move(forwarding);
        const std::optional<QString> state = jsonMemberAs<QString>(reply, "state");
        if (!state || state->isEmpty())
            refuse(brokerAnswerIncomplete);
        // The broker's state is passed on as it is. A missing confirmation flag reads as false,
        // and ready stays false because sending a signal says nothing about the target being up.
        co_return Json{{"state", state->toStdString()},
                       {"signal_confirmed", jsonMemberTrue(reply, "signal_confirmed")},
                       {"ready", false}};
    }
    const QString profile = value.at("profile").get<QString>();
    const QString requester = jsonMemberText(intent, "sender");
    QCoro::Task<Json> reading = scopeJournal.read(profileSlot(profile));
    Json record = co_await std::move(reading);
    check(scopeText);
    QCoro::Task<QString> keying = checkedPeerKey(requester);
    const QString requesterKey = co_await std::move(keying);
    check(scopeText);
    QCoro::Task<bool> checking = usableProfile(record, value.at("revision"), requester, requesterKey);
    const bool known = co_await std::move(checking);
    check(scopeText);
    if (!known)
        refuse(profileChanged);
    const QString targetKey = jsonMemberText(record, "target_key");
    // Uses the terms saved by the last configure or reserve, since a signal brings no permission
    // of its own. A record without an expiry reads as 0 and is refused.
    if (jsonMemberTrue(record, "disabled") || memberInteger(record, "policy_until") < nowSeconds())
        refuse(permissionOutdated);
    // The name depends on network, requester and intent id, so two requesters using the same id do
    // not meet in one record.
    const QString signalSlot = QStringLiteral("signal-")
                               + wakeDigest(Json::array({network().toStdString(), requester.toStdString(),
                                                         jsonMemberText(intent, "id").toStdString()}));
    // Covers the signed body and its signature. The same intent id with other content therefore
    // finds the slot but fails on the digest, instead of receiving the answer to a different
    // request.
    const QString digest
        = wakeDigest(Json::array({signedIntent.value("body", Json()), signedIntent.value("signature", Json())}));
    const auto reported = [&digest](const Json &stored) {
        if (jsonMemberText(stored, "digest") != digest)
            refuse(QStringLiteral("wake_request_changed"));
        return Json{{"state", stored.value("phase", Json())},
                    {"signal_confirmed", jsonMemberText(stored, "phase") == QLatin1String("signal_accepted")},
                    {"ready", false}};
    };
    // A signal that went out consumed its reservation: its repetition is answered from its record.
    QCoro::Task<Json> earlierReading = scopeJournal.read(signalSlot);
    const Json earlier = co_await std::move(earlierReading);
    check(scopeText);
    if (!earlier.is_null())
        co_return reported(earlier);
    const Json reservation = record.value("reservation", Json());
    // The reservation must carry this intent's id and the requester's current key. One reserved
    // for another signal or made under an earlier key does not count.
    if (!reservation.is_object() || jsonMemberText(reservation, "signal_id") != jsonMemberText(intent, "id")
        || jsonMemberText(reservation, "key") != requesterKey || memberInteger(reservation, "expires") < nowSeconds())
        refuse(QStringLiteral("wake_reservation_required"));

    // Claimed before anything is sent, and a non-null result means that the slot was already
    // taken. The phase stays "unknown" if a later step fails or the program stops, so a repetition
    // reports an unconfirmed signal and does not send a second one. Another attempt needs a new
    // intent id with its own reservation.
    QCoro::Task<Json> claiming = scopeJournal.claim(signalSlot, Json{{"digest", digest.toStdString()}, {"phase", "unknown"}});
    const Json claimed = co_await std::move(claiming);
    check(scopeText);
    if (!claimed.is_null())
        co_return reported(claimed);

    const QString method = jsonMemberText(record, "method");
    const Json pair = record.value("pair", Json());
    if (method == QLatin1String("wol")) {
        QCoro::Task<Json> localReading = nativeInterfaces();
        const Json local = co_await std::move(localReading);
        check(scopeText);
        const Json targetEntry{{"address", pair.value("target_address", Json())}, {"mac", pair.value("target_mac", Json())}};
        // Selects again with the stored target as the only candidate. Interface, address and mask
        // must all equal the stored pair, because the packet is sent from that address and mask
        // and would miss the target's segment after a network change.
        const Json current = selectWakeLANPair(local, Json::array({targetEntry}));
        if (current.is_null() || current.value("interface", Json()) != pair.value("interface", Json())
            || current.value("address", Json()) != pair.value("address", Json())
            || current.value("mask", Json()) != pair.value("mask", Json()))
            refuse(mediatorNetworkChanged);
    } else if (method != QLatin1String("amt") || !record.value("amt", Json()).is_object()) {
        refuse(unsupportedMethod);
    }

    QCoro::Task<Json> cooldownReading = scopeJournal.read(cooldownSlot(profile));
    const Json cooldown = co_await std::move(cooldownReading);
    check(scopeText);
    // One reading serves both the check and the stored time, so the next pause counts from exactly
    // the moment that was tested.
    const qint64 signalMs = nowMs();
    if (cooldown.is_object() && signalMs - memberInteger(cooldown, "time") < cooldownMs)
        refuse(signalCooldown);
    // Written before sending. If the program stops in between, a pause without a signal is the
    // result, which costs less than two signals without a pause.
    QCoro::Task<> resting = scopeJournal.write(cooldownSlot(profile), Json{{"time", signalMs}});
    co_await std::move(resting);
    check(scopeText);
    // Spent before sending for the same reason. The record in hand is written back whole, and the
    // later comparison with the stored one rests on its revision and generation.
    record["reservation"] = nullptr;
    QCoro::Task<> consuming = scopeJournal.write(profileSlot(profile), record);
    co_await std::move(consuming);
    check(scopeText);

    // The checks above are several waits old by now. Setting and both keys are asked for again so
    // that a permission withdrawn in the meantime still stops the signal.
    QCoro::Task<bool> stillAllowing = mediatorAllowed(intent);
    const bool allowed = co_await std::move(stillAllowing);
    check(scopeText);
    QCoro::Task<QString> requesterAgain = checkedPeerKey(requester);
    const QString requesterAgainResult = co_await std::move(requesterAgain);
    check(scopeText);
    const bool requesterSame = requesterAgainResult == requesterKey;
    QCoro::Task<QString> targetAgain = checkedPeerKey(jsonMemberText(record, "target"));
    const QString targetAgainResult = co_await std::move(targetAgain);
    check(scopeText);
    const bool targetSame = targetAgainResult == targetKey;
    if (!allowed || !requesterSame || !targetSame)
        refuse(permissionsChanged);
    // Only the seconds before the current one count as expired, so an intent that expires at 1000
    // is still accepted while the clock reads 1000.
    if (memberInteger(intent, "expires") < nowSeconds())
        refuse(QStringLiteral("wake_request_expired"));

    QCoro::Task<Json> rereading = scopeJournal.read(profileSlot(profile));
    const Json latest = co_await std::move(rereading);
    check(scopeText);
    // A configure or reserve may have rewritten the profile while this call was suspended.
    // Revision, target key and generation must match the record in hand, and this stands directly
    // before sending so that no further journal wait separates the two.
    if (!latest.is_object() || latest.value("revision", Json()) != record.value("revision", Json())
        || latest.value("target_key", Json()) != record.value("target_key", Json()) || jsonMemberTrue(latest, "disabled")
        || latest.value("policy_generation", Json()) != record.value("policy_generation", Json()))
        refuse(changedBeforeSignal);

    if (method == QLatin1String("amt")) {
        // The intent's expiry is handed along with the stored "amt" record. A failure here or in
        // the packet branch leaves the method at once, so the phase remains "unknown" and is not
        // reported as accepted.
        QCoro::Task<> calling = m_amt.call(record.at("amt"), memberInteger(intent, "expires"));
        co_await std::move(calling);
    } else {
        QCoro::Task<> sending = sendWakePacket(jsonMemberText(pair, "address"), jsonMemberText(pair, "mask"),
                                               jsonMemberText(pair, "target_mac"), *m_sender);
        co_await std::move(sending);
    }
    // The packet went out: its record is kept in the scope it was sent for, whatever came since.
    QCoro::Task<> accepting = scopeJournal.write(signalSlot, Json{{"digest", digest.toStdString()}, {"phase", "signal_accepted"}});
    co_await std::move(accepting);
    check(scopeText);
    // Confirms only that sending completed without an error. A later repetition of the same intent
    // gets the same answer out of the signal record.
    co_return Json{{"state", "signal_accepted"}, {"signal_confirmed", true}, {"ready", false}};
}

} // namespace brevanta
