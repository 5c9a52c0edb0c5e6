/*
 * Keeps a network's signed list of power members current and tells which key a peer device may
 * use. A refresh first settles the owner's root key, from the broker on a native computer or from
 * saved pairing grants elsewhere, then either publishes a list the broker issued or reads the
 * relay's copy. Both routes end in the same accept step, which checks the packet, stores it in the
 * vault and, when native, hands it to the broker. Because a wait may outlive the instance or see
 * the link change, operations capture the scope text beforehand and compare it again after
 * resuming.
 */
#include "app/trust/network_power_trust.h"

#include "app/common/base64.h"
#include "app/common/completion.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"

#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace brevanta {

namespace {

// In milliseconds, unlike the lifetime and slack below, which are in seconds like the signed
// times.
constexpr std::int64_t refreshIntervalMs = 30000;
// Counts the base64 text, not the decoded bytes: 40000 characters decode to at most 30000 bytes.
constexpr qsizetype maxBodyCharacters = 40000;
// Seven days in seconds: 7 * 86400 = 604800.
constexpr std::int64_t maxLifetime = 604800;
// Seconds by which `issued` may run ahead of the local clock: at now = 1000, an `issued` of 1005
// passes and 1006 is refused.
constexpr std::int64_t issueSlack = 5;
constexpr std::size_t maxMembers = 64;

const QString unconfirmedSignature = QStringLiteral("Подпись состава сети не подтверждена");
const QString staleMembership = QStringLiteral("Состав сети устарел или повреждён");
const QString badMember = QStringLiteral("Некорректное устройство сети");
const QString staleRecord = QStringLiteral("Отклонено устаревшее разрешение сети");

// An exact size beside checks on the named members leaves no room for an unknown extra one. In the
// header, seven of the eight are checked by checkHeader; the eighth, `issuer`, is required later
// because it has to match a listed device.
bool isObjectOfSize(const Json &value, std::size_t size)
{
    return value.is_object() && value.size() == size;
}

// The JSON object that a signed record's body carries: standard base64, UTF-8, JSON.
Json signedBody(const Json &record)
{
    const QByteArray bytes = base64Decode(jsonMemberAs<QString>(record, "body").value_or(QString()));
    return parseJson(bytes, std::size_t(bytes.size()));
}

// The hash is taken over the decoded key bytes. Publishing and fetching both build the path here
// from the same root, so they meet at the same address.
QString membershipPath(const QString &root)
{
    return QStringLiteral("/api/power-membership/") + resourceHash(base64Decode(root));
}

// Each network has its own entry in the vault state, so the revision stored for one network does
// not hold back another.
std::string recordKey(const QString &networkId)
{
    return "power_membership_" + networkId.toStdString();
}

bool validDeviceId(const QString &device)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,100}")));
    return pattern.match(device).hasMatch();
}

bool isKey(const std::optional<QString> &key)
{
    return key && isPublicKeyText(*key);
}

// Must pass before checkMembers runs, which dereferences `issued` and `expires` untested. An
// `expires` equal to `now` still passes. Worked example for the lifetime: with expires = 1500000
// the earliest permitted `issued` is 1500000 - 604800 = 895200, so 900000 passes and 895000 is
// refused.
void checkHeader(const Json &body, const QString &networkId, std::int64_t now)
{
    const std::optional<std::int64_t> revision = jsonMemberAs<std::int64_t>(body, "revision");
    const std::optional<std::int64_t> issued = jsonMemberAs<std::int64_t>(body, "issued");
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(body, "expires");
    const Json *members = jsonMember(body, "members");
    // The lifetime is measured back from `expires`, which is at least now: an owner-signed
    // `issued` of any size cannot overflow it.
    const bool sound = isObjectOfSize(body, 8) && jsonMemberAs<std::int64_t>(body, "version") == 1
                       && jsonMemberAs<QString>(body, "kind") == QStringLiteral("network-power-members")
                       && jsonMemberAs<QString>(body, "network") == networkId && revision && *revision >= 1 && issued
                       && *issued <= now + issueSlack && expires && *expires >= now && *expires > *issued
                       && *issued >= *expires - maxLifetime && members && members->is_array()
                       && !members->empty() && members->size() <= maxMembers;
    if (!sound)
        throw ValidationFailure(staleMembership);
}

// Each party a membership must hold: this installation as a current member, and its issuer.
struct Presence
{
    bool self = false;
    bool issuer = false;
};

// Throws on the first malformed entry, but only reports whether this installation and the issuer
// were found; validate decides what their absence means.
Presence checkMembers(const Json &body, const QString &deviceId, const QString &publicKey, std::int64_t now)
{
    const std::int64_t issued = *jsonMemberAs<std::int64_t>(body, "issued");
    const std::int64_t expires = *jsonMemberAs<std::int64_t>(body, "expires");
    const std::optional<QString> issuer = jsonMemberAs<QString>(body, "issuer");
    Presence presence;
    // Devices must come in strictly ascending order, which also rules out duplicates: in a, b, b
    // the third entry fails because b is not greater than b. The first entry passes against the
    // empty start value since a valid id has at least one character.
    QString previous;
    for (const Json &member : body.at("members")) {
        const std::optional<QString> device = jsonMemberAs<QString>(member, "device");
        const std::optional<QString> key = jsonMemberAs<QString>(member, "key");
        const std::optional<std::int64_t> until = jsonMemberAs<std::int64_t>(member, "expires");
        // An entry may already have lapsed and still be well formed. With a list issued at 100 and
        // expiring at 900, an entry until 300 is accepted at now = 500, while one until 950
        // outlives the list and is refused.
        const bool sound = isObjectOfSize(member, 3) && device && validDeviceId(*device) && *device > previous
                           && isKey(key) && until && *until <= expires && *until > issued;
        if (!sound)
            throw ValidationFailure(badMember);
        previous = *device;
        // Id, key and a term that has not lapsed must all hold in the same entry; a listed id with
        // another key does not count as this installation.
        presence.self = presence.self || (*device == deviceId && *key == publicKey && *until >= now);
        // Without an `issuer` in the body this stays false, and validate then refuses the packet.
        presence.issuer = presence.issuer || (issuer && *device == *issuer);
    }
    return presence;
}

// Whether the saved pairing grant `entry` admits this installation in the network now.
bool grantAdmits(const Json &entry, const QString &networkId, const QString &deviceId, const QString &publicKey,
                 std::int64_t now)
{
    const std::optional<QString> ownerKey = jsonMemberAs<QString>(entry, "owner_key");
    const Json *grant = jsonMember(entry, "grant");
    // Nothing in the body is read until the grant verifies under the owner key saved in the same
    // entry.
    if (!ownerKey || !grant || !grant->is_object() || !DeviceVault::verify(*grant, *ownerKey))
        return false;
    // A body that fails to decode or parse makes just this grant inadmissible, so the search in
    // rootFromGrants goes on to the next entry. Other exceptions pass through.
    try {
        const Json body = signedBody(*grant);
        const std::optional<std::int64_t> notBefore = jsonMemberAs<std::int64_t>(body, "not_before");
        const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(body, "expires");
        // Both ends of the grant's term are inclusive: it counts from the second `not_before` up
        // to and including the second `expires`.
        return jsonMemberAs<QString>(body, "kind") == QStringLiteral("grant") && jsonMemberAs<std::int64_t>(body, "version") == 1
               && jsonMemberAs<QString>(body, "network") == networkId && jsonMemberAs<QString>(body, "subject") == deviceId
               && jsonMemberAs<QString>(body, "subject_key") == publicKey && notBefore && *notBefore <= now && expires
               && *expires >= now;
    } catch (const ValidationFailure &) {
        return false;
    }
}

// Guards against going back to an older list. With revision 5 issued at 100 stored, 5/101 passes,
// 6/90 is refused because its issue time fell, and 5/100 passes only with the identical body. That
// last case lets the same packet be accepted repeatedly. A stored record under another root
// refuses the new packet whatever its numbers.
void checkNotStale(const Json &stored, const Json &body, const Json &packet, const QString &root)
{
    const std::int64_t revision = *jsonMemberAs<std::int64_t>(body, "revision");
    const std::int64_t issued = *jsonMemberAs<std::int64_t>(body, "issued");
    const std::optional<std::int64_t> storedRevision = jsonMemberAs<std::int64_t>(stored, "revision");
    const std::optional<std::int64_t> storedIssued = jsonMemberAs<std::int64_t>(stored, "issued");
    const Json *storedPacket = jsonMember(stored, "packet");
    const Json *storedSigned = storedPacket ? jsonMember(*storedPacket, "signed") : nullptr;
    const std::optional<QString> storedBody = storedSigned ? jsonMemberAs<QString>(*storedSigned, "body") : std::nullopt;
    // An empty optional does not equal a number, so a stored record lacking either field is not
    // taken for the same issue.
    const bool sameIssue = storedRevision == revision && storedIssued == issued;
    if (jsonMemberAs<QString>(stored, "root") != root || (storedRevision && revision < *storedRevision)
        || (storedIssued && issued < *storedIssued)
        || (sameIssue && storedBody != jsonMemberAs<QString>(packet.at("signed"), "body")))
        throw ValidationFailure(staleRecord);
}

// Throws the failure of a NetworkPowerTrust operation whose instance went away or whose scope moved.
void checkStill(const QPointer<NetworkPowerTrust> &alive, const QString &scope)
{
    // The pointer turns null when the instance is destroyed, so it has to be tested before the
    // member call.
    if (!alive)
        throw StateRefusal(NetworkPowerTrust::scopeChanged);
    alive->check(scope);
}

} // namespace

const QString NetworkPowerTrust::scopeChanged = QStringLiteral("Изменилось подключение сети");

// Shared between the refresh that runs and those that wait on it. The shared pointer keeps it
// alive for the waiters even after the instance drops its own reference. `failure` has to be set
// before `done` completes, because waiters read it as soon as they wake.
struct NetworkPowerTrust::Sync
{
    Completion done;
    std::exception_ptr failure;
};

NetworkPowerTrust::NetworkPowerTrust(RelayClient &relay, std::function<DeviceVault &()> vault, QObject *parent)
    : QObject(parent)
    , m_relay(relay)
    , m_vault(std::move(vault))
{
}

// A change of relay address, network or device changes this text, which is how an operation
// notices that the link moved under it. Absent ids read as empty. The sign-in state is not part of
// it, so check tests that separately.
QString NetworkPowerTrust::scope() const
{
    return m_relay.relayBaseUrl().toString() + QLatin1Char('|') + networkId() + QLatin1Char('|') + deviceId();
}

bool NetworkPowerTrust::linkUsable() const
{
    const RelayScope scope = m_relay.scope();
    return !scope.disposed && scope.signedIn && scope.trusted;
}

// Whole seconds, rounded down, to match the unit of the signed times.
std::int64_t NetworkPowerTrust::now() const
{
    return m_relay.clock().wallMs() / 1000;
}

QString NetworkPowerTrust::networkId() const
{
    return m_relay.scope().networkId.value_or(QString());
}

QString NetworkPowerTrust::deviceId() const
{
    return m_relay.scope().deviceId.value_or(QString());
}

bool NetworkPowerTrust::native() const
{
    return m_vault().native();
}

// The parameter hides the method of the same name, hence the explicit `this->`.
void NetworkPowerTrust::check(const QString &scope) const
{
    if (m_closed || this->scope() != scope || !linkUsable())
        throw StateRefusal(scopeChanged);
}

// Compares with the current scope, so moving to another network makes this false without a reset,
// and returning to the accepted scope makes it true again.
bool NetworkPowerTrust::ready() const
{
    return !m_closed && m_acceptedScope == scope() && linkUsable();
}

// Nothing here reopens the instance. Operations already under way are not cancelled; they fail at
// their next check.
void NetworkPowerTrust::close()
{
    m_closed = true;
}

QCoro::Task<Json> NetworkPowerTrust::broker(Json request)
{
    // A copy of its own: the vault that holds the broker's address may go while the request waits.
    const LinuxSecurityIngress ingress = m_vault().store().ingress();
    QCoro::Task<Json> asking = ingress.sessionCall(std::move(request));
    // Nothing after this wait touches the instance, so no liveness check is needed here; callers
    // make their own.
    Json reply = co_await std::move(asking);
    // A refusal becomes an exception, so callers only go on with replies the broker allowed.
    if (!LinuxSecurityIngress::allowed(reply))
        throw BrokerRefusal(QStringLiteral("Разрешение питания: ") + jsonMemberAs<QString>(reply, "code").value_or(QString()));
    co_return reply;
}

// Gives the owner key against which the lists are verified. The native branch takes the broker's
// answer; the other derives it from pairing grants and fails unless exactly one owner results.
QCoro::Task<QString> NetworkPowerTrust::pinnedRoot()
{
    const QString taken = scope();
    if (!native()) {
        QCoro::Task<QString> collecting = rootFromGrants(taken);
        co_return co_await std::move(collecting);
    }
    const QPointer<NetworkPowerTrust> alive(this);
    QCoro::Task<Json> asking = broker(Json{{"op", "power.network.root"}, {"network", networkId()}});
    const Json reply = co_await std::move(asking);
    checkStill(alive, taken);
    const std::optional<QString> root = jsonMemberAs<QString>(reply, "owner_key");
    if (!root)
        throw ValidationFailure(QStringLiteral("Некорректный ответ службы безопасности"));
    co_return *root;
}

// `scope` is the caller's text, taken by value so that it survives the suspensions, and it hides
// the method of that name.
QCoro::Task<QString> NetworkPowerTrust::rootFromGrants(QString scope)
{
    const QPointer<NetworkPowerTrust> alive(this);
    const DeviceVault &vault = m_vault();
    QCoro::Task<Json> reading = vault.state();
    const Json state = co_await std::move(reading);
    checkStill(alive, scope);
    // The vault is asked for again after the wait rather than through the earlier reference, which
    // may no longer be current.
    QCoro::Task<QString> keying = m_vault().publicKey();
    const QString publicKey = co_await std::move(keying);
    checkStill(alive, scope);
    const QString network = networkId();
    // The separator keeps one network id from matching a longer one: the prefix "12|" does not fit
    // a key that starts with "123|".
    const std::string prefix = network.toStdString() + "|";
    QStringList roots;
    if (const Json *grants = jsonMember(state, "peer_grants"); grants && grants->is_object()) {
        for (const auto &[key, entry] : grants->items()) {
            // Searching backwards from position 0 can match only at the start of the key, so this
            // is a starts-with test.
            if (key.rfind(prefix, 0) != 0 || !grantAdmits(entry, network, deviceId(), publicKey, now()))
                continue;
            // Present for certain: grantAdmits returns true only for an entry with an owner key.
            const QString ownerKey = *jsonMemberAs<QString>(entry, "owner_key");
            if (!roots.contains(ownerKey))
                roots.append(ownerKey);
        }
    }
    // Distinct owners are counted, not grants. Two grants from owner A give one root and pass;
    // grants from A and B give two and are refused, as is having none.
    if (roots.size() != 1)
        throw ValidationFailure(QStringLiteral("Нужно подтвердить владельца сети один раз при подключении устройства"));
    co_return roots.first();
}

// Checks from the outside in: packet shape, signature, text length, header, then members. The body
// is decoded only once the signature and length hold. It stores nothing, so it serves both fresh
// packets and those read back from the vault.
QCoro::Task<Json> NetworkPowerTrust::validate(Json packet, QString root)
{
    const QString taken = scope();
    if (!isObjectOfSize(packet, 2) || jsonMemberAs<QString>(packet, "owner_key") != root)
        throw ValidationFailure(unconfirmedSignature);
    // Null when missing, which no check below can read past.
    const Json signedRecord = jsonMemberOrNull(packet, "signed");
    if (!isObjectOfSize(signedRecord, 2) || !DeviceVault::verify(signedRecord, root))
        throw ValidationFailure(unconfirmedSignature);
    if (jsonMemberText(signedRecord, "body").size() > maxBodyCharacters)
        throw ValidationFailure(QStringLiteral("Состав сети слишком большой"));
    const Json body = signedBody(signedRecord);
    checkHeader(body, networkId(), now());

    const QPointer<NetworkPowerTrust> alive(this);
    // The key is needed to recognise this installation in the list. Fetching it may suspend, so
    // the scope is checked and the time read afresh before the members are judged.
    QCoro::Task<QString> keying = m_vault().publicKey();
    const QString publicKey = co_await std::move(keying);
    checkStill(alive, taken);
    const Presence presence = checkMembers(body, deviceId(), publicKey, now());
    // A list can be well formed and correctly signed and still not admit this device, which gets a
    // failure text of its own.
    if (!presence.self || !presence.issuer)
        throw ValidationFailure(QStringLiteral("Установка не подтверждена владельцем сети"));
    co_return body;
}

// Validates, stores, informs the broker and only then marks the scope as accepted, so a failure on
// the way does not make ready() true. If the broker refuses, the packet is already stored; a retry
// with it still passes, because checkNotStale admits an identical issue.
QCoro::Task<Json> NetworkPowerTrust::accept(Json packet, QString root)
{
    const QString taken = scope();
    const QPointer<NetworkPowerTrust> alive(this);
    QCoro::Task<Json> validating = validate(packet, root);
    Json body = co_await std::move(validating);
    checkStill(alive, taken);

    const DeviceVault &vault = m_vault();
    // The closure owns copies of all it needs and calls a static method, so it does not depend on
    // the instance still existing when the section opens.
    QCoro::Task<> storing
        = vault.exclusive([alive, taken, body, packet, root] { return storeRecord(alive, taken, body, packet, root); });
    co_await std::move(storing);
    checkStill(alive, taken);

    if (native()) {
        Json request{{"op", "power.network.accept"}, {"network", networkId()}, {"signed", packet.at("signed")}};
        QCoro::Task<Json> handing = broker(std::move(request));
        co_await std::move(handing);
    }
    checkStill(alive, taken);
    m_acceptedScope = taken;
    co_return body;
}

// Reading, comparing and writing happen in one exclusive section, so two accepts cannot both
// compare against the same old record and then overwrite each other.
QCoro::Task<> NetworkPowerTrust::storeRecord(QPointer<NetworkPowerTrust> alive, QString scope, Json body, Json packet,
                                             QString root)
{
    // The section may open after the instance went with its link: every step looks first.
    checkStill(alive, scope);
    QCoro::Task<Json> reading = alive->m_vault().state();
    Json state = co_await std::move(reading);
    checkStill(alive, scope);
    const std::string key = recordKey(alive->networkId());
    // With no record, or a null one, there is nothing to compare with, and the first validated
    // list is taken at whatever revision it has.
    if (const Json *stored = jsonMember(state, key); stored && !stored->is_null())
        checkNotStale(*stored, body, packet, root);
    // Root, revision and issue time are copied out so that checkNotStale can compare them without
    // decoding the old body. The packet is kept whole because peerKey verifies its signature
    // again.
    state[key] = Json{{"root", root.toStdString()},
                      {"revision", body.at("revision")},
                      {"issued", body.at("issued")},
                      {"packet", packet}};
    QCoro::Task<> saving = alive->m_vault().save(std::move(state));
    co_await std::move(saving);
    checkStill(alive, scope);
}

QCoro::Task<> NetworkPowerTrust::refresh(bool force)
{
    // The local pointer keeps the run's state alive across the wait, and no member is touched
    // afterwards. A forced call joins a running sync too instead of starting a second one.
    if (const std::shared_ptr<Sync> running = m_sync) {
        co_await running->done;
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return;
    }
    if (m_closed || !linkUsable())
        co_return;
    const QString taken = scope();
    // A new scope is due at once. After a refresh at 100000 the next is due at 130000, so a call
    // at 110000 does nothing unless it is forced or the scope has changed.
    if (m_lastScope != taken) {
        m_lastScope = taken;
        m_nextRefreshMs = 0;
    }
    const std::int64_t nowMs = m_relay.clock().wallMs();
    if (!force && nowMs < m_nextRefreshMs)
        co_return;
    // Set before the sync runs: a failed sync is not repeated automatically within the interval.
    m_nextRefreshMs = nowMs + refreshIntervalMs;

    const auto running = std::make_shared<Sync>();
    m_sync = running;
    const QPointer<NetworkPowerTrust> alive(this);
    try {
        QCoro::Task<> syncing = sync(taken);
        co_await std::move(syncing);
    } catch (...) {
        // Held back instead of thrown on straight away, because the waiters have to be released
        // first.
        running->failure = std::current_exception();
    }
    // Cleared before the waiters wake, so one that calls refresh again starts a new run and does
    // not find this finished one. The instance may be gone by now, so `alive` is tested before the
    // member is read.
    if (alive && m_sync == running)
        m_sync.reset();
    running->done.complete();
    if (running->failure)
        std::rethrow_exception(running->failure);
}

QCoro::Task<> NetworkPowerTrust::sync(QString scope)
{
    const QPointer<NetworkPowerTrust> alive(this);
    QCoro::Task<QString> rooting = pinnedRoot();
    const QString root = co_await std::move(rooting);
    checkStill(alive, scope);
    if (native()) {
        QCoro::Task<bool> publishing = publishAsOwner(scope, root);
        // A moved scope throws out of publishAsOwner instead of returning false, so no fetch is
        // started for the old link.
        if (co_await std::move(publishing))
            co_return;
        checkStill(alive, scope);
    }
    QCoro::Task<> fetching = fetch(scope, root);
    co_await std::move(fetching);
}

QCoro::Task<bool> NetworkPowerTrust::publishAsOwner(QString scope, QString root)
{
    const QPointer<NetworkPowerTrust> alive(this);
    // Declared outside the try block because the handler uses it to tell how far the attempt got:
    // it is filled only once a signed record is at hand.
    std::optional<Json> packet;
    try {
        QCoro::Task<Json> issuing = broker(Json{{"op", "power.network.members"}, {"network", networkId()}});
        const Json reply = co_await std::move(issuing);
        // A reply without a signed record issued nothing: the relay's copy is read instead.
        const Json signedRecord = LinuxSecurityIngress::signedRecord(reply);
        // A missing `owner_key` becomes null, which validate then refuses as unequal to the root.
        packet = Json{{"owner_key", reply.value("owner_key", Json())}, {"signed", signedRecord}};
        // Accepted locally before it is posted, so a list this computer itself refuses does not
        // reach the relay.
        QCoro::Task<Json> accepting = accept(*packet, root);
        co_await std::move(accepting);
        checkStill(alive, scope);
        const JsonObject body = packet->get_ref<const JsonObject &>();
        QCoro::Task<JsonObject> posting = m_relay.call(membershipPath(root), body);
        co_await std::move(posting);
    } catch (const std::exception &) {
        checkStill(alive, scope);
        // Once the owner issued a packet, a failure to take or publish it ends the sync quietly;
        // a computer that cannot issue one reads the relay's copy instead.
        co_return packet.has_value();
    }
    co_return true;
}

QCoro::Task<> NetworkPowerTrust::fetch(QString scope, QString root)
{
    const QPointer<NetworkPowerTrust> alive(this);
    QCoro::Task<JsonObject> fetching = m_relay.call(membershipPath(root));
    const JsonObject reply = co_await std::move(fetching);
    checkStill(alive, scope);
    // The whole reply serves as the packet, so it must hold exactly `owner_key` and `signed`. It
    // is verified against the root pinned beforehand, and a reply naming another key is refused.
    QCoro::Task<Json> accepting = accept(Json(reply), root);
    co_await std::move(accepting);
}

// `deviceId` is the peer asked about and hides the method that names this installation. The answer
// comes from the stored packet, not directly from the refresh.
QCoro::Task<QString> NetworkPowerTrust::peerKey(QString deviceId)
{
    const QString taken = scope();
    const QPointer<NetworkPowerTrust> alive(this);
    QCoro::Task<QString> rooting = pinnedRoot();
    const QString root = co_await std::move(rooting);
    checkStill(alive, taken);
    try {
        QCoro::Task<> refreshing = refresh(true);
        co_await std::move(refreshing);
    } catch (const std::exception &) {
        // What is stored still answers, unless the scope moved meanwhile.
        checkStill(alive, taken);
    }
    QCoro::Task<Json> reading = m_vault().state();
    const Json state = co_await std::move(reading);
    checkStill(alive, taken);
    const Json *stored = jsonMember(state, recordKey(networkId()));
    const Json *packet = stored ? jsonMember(*stored, "packet") : nullptr;
    // A record stored under another root is treated as if no list had been received.
    if (!stored || jsonMemberAs<QString>(*stored, "root") != root || !packet || !packet->is_object())
        throw ValidationFailure(QStringLiteral("Подписанные права устройств ещё не получены"));
    // Time has passed since the packet was accepted, so the list or this installation's own entry
    // may have lapsed. Passing again also guarantees the members that the loop below reads without
    // testing.
    QCoro::Task<Json> validating = validate(*packet, root);
    const Json body = co_await std::move(validating);
    checkStill(alive, taken);
    const std::int64_t current = now();
    for (const Json &member : body.at("members")) {
        // A peer whose own entry has lapsed is refused even while the list is valid: an entry
        // until 500 still answers at 500 but not at 501.
        if (jsonMemberAs<QString>(member, "device") == deviceId && *jsonMemberAs<std::int64_t>(member, "expires") >= current)
            co_return *jsonMemberAs<QString>(member, "key");
    }
    throw ValidationFailure(QStringLiteral("Устройство не разрешено владельцем сети"));
}

QCoro::Task<> NetworkPowerTrust::enable(bool on)
{
    const QString taken = scope();
    const QPointer<NetworkPowerTrust> alive(this);
    if (native()) {
        // The value travels as the text "true" or "false", not as a JSON boolean.
        Json request{{"op", "power.network.enable"}, {"network", networkId()}, {"value", on ? "true" : "false"}};
        QCoro::Task<Json> switching = broker(std::move(request));
        co_await std::move(switching);
    }
    checkStill(alive, taken);
    if (!on)
        co_return;
    // The broker has already switched by now, so a failed refresh is not reported to the caller; a
    // closed instance or moved scope still is. A refusal of the switch itself does reach the
    // caller.
    try {
        QCoro::Task<> refreshing = refresh(true);
        co_await std::move(refreshing);
    } catch (const std::exception &) {
        checkStill(alive, taken);
    }
}

} // namespace brevanta
