/*
 * Keeps track of which computers the signed-in account can wake remotely, and runs the work around
 * it: checking a target and choosing a mediator, testing a wake, waking from the power menu, and
 * waking a computer before a saved command goes to it. What it holds in memory is read from a
 * journal that belongs to one scope; linkChanged() clears and reloads it when account, device or
 * trust changes. Its coroutines carry the scope they began in and call ensure() after awaits, so a
 * former account's results are not kept. m_busy admits one wake, test or command at a time.
 */
#include "app/wake/remote_wake_client.h"

#include "app/common/characters.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/time_limit.h"
#include "app/relay/relay_path.h"
#include "app/resources/resource_action_failure.h"
#include "app/wake/frozen_wake_requests.h"
#include "app/wake/remote_wake_controller.h"
#include "app/wake/vault_wake_journal.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_identifiers.h"
#include "app/wake/wake_permission.h"
#include "app/wake/wake_user_message.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace brevanta {

const QString RemoteWakeClient::accountChanged = QStringLiteral("Аккаунт или устройство изменились");
const QString RemoteWakeClient::automaticSetupRuns = QStringLiteral("Автоматическая настройка ещё выполняется");
const QString RemoteWakeClient::ownDevice = QStringLiteral("Откройте испытание с телефона или другого компьютера");
const QString RemoteWakeClient::settingsUnconfirmed = QStringLiteral("Не подтверждены настройки компьютера");
const QString RemoteWakeClient::permissionUnconfirmed = QStringLiteral("Не подтверждено разрешение цели");
const QString RemoteWakeClient::permissionChanged = QStringLiteral("Разрешение или конфигурация цели изменились");
const QString RemoteWakeClient::noMediator = QStringLiteral(
    "Удалённый запуск сейчас недоступен: нет разрешённого работающего посредника в нужной сети или настроенного "
    "аппаратного управления. Работа возможна, пока компьютер включён.");
const QString RemoteWakeClient::setupInterrupted
    = QStringLiteral("Предыдущая настройка прервалась; новое состояние требует сверки");
const QString RemoteWakeClient::setupUnconfirmed = QStringLiteral("Настройка пути не подтверждена");
const QString RemoteWakeClient::powerSetupRuns = QStringLiteral("Настройка питания ещё выполняется");
const QString RemoteWakeClient::noRouteYet = QStringLiteral("Приложение ещё не нашло разрешённый путь включения");
const QString RemoteWakeClient::earlierWakeToCheck = QStringLiteral("Нужно сверить прежнюю попытку включения");
const QString RemoteWakeClient::earlierSignalToCheck
    = QStringLiteral("Прежняя попытка включения требует проверки; новый сигнал не отправлен");
const QString RemoteWakeClient::buttonStartsNoTasks = QStringLiteral("Кнопка питания не запускает задания ИИ");
const QString RemoteWakeClient::signalSent = QStringLiteral("Сигнал отправлен. Ждём подключения компьютера");
const QString RemoteWakeClient::wakeUnconfirmed = QStringLiteral("Сигнал принят, но включение компьютера не подтверждено");
const QString RemoteWakeClient::prepareUnconfirmed = QStringLiteral("Подготовка испытания не подтверждена");
const QString RemoteWakeClient::setupTimedOut = QStringLiteral("Устройство не ответило на настройку удалённого запуска вовремя");
const QString RemoteWakeClient::journalUnavailable = QStringLiteral("Защищённый журнал запросов недоступен");
const QString RemoteWakeClient::journalUnavailableNormal
    = QStringLiteral("Защищённый журнал запросов недоступен. Проверьте вход и хранилище приложения");
const QString RemoteWakeClient::savedForHost = QStringLiteral(
    "Есть сохранённое поручение этому компьютеру. Сначала проверьте его доставку или отмените ожидание");
const QString RemoteWakeClient::savedForHostOther
    = QStringLiteral("У этого компьютера есть сохранённое поручение. Сначала проверьте его доставку");
const QString RemoteWakeClient::checkFirst = QStringLiteral("Сначала проверьте удалённый запуск этого компьютера");
const QString RemoteWakeClient::waitExpired
    = QStringLiteral("Срок ожидания истёк. Отмените старое ожидание перед новым поручением");
const QString RemoteWakeClient::sendAttempted
    = QStringLiteral("Отправка уже предпринималась. Сначала сверьте результат, повтор заблокирован");
const QString RemoteWakeClient::savedNotFound = QStringLiteral("Не найдено сохранённое поручение");
const QString RemoteWakeClient::otherRequest = QStringLiteral("Получен результат другого запроса");
const QString RemoteWakeClient::testRuns = QStringLiteral("Проверка уже выполняется");
const QString RemoteWakeClient::testSendsNoTask
    = QStringLiteral("Проверочное испытание не отправляет модельное поручение");

namespace {

// The most characters of the relay's state of a saved request a person reads.
constexpr qsizetype shownStateLimit = 40;

// A member that is missing or not a string counts as different, so these checks refuse malformed
// answers without a separate test.
bool textIs(const Json &object, std::string_view key, const QString &expected)
{
    const std::optional<QString> text = jsonMemberAs<QString>(object, key);
    return text && *text == expected;
}

// Missing or not boolean reads as false. A device without "trusted" is therefore not trusted, and
// one without "revoked" is not revoked.
bool flagIs(const Json &object, std::string_view key)
{
    return jsonMemberAs<bool>(object, key).value_or(false);
}

// Progress may be empty: the automatic setup passes none.
void say(const RemoteWakeClient::Progress &progress, const QString &text)
{
    if (progress)
        progress(text);
}

// The computers of the device list that may take part, in list order.
std::vector<QString> onlineHosts(const JsonArray &devices, const QString &except)
{
    // `except` is the target when mediators are sought, and this device when the automatic setup
    // looks for targets.
    std::vector<QString> hosts;
    for (const Json &device : devices) {
        const std::optional<QString> id = jsonMemberAs<QString>(device, "id");
        if (id && *id != except && textIs(device, "kind", QStringLiteral("host")) && flagIs(device, "online")
            && flagIs(device, "trusted") && !flagIs(device, "revoked"))
            hosts.push_back(*id);
    }
    return hosts;
}

// The value under `key` in `map`, or null: a lookup that leaves no end iterator to read past.
template <typename Map, typename Key>
auto *valueOrNull(Map &map, const Key &key)
{
    // The pointer leads into the map itself, so it must be looked up again after an await or a
    // change to the map.
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

Json withMember(Json record, const char *key, Json value)
{
    record[key] = std::move(value);
    return record;
}

// The route and latest proof of a target record that may be used: present and not marked stale.
std::optional<VerifiedWakeTarget> recordedTarget(const Json &record)
{
    // Tested for being an object first, because value() below throws on other kinds of JSON.
    if (!record.is_object() || flagIs(record, "stale"))
        return std::nullopt;
    std::optional<WakeRoute> route = WakeRoute::fromJson(record.value("route", Json()));
    std::optional<WakeProof> proof = WakeProof::fromJson(record.value("proof", Json()));
    if (!route || !proof)
        return std::nullopt;
    return VerifiedWakeTarget{std::move(*route), std::move(*proof)};
}

// The target record with `renewed` wherever `proof` of `mode` still stands in it: as its latest
// proof, or among the proofs kept by mode, where a wake test of another mode that became the
// latest left it. None when the record is stale, was kept under a permission of another
// `generation` than the renewal's, or holds `proof` in neither place.
std::optional<Json> withRenewedProof(const Json &record, std::int64_t generation, const Json &proof,
                                     const std::string &mode, const Json &renewed)
{
    // A record without a generation is refused as well: nothing compares unequal to a number.
    if (!recordedTarget(record) || jsonMemberAs<std::int64_t>(record, "policy_generation") != generation)
        return std::nullopt;
    const Json *proofs = jsonMember(record, "proofs");
    // Suppose sleep proof A was the latest and a hibernation test then stored B. The record holds
    // B as "proof" and both under "proofs", so renewing A finds it just in the second place and
    // leaves "proof" at B.
    const bool latest = record.at("proof") == proof;
    const bool keptForMode = proofs && proofs->is_object() && proofs->value(mode, Json()) == proof;
    if (!latest && !keptForMode)
        return std::nullopt;
    Json target = record;
    if (latest)
        target["proof"] = renewed;
    // A record without a usable "proofs" object gets one here, so the renewed proof can be found
    // by its mode from now on.
    if (!target.contains("proofs") || !target["proofs"].is_object())
        target["proofs"] = Json::object();
    target["proofs"][mode] = renewed;
    return target;
}

} // namespace

RemoteWakeClient::RemoteWakeClient(std::shared_ptr<WakeClientLink> link, QString applicationVersion, QObject *parent)
    : QObject(parent)
    , m_link(std::move(link))
    , m_version(std::move(applicationVersion))
    , m_load(std::make_shared<Completion>())
{
    // Starts as completed: when nobody is signed in no load begins, and a coroutine waiting for it
    // must go on to its own checks instead of hanging.
    m_load->complete();
    // The guard reports whether work is under way. It captures this object, so it is unregistered
    // in dispose(), or in the destructor if dispose() never ran.
    m_link->registerAccountGuard(this, [this] { return !m_disposed && m_busy; });
    linkChanged();
}

RemoteWakeClient::~RemoteWakeClient()
{
    if (!m_disposed)
        m_link->unregisterAccountGuard(this);
}

void RemoteWakeClient::acquire()
{
    ++m_useCount;
}

// The last user's release disposes of the client. A release without a matching acquire is ignored,
// so the count cannot become negative.
void RemoteWakeClient::release()
{
    if (m_useCount <= 0)
        return;
    if (--m_useCount == 0)
        dispose();
}

void RemoteWakeClient::dispose()
{
    if (m_disposed)
        return;
    // From here valid() is false, which makes running coroutines stop at their next ensure().
    m_disposed = true;
    m_link->unregisterAccountGuard(this);
    // Busy work holds references into the client until it ends; it retires the client then.
    if (!m_busy)
        emit retired();
}

void RemoteWakeClient::notify()
{
    if (!m_disposed)
        emit changed();
}

// Made from the relay's address, the network and the device id, so changing one of them leads to a
// different journal.
QString RemoteWakeClient::scope() const
{
    const RelayScope scope = m_link->relay().scope();
    return wakeScope(m_link->relay().relayBaseUrl().toString(), scope.networkId, scope.deviceId);
}

bool RemoteWakeClient::signedInAndTrusted() const
{
    const RelayScope scope = m_link->relay().scope();
    return !scope.disposed && scope.signedIn && scope.trusted;
}

// Compares the scope a piece of work began in with the present one, which is computed anew at each
// call.
bool RemoteWakeClient::valid(const QString &scope) const
{
    return !m_disposed && this->scope() == scope && signedInAndTrusted();
}

void RemoteWakeClient::check(const QString &scope) const
{
    if (!valid(scope))
        throw ValidationFailure(accountChanged);
}

// Static, because the client may have been destroyed during an await: the pointer has to be tested
// before a member is used. Call it after each await and before touching members or storing a
// result.
void RemoteWakeClient::ensure(const Self &self, const QString &scope)
{
    if (!self)
        throw ValidationFailure(accountChanged);
    self->check(scope);
}

// Opens the journal of the present scope, not of one held by the caller. Work that began earlier
// must pass ensure() first, or it could write into another account's records.
std::unique_ptr<PowerJournal> RemoteWakeClient::journal() const
{
    return m_link->journal(scope());
}

std::int64_t RemoteWakeClient::nowSeconds() const
{
    return m_link->relay().clock().wallMs() / 1000;
}

WakeTime RemoteWakeClient::now() const
{
    return WakeTime::fromUnixMs(m_link->relay().clock().wallMs());
}

QString RemoteWakeClient::network() const
{
    return m_link->relay().scope().networkId.value_or(QString());
}

QString RemoteWakeClient::device() const
{
    return m_link->relay().scope().deviceId.value_or(QString());
}

// ---- Change handling, load and renewal --------------------------------------------------------

void RemoteWakeClient::linkChanged()
{
    const QString scopeNow = scope();
    const bool allowed = signedInAndTrusted();
    const RelayScope relayScope = m_link->relay().scope();
    // Signed-in and trusted are part of the key, so losing trust counts as a change even though
    // the scope text stays the same.
    const QString changeKey = scopeNow + QLatin1Char('|') + QLatin1String(relayScope.signedIn ? "true" : "false")
                              + QLatin1Char('|') + QLatin1String(relayScope.trusted ? "true" : "false");
    if (m_disposed)
        return;
    if (changeKey != m_lastChangeKey) {
        m_lastChangeKey = changeKey;
        m_recordedScope = scopeNow;
        // The wakeable computers go at once, before the reload has read anything, so that none of
        // the former scope remains on offer.
        m_verified.clear();
        m_modes.clear();
        if (allowed) {
            m_loaded = false;
            m_pending.clear();
            // Each load has its own completion object. Coroutines waiting for an earlier load keep
            // that one and are released when it ends.
            m_load = std::make_shared<Completion>();
            // Not awaited: the load runs on by itself and announces its end through m_load and
            // notify().
            loadScope(Self(this), scopeNow, m_load);
        }
        notify();
        return;
    }
    // With an unchanged key the notification serves just as an occasion to renew proofs that are
    // close to their end.
    if (allowed)
        refresh(Self(this), scopeNow);
}

// Rebuilds the wakeable computers from the index of verified targets and then reads the saved
// commands. The scope is checked again after each await, and a computer with an unusable record is
// skipped without ending the load.
QCoro::Task<> RemoteWakeClient::loadScope(Self self, QString scope, std::shared_ptr<Completion> done)
{
    try {
        std::unique_ptr<PowerJournal> records = self->journal();
        QCoro::Task<Json> readingIndex = records->read(verifiedTargetsSlot());
        const Json index = co_await std::move(readingIndex);
        ensure(self, scope);
        const JsonArray hosts = jsonMemberAs<JsonArray>(index, "items").value_or(JsonArray());
        for (const Json &entry : hosts) {
            const std::optional<QString> host = jsonAs<QString>(entry);
            ensure(self, scope);
            if (!host)
                continue;
            QCoro::Task<Json> reading = records->read(targetSlot(*host));
            Json record = co_await std::move(reading);
            ensure(self, scope);
            std::optional<VerifiedWakeTarget> kept = recordedTarget(record);
            if (!kept)
                continue;
            // Renewal comes before the validity check below, so a proof that has already expired
            // can still be extended if the target's permission runs longer.
            if (kept->proof.expires < self->now().plus(renewWithin)) {
                QCoro::Task<WakeProof> renewing = revalidate(self, scope, *host, kept->route, kept->proof, record);
                co_await std::move(renewing);
                ensure(self, scope);
                // The renewed proof is in the record now, unless a check or a wake test changed it meanwhile.
                QCoro::Task<Json> rereading = records->read(targetSlot(*host));
                record = co_await std::move(rereading);
                ensure(self, scope);
                kept = recordedTarget(record);
                if (!kept)
                    continue;
            }
            const WakeRoute &route = kept->route;
            const WakeProof &proof = kept->proof;
            // One moment serves for the latest proof and the proofs by mode, so they are judged
            // alike.
            const WakeTime at = self->now();
            // Renewal may have returned the old proof unchanged, so an expired one is sorted out
            // here, as is a route of another network or another target.
            if (route.network != self->network() || route.target != *host || !proof.validFor(route, at))
                continue;
            // The latest proof's mode is in by itself. Further modes count if their proofs belong
            // to this same route and are still valid; a proof won over an earlier route says
            // nothing about this one.
            std::set<WakeMode> modes{proof.mode};
            if (const Json *proofs = jsonMember(record, "proofs"); proofs && proofs->is_object()) {
                for (const auto &[name, proofJson] : proofs->items()) {
                    const std::optional<WakeProof> modeProof = WakeProof::fromJson(proofJson);
                    if (modeProof && modeProof->binding == route.binding() && modeProof->validFor(route, at))
                        modes.insert(modeProof->mode);
                }
            }
            self->m_verified[*host] = VerifiedWakeTarget{route, proof};
            self->m_modes[*host] = std::move(modes);
        }
        const FrozenWakeRequests frozen(*records);
        QCoro::Task<JsonArray> readingPending = frozen.pending();
        JsonArray pending = co_await std::move(readingPending);
        ensure(self, scope);
        self->m_pending = std::move(pending);
        // Set after the index, the target records and the saved commands have all been read.
        // guardNormal() and executing() refuse to go on until then.
        self->m_loaded = true;
        self->notify();
    } catch (const std::exception &) {
        // A load that fails because the account changed must not touch the state of the scope that
        // has taken over.
        if (self && self->valid(scope)) {
            self->m_loaded = false;
            self->notify();
        }
    }
    // Completed after success and failure alike, since guardNormal() and executing() wait for it.
    // The shared pointer keeps it usable even when the client is gone.
    done->complete();
}

// The relay just delivers the permission. verifyWakePermission() checks it against the target's
// key, the network, the host and the present time, so pass a key obtained from powerPeerKey() and
// not one from the reply.
QCoro::Task<Json> RemoteWakeClient::permissionOf(Self self, QString scope, QString host, QString key, QString network,
                                                 Json *signedOut)
{
    const QString path = QStringLiteral("/api/wake-permission/") + relayIdSegment(host, permissionUnconfirmed);
    QCoro::Task<JsonObject> fetching = self->m_link->relay().call(path);
    const JsonObject reply = co_await std::move(fetching);
    ensure(self, scope);
    const auto signedMember = reply.find("signed");
    const Json signedPermission = signedMember == reply.end() ? Json() : signedMember->second;
    if (signedOut)
        *signedOut = signedPermission;
    co_return verifyWakePermission(signedPermission, key, network, host, self->nowSeconds());
}

// Extends a proof's expiry without another wake test, as long as the permission it was won under
// still stands. Each mismatch and each exception, a changed account included, returns the old
// proof. Callers therefore cannot tell a lost scope from the result and must call ensure()
// themselves.
QCoro::Task<WakeProof> RemoteWakeClient::revalidate(Self self, QString scope, QString host, WakeRoute route,
                                                    WakeProof proof, Json targetRecord)
{
    try {
        ensure(self, scope);
        QCoro::Task<QString> keying = self->m_link->actions().powerPeerKey(host);
        const QString key = co_await std::move(keying);
        ensure(self, scope);
        QCoro::Task<Json> verifying = permissionOf(self, scope, host, key, route.network);
        const Json permission = co_await std::move(verifying);
        ensure(self, scope);
        const std::optional<std::int64_t> generation = jsonMemberAs<std::int64_t>(permission, "generation");
        const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(permission, "expires");
        // Key, configuration and generation must all be those the target was tested with. A
        // permission issued under another generation does not extend an older proof; that takes a
        // new test.
        if (key != route.targetKey || !flagIs(permission, "enabled")
            || !textIs(permission, "configuration", route.configuration) || !generation || !expires
            || jsonMemberAs<std::int64_t>(targetRecord, "policy_generation") != generation)
            co_return proof;

        std::unique_ptr<PowerJournal> records = self->journal();
        QCoro::Task<Json> readingTest = records->read(proof.testId);
        const Json test = co_await std::move(readingTest);
        ensure(self, scope);
        const Json proofJson = proof.toJson();
        if (!textIs(test, "phase", QStringLiteral("verified")))
            co_return proof;
        // The stored test must be the one this proof came from. The expiry is left out of the
        // comparison because renewal changes it: if an earlier renewal wrote the test record but
        // not the target record, the two differ in just that member and the next try still
        // succeeds.
        for (const char *name : {"binding", "test_id", "mode", "checked"}) {
            const Json *member = jsonMember(test, name);
            if (!member || *member != proofJson.at(name))
                co_return proof;
        }
        // The permission counts in seconds, WakeTime here in milliseconds. Only a later end is
        // taken over: with the same or an earlier one the proof stays as it is.
        const WakeTime newExpiry = WakeTime::fromUnixMs(*expires * 1000);
        if (!(newExpiry > proof.expires))
            co_return proof;

        WakeProof renewed = proof;
        renewed.expires = newExpiry;
        const Json renewedJson = renewed.toJson();
        Json testRecord{{"phase", "verified"}};
        for (const auto &[name, value] : renewedJson.items())
            testRecord[name] = value;
        // The test record goes first and the target record second; being stopped between the two
        // leaves the target with its old proof.
        QCoro::Task<> writingTest = records->write(proof.testId, testRecord);
        co_await std::move(writingTest);
        ensure(self, scope);
        // A check may have marked the target stale meanwhile, or a wake test kept another proof,
        // even between this read and the write: the write happens only over the record read, and
        // a record changed between is read again.
        const std::string mode = wakeModeName(renewed.mode).toStdString();
        for (;;) {
            QCoro::Task<Json> rereading = records->read(targetSlot(host));
            const Json current = co_await std::move(rereading);
            ensure(self, scope);
            const std::optional<Json> target = withRenewedProof(current, *generation, proofJson, mode, renewedJson);
            if (!target)
                co_return proof;
            // Writes only if the record is still the one just read. Otherwise the loop reads it
            // again, and it ends without a write once the record no longer holds this proof.
            QCoro::Task<bool> writingTarget = records->replaceIf(targetSlot(host), current, *target);
            const bool written = co_await std::move(writingTarget);
            ensure(self, scope);
            if (written)
                co_return renewed;
        }
    } catch (const std::exception &) {
        co_return proof;
    }
}

QCoro::Task<> RemoteWakeClient::refresh(Self self, QString scope)
{
    if (self->m_busy || self->m_link->relay().clock().wallMs() < self->m_nextRefreshMs)
        co_return;
    // Set before the first await, so a second change notification during this run finds the pause
    // in force and starts no parallel renewal.
    self->m_nextRefreshMs = self->m_link->relay().clock().wallMs() + std::chrono::milliseconds(refreshPause).count();
    try {
        // Works on a copy, because m_verified can be changed or cleared during the awaits and
        // iterators into it would not survive that.
        const std::map<QString, VerifiedWakeTarget> verified = self->m_verified;
        for (const auto &[host, entry] : verified) {
            // A proof with more than `renewWithin` left is passed over without reading the
            // journal.
            if (entry.proof.expires > self->now().plus(renewWithin))
                continue;
            std::unique_ptr<PowerJournal> records = self->journal();
            QCoro::Task<Json> reading = records->read(targetSlot(host));
            const Json record = co_await std::move(reading);
            ensure(self, scope);
            if (!record.is_object() || flagIs(record, "stale"))
                continue;
            QCoro::Task<WakeProof> renewing = revalidate(self, scope, host, entry.route, entry.proof, record);
            const WakeProof renewed = co_await std::move(renewing);
            ensure(self, scope);
            // A wake test may have kept a newer proof meanwhile: only the proof renewed is replaced.
            VerifiedWakeTarget *current = valueOrNull(self->m_verified, host);
            if (current && current->proof.toJson() == entry.proof.toJson())
                *current = VerifiedWakeTarget{entry.route, renewed};
        }
        self->notify();
    } catch (const std::exception &) {
        // The old proofs stay and simply expire.
    }
}

// ---- Queries ----------------------------------------------------------------------------------

bool RemoteWakeClient::canWake(const std::optional<QString> &host) const
{
    // Decided from memory alone, without asking the relay or the journal. The recorded scope is
    // compared as well, since the present one may already differ before linkChanged() has run.
    if (!host || host->isEmpty() || m_disposed || !signedInAndTrusted() || m_recordedScope != scope())
        return false;
    const VerifiedWakeTarget *verified = valueOrNull(m_verified, *host);
    if (!verified || verified->route.network != network() || !verified->proof.validFor(verified->route, now()))
        return false;
    // Whether the device is online is not asked, since a computer to be woken is usually offline.
    // One that is missing from the list cannot be woken, even with a valid proof.
    for (const Json &device : m_link->devices()) {
        if (textIs(device, "id", *host))
            return flagIs(device, "trusted") && !flagIs(device, "revoked");
    }
    return false;
}

std::optional<VerifiedWakeTarget> RemoteWakeClient::target(const QString &host) const
{
    if (!canWake(host))
        return std::nullopt;
    // at() cannot throw here: canWake() has just found this entry.
    return m_verified.at(host);
}

// Gives the modes as last recorded, without the checks of canWake(), so it says nothing about
// whether a wake is possible now.
std::set<WakeMode> RemoteWakeClient::modesFor(const QString &host) const
{
    const auto modes = m_modes.find(host);
    return modes == m_modes.end() ? std::set<WakeMode>() : modes->second;
}

// ---- Capability check -------------------------------------------------------------------------

QCoro::Task<Json> RemoteWakeClient::setupRequest(Self self, bool automatic, QString device, QString action, Json value)
{
    if (!self)
        throw ValidationFailure(accountChanged);
    std::optional<QString> commandId;
    // The id is made from the attempt, a running number, the device and the action. A resumed
    // attempt keeps its name and counts from zero again, so the same steps in the same order get
    // the same ids. Manual checks pass none.
    if (automatic && self->m_currentAttempt)
        commandId = setupCommandId(*self->m_currentAttempt, self->m_requestCounter++, device, action);
    Clock &clock = self->m_link->relay().clock();
    QCoro::Task<Json> requesting = self->m_link->actions().request(device, action, std::move(value), commandId);
    QCoro::Task<Json> limited = withinTimeLimit(std::move(requesting), clock, requestLimit, setupTimedOut);
    try {
        co_return co_await std::move(limited);
    } catch (const TimeLimitFailure &failure) {
        // Rethrown as a TimeoutFailure, so callers meet one kind of time-out whichever limit ran
        // out.
        throw TimeoutFailure(failure.message());
    }
}

QCoro::Task<WakeCheckPlan> RemoteWakeClient::prepare(QString target, Progress progress, bool automatic)
{
    // A manual check is refused while the automatic setup runs. The reverse case is covered by
    // m_manualChecks, which configureAvailable() looks at.
    if (m_automaticRunning && !automatic)
        throw StateRefusal(automaticSetupRuns);
    if (automatic) {
        QCoro::Task<WakeCheckPlan> checking = capabilityCheck(std::move(target), std::move(progress), true);
        co_return co_await std::move(checking);
    }
    // The automatic setup waits while a manual check runs, so the two never share its attempt.
    const Self self(this);
    ++m_manualChecks;
    // Its destructor lowers the count on each way out, a thrown failure included. Without that,
    // one failed check would keep the automatic setup from running again. It also allows for a
    // client that is gone by then.
    struct Counted
    {
        Self client;
        ~Counted()
        {
            if (client)
                --client->m_manualChecks;
        }
    } const counted{self};
    QCoro::Task<WakeCheckPlan> checking = capabilityCheck(std::move(target), std::move(progress), false);
    co_return co_await std::move(checking);
}

// Goes through five stages: the target's inspection and offer, its key and signed permission, a
// search for a mediator with a route, setup of a new route if there is none, and assembly of the
// plan. It is a member coroutine, so after an await `this` may be used only once ensure() has
// passed.
QCoro::Task<WakeCheckPlan> RemoteWakeClient::capabilityCheck(QString target, Progress progress, bool automatic)
{
    const Self self(this);
    const QString scope = this->scope();
    check(scope);
    if (target == device())
        throw ValidationFailure(ownDevice);
    const QString networkId = network();

    say(progress, QStringLiteral("Проверяем возможности компьютера"));
    QCoro::Task<Json> inspecting = setupRequest(self, automatic, target, QStringLiteral("power.inspect"), Json::object());
    const Json inspection = co_await std::move(inspecting);
    ensure(self, scope);
    QCoro::Task<Json> offering = setupRequest(self, automatic, target, QStringLiteral("power.offer"), Json::object());
    const Json offer = co_await std::move(offering);
    ensure(self, scope);
    const std::optional<QString> configuration = jsonMemberAs<QString>(offer, "configuration");
    const Json *offerProof = jsonMember(offer, "offer_proof");
    // Inspection and offer are two separate requests. If they name different configurations, the
    // target changed in between, and a plan built on both would describe neither state.
    if (!offerProof || !offerProof->is_object() || !configuration || !textIs(inspection, "configuration", *configuration))
        throw ValidationFailure(settingsUnconfirmed);

    QCoro::Task<QString> keying = self->m_link->actions().powerPeerKey(target);
    const QString targetKey = co_await std::move(keying);
    ensure(self, scope);
    Json signedPermission;
    Json permission;
    {
        const QString path = QStringLiteral("/api/wake-permission/") + relayIdSegment(target, permissionUnconfirmed);
        QCoro::Task<JsonObject> fetching = m_link->relay().call(path);
        const JsonObject reply = co_await std::move(fetching);
        ensure(self, scope);
        const Json *signedMember = valueOrNull(reply, "signed");
        // The signed form is kept beside the verified content, because mediators are given it when
        // they are asked to set up a route.
        if (!signedMember || !signedMember->is_object())
            throw ValidationFailure(permissionUnconfirmed);
        signedPermission = *signedMember;
        permission = verifyWakePermission(signedPermission, targetKey, networkId, target, nowSeconds());
    }
    // The permission must be for the configuration just offered. One given for earlier settings
    // does not carry over.
    if (!flagIs(permission, "enabled") || !textIs(permission, "configuration", *configuration))
        throw ValidationFailure(permissionChanged);

    if (const VerifiedWakeTarget *known = valueOrNull(m_verified, target);
        known && (known->route.configuration != *configuration || known->route.targetKey != targetKey)) {
        // `known` points into the map and must not be used after this erase.
        m_verified.erase(target);
        m_modes.erase(target);
        std::unique_ptr<PowerJournal> records = journal();
        QCoro::Task<Json> reading = records->read(targetSlot(target));
        const Json record = co_await std::move(reading);
        ensure(self, scope);
        // The mark in the journal matters as much as the erase above: without it the next load
        // would bring the outdated target back. If there is no record there is nothing to mark.
        if (record.is_object()) {
            QCoro::Task<> writing = records->write(targetSlot(target), withMember(record, "stale", true));
            co_await std::move(writing);
        }
        ensure(self, scope);
        notify();
    }

    std::vector<QString> candidates = onlineHosts(m_link->devices(), target);
    // This device comes last, so it becomes the mediator only when no other computer can. The
    // target itself was left out of the list.
    candidates.push_back(device());

    // A failure of one candidate moves on, unless the scope is gone or the action may have run.
    const auto passOn = [&](const std::exception &failure) {
        ensure(self, scope);
        if (const auto *resource = dynamic_cast<const ResourceActionFailure *>(&failure); resource && resource->uncertain())
            throw *resource;
    };

    std::optional<QString> mediator;
    Json profile;
    // The first round just asks for routes that exist and changes nothing on the candidates. The
    // first one with a fitting profile wins and the rest are not asked.
    for (const QString &candidate : candidates) {
        ensure(self, scope);
        say(progress, QStringLiteral("Ищем разрешённый способ включения"));
        try {
            QCoro::Task<Json> asking = setupRequest(self, automatic, candidate, QStringLiteral("power.routes"), Json::object());
            const Json routes = co_await std::move(asking);
            ensure(self, scope);
            const JsonArray profiles = jsonMemberAs<JsonArray>(routes, "profiles").value_or(JsonArray());
            std::optional<Json> amt;
            std::optional<Json> wol;
            for (const Json &entry : profiles) {
                if (!textIs(entry, "target", target) || !textIs(entry, "target_key", targetKey))
                    continue;
                // An "amt" profile is preferred and is accepted without comparing configurations.
                // Any other method is taken as wake-on-LAN and has to match the target's present
                // configuration. Of several fitting profiles, the first of each kind counts.
                if (textIs(entry, "method", QStringLiteral("amt"))) {
                    if (!amt)
                        amt = entry;
                } else if (textIs(entry, "configuration", *configuration) && !wol) {
                    wol = entry;
                }
            }
            if (amt || wol) {
                mediator = candidate;
                profile = amt ? *amt : *wol;
                break;
            }
        } catch (const std::exception &failure) {
            passOn(failure);
        }
    }
    // Reached when no candidate had a route. Now each is asked in turn to set one up, with the
    // target's offer and the signed permission as grounds, until one succeeds.
    if (!mediator) {
        const Json value{{"offer", *offerProof}, {"policy", signedPermission}};
        for (const QString &candidate : candidates) {
            ensure(self, scope);
            say(progress, QStringLiteral("Настраиваем доверенный путь пробуждения"));
            try {
                QCoro::Task<Json> configuring = setupRequest(self, automatic, candidate, QStringLiteral("power.configure"), value);
                const Json result = co_await std::move(configuring);
                ensure(self, scope);
                // "configured" alone is not enough: the answer must name this target and this key,
                // or it could describe another computer's route.
                if (flagIs(result, "configured") && textIs(result, "target", target)
                    && textIs(result, "target_key", targetKey)) {
                    mediator = candidate;
                    profile = result;
                    break;
                }
            } catch (const std::exception &failure) {
                passOn(failure);
            }
        }
    }
    if (!mediator)
        throw ResourceActionFailure(noMediator, false);

    QCoro::Task<QString> mediatorKeying = self->m_link->actions().powerPeerKey(*mediator);
    const QString mediatorKey = co_await std::move(mediatorKeying);
    ensure(self, scope);
    WakeCheckPlan plan;
    plan.route.id = jsonMemberText(profile, "profile");
    plan.route.network = networkId;
    plan.route.target = target;
    plan.route.targetKey = targetKey;
    plan.route.mediator = *mediator;
    plan.route.mediatorKey = mediatorKey;
    plan.route.configuration = *configuration;
    plan.route.revision = jsonMemberText(profile, "revision");
    plan.route.method = textIs(profile, "method", QStringLiteral("amt")) ? WakeMethod::Amt : WakeMethod::Wol;
    plan.inspection = inspection;
    // Travels with the plan into keepProof(), which stores it; revalidate() later compares it with
    // the permission of that time.
    plan.generation = jsonMemberAs<std::int64_t>(permission, "generation").value_or(0);
    co_return plan;
}

// ---- Automatic routes -------------------------------------------------------------------------

QCoro::Task<> RemoteWakeClient::configureAvailable()
{
    const Self self(this);
    const qint64 nowMs = m_link->relay().clock().wallMs();
    // Does nothing while a wake, a manual check or another round is under way, or before the pause
    // is over. It also starts nothing without a trusted sign-in.
    if (m_disposed || m_busy || m_automaticRunning || m_manualChecks > 0 || !signedInAndTrusted()
        || nowMs < m_nextAutomaticMs)
        co_return;
    // Set before the work begins, so a round that fails has to wait just as long as one that
    // succeeds.
    m_nextAutomaticMs = nowMs + std::chrono::milliseconds(automaticPause).count();
    m_automaticRunning = true;
    const QString scope = this->scope();
    std::vector<QString> hosts = onlineHosts(m_link->devices(), device());
    if (hosts.size() > std::size_t(automaticHosts))
        hosts.resize(automaticHosts);
    try {
        // Strictly one after another, because m_currentAttempt and m_requestCounter exist once and
        // belong to the host in progress.
        for (const QString &host : hosts) {
            QCoro::Task<> configuring = configureHost(self, scope, host);
            co_await std::move(configuring);
            if (self)
                self->m_currentAttempt.reset();
        }
    } catch (...) {
        // A failure here, such as a changed account, ends the whole round. The flag must be
        // cleared, or manual checks would be refused from then on.
        if (self) {
            self->m_currentAttempt.reset();
            self->m_automaticRunning = false;
        }
        throw;
    }
    if (self)
        self->m_automaticRunning = false;
}

// Brings one host's automatic route to "configured" or "blocked". The journal is written before
// and after the requests, so that an interrupted run can be recognised and either resumed or
// blocked.
QCoro::Task<> RemoteWakeClient::configureHost(Self self, QString scope, QString host)
{
    ensure(self, scope);
    std::unique_ptr<PowerJournal> records = self->journal();
    const QString slot = automaticRouteSlot(host);
    QCoro::Task<Json> reading = records->read(slot);
    const Json record = co_await std::move(reading);
    ensure(self, scope);
    // An earlier request may have taken effect without an answer. Such a host is not set up again
    // automatically.
    if (flagIs(record, "uncertain"))
        co_return;

    QString binding;
    bool bound = false;
    try {
        QCoro::Task<QString> keying = self->m_link->actions().powerPeerKey(host);
        const QString targetKey = co_await std::move(keying);
        ensure(self, scope);
        QCoro::Task<Json> verifying = permissionOf(self, scope, host, targetKey, self->network());
        const Json permission = co_await std::move(verifying);
        ensure(self, scope);
        if (!flagIs(permission, "enabled"))
            co_return;
        QCoro::Task<Json> inspecting = self->m_link->inspect();
        const Json report = co_await std::move(inspecting);
        ensure(self, scope);
        // The binding gathers what the setup depends on: the host, its key, the permission's
        // generation and configuration, this device's interfaces and the application version. When
        // one of these changes, the stored outcome no longer counts and a new attempt becomes
        // possible.
        binding = automaticRouteBinding(host, targetKey, jsonMemberAs<std::int64_t>(permission, "generation").value_or(0),
                                        jsonMemberText(permission, "configuration"), report.value("interfaces", Json()),
                                        self->m_version);
        bound = true;
    } catch (const std::exception &) {
        // The host is skipped while the scope holds.
        ensure(self, scope);
    }
    if (!bound)
        co_return;

    const bool sameBinding = textIs(record, "binding", binding);
    const QString phase = jsonMemberText(record, "phase");
    // A run broke off under conditions that no longer hold. It cannot be resumed with its old
    // requests and its effect is unknown, so the host is blocked as uncertain.
    if (phase == QLatin1String("pending") && !sameBinding) {
        Json blocked = record;
        blocked["phase"] = "blocked";
        blocked["uncertain"] = true;
        blocked["reason"] = setupInterrupted.toStdString();
        QCoro::Task<> writing = records->write(slot, blocked);
        co_await std::move(writing);
        co_return;
    }
    // Settled under the same conditions, whether well or badly; asking again would lead to the
    // same result. A blocked host gets another try when the binding changes, unless it was marked
    // uncertain.
    if (sameBinding && (phase == QLatin1String("configured") || phase == QLatin1String("blocked")))
        co_return;

    const std::optional<QString> earlier = jsonMemberAs<QString>(record, "attempt");
    // With an equal binding the phase can only be an unfinished one here, so the attempt goes on
    // under its old id. Otherwise a fresh id is drawn.
    const QString attempt = sameBinding && earlier ? *earlier : setupAttemptId();
    const Json pending{{"attempt", attempt.toStdString()},
                       {"binding", binding.toStdString()},
                       {"phase", "pending"},
                       {"target", host.toStdString()}};
    // Written before the first request leaves, so that a crash during the setup is found as
    // "pending" on the next run.
    QCoro::Task<> writingPending = records->write(slot, pending);
    co_await std::move(writingPending);
    ensure(self, scope);
    // setupRequest() builds its command ids from these two values; the counter starts at zero for
    // a resumed attempt as well.
    self->m_currentAttempt = attempt;
    self->m_requestCounter = 0;

    Json outcome;
    try {
        QCoro::Task<WakeCheckPlan> preparing = self->prepare(host, {}, true);
        const WakeCheckPlan plan = co_await std::move(preparing);
        ensure(self, scope);
        // The route is set up but no wake has been tried over it, hence "physical_verified" is
        // false. waking() reads its route from this record.
        outcome = Json{{"attempt", attempt.toStdString()},
                       {"binding", binding.toStdString()},
                       {"phase", "configured"},
                       {"target", host.toStdString()},
                       {"route", plan.route.toJson()},
                       {"policy_generation", plan.generation},
                       {"physical_verified", false}};
    } catch (const std::exception &failure) {
        const auto *resource = dynamic_cast<const ResourceActionFailure *>(&failure);
        // A relay answer, a lost connection or a time-out carries no text for the power menu.
        const QString reason = messageFailureText(failure).value_or(setupUnconfirmed);
        // Unless a ResourceActionFailure says otherwise, the failure counts as uncertain, because
        // a request may have been carried out before it. A time-out thus leaves an uncertain block
        // that the check at the top skips.
        outcome = Json{{"attempt", attempt.toStdString()},
                       {"binding", binding.toStdString()},
                       {"uncertain", resource ? resource->uncertain() : true},
                       {"phase", "blocked"},
                       {"target", host.toStdString()},
                       {"reason", reason.toStdString()},
                       {"physical_verified", false}};
    }
    // If the scope is gone the outcome is not stored and the record stays "pending", to be dealt
    // with by a later run.
    ensure(self, scope);
    QCoro::Task<> writingOutcome = records->write(slot, outcome);
    co_await std::move(writingOutcome);
}

// ---- The power menu's wake --------------------------------------------------------------------

std::unique_ptr<SignedResourceWakePort> RemoteWakeClient::port(QString id, Json savedRequest,
                                                               SignedResourceWakePort::SubmitCallback submit)
{
    // The callback holds this tested pointer and not `this`, because the port may call it when the
    // client no longer exists.
    const Self self(this);
    auto prepare = [self](WakeRoute route, QString testId, WakeMode mode, QString nonce) -> QCoro::Task<> {
        if (!self)
            throw ValidationFailure(accountChanged);
        const Json value{{"test_id", testId.toStdString()},
                         {"mode", wakeModeName(mode).toStdString()},
                         {"nonce", nonce.toStdString()},
                         {"configuration", route.configuration.toStdString()},
                         {"owner_present", true}};
        QCoro::Task<Json> preparing = self->m_link->actions().request(route.target, QStringLiteral("power.prepare"), value);
        const Json result = co_await std::move(preparing);
        // The answer has to repeat the test id; a confirmation for another test proves nothing
        // about this one.
        if (!flagIs(result, "prepared") || !textIs(result, "test_id", testId))
            throw ValidationFailure(prepareUnconfirmed);
    };
    return std::make_unique<SignedResourceWakePort>(m_link->relay(), std::move(savedRequest), std::move(id),
                                                    std::move(prepare), m_link->actions(), std::move(submit));
}

// Awaits the work and clears m_busy whether it succeeds or fails; the caller has set the flag
// before. If the client was disposed of meanwhile, retired() is emitted in place of a change. A
// receiver may delete the client at that point, so nothing touches its members afterwards.
template <typename T>
QCoro::Task<T> RemoteWakeClient::whileBusy(Self self, QCoro::Task<T> work)
{
    const auto idle = [&self] {
        if (!self)
            return;
        self->m_busy = false;
        if (self->m_disposed)
            emit self->retired();
        else
            self->notify();
    };
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            idle();
        } else {
            T result = co_await std::move(work);
            idle();
            co_return result;
        }
    } catch (...) {
        idle();
        throw;
    }
}

QCoro::Task<WakeObservation> RemoteWakeClient::tryConfiguredWake(QString host, Progress progress)
{
    // Both flags are tested and m_busy is set before the first await, so two quick presses cannot
    // both get through. Unlike execute(), this path needs no proof, just a configured route.
    if (m_busy || m_automaticRunning)
        throw StateRefusal(powerSetupRuns);
    const Self self(this);
    m_busy = true;
    notify();
    QCoro::Task<WakeObservation> work = whileBusy(self, waking(self, scope(), host, std::move(progress)));
    co_return co_await std::move(work);
}

// Wakes a host over its automatic route: probe first, signal if there is no answer, then probe
// until it answers. The journal slot keeps one attempt per host, with its id and phase, so
// pressing the button again continues an unfinished attempt and does not create a second one.
QCoro::Task<WakeObservation> RemoteWakeClient::waking(Self self, QString scope, QString host, Progress progress)
{
    ensure(self, scope);
    std::unique_ptr<PowerJournal> records = self->journal();
    QCoro::Task<Json> readingRoute = records->read(automaticRouteSlot(host));
    const Json automatic = co_await std::move(readingRoute);
    ensure(self, scope);
    // If the automatic setup was blocked, its stored reason is what the user gets to read.
    if (!textIs(automatic, "phase", QStringLiteral("configured"))) {
        const std::optional<QString> reason = jsonMemberAs<QString>(automatic, "reason");
        throw ValidationFailure(reason ? *reason : noRouteYet);
    }
    const std::optional<WakeRoute> route = WakeRoute::fromJson(automatic.value("route", Json()));
    if (!route)
        throw ValidationFailure(noRouteYet);
    const QString binding = route->binding();

    const QString slot = explicitWakeSlot(host);
    QCoro::Task<Json> readingButton = records->read(slot);
    Json earlier = co_await std::move(readingButton);
    ensure(self, scope);
    // A finished attempt is treated as if there were none, so this press starts afresh.
    if (textIs(earlier, "phase", QStringLiteral("connected")))
        earlier = Json();
    // An unfinished attempt over another route can neither be continued on this one nor be taken
    // as done.
    if (earlier.is_object() && !textIs(earlier, "binding", binding))
        throw ValidationFailure(earlierWakeToCheck);
    const std::optional<QString> earlierId = jsonMemberAs<QString>(earlier, "id");
    // An unfinished attempt hands on its id, which makes the signal below a repeat of the same
    // request and not a new one.
    const QString signalId = earlierId ? *earlierId : buttonWakeSignalId();
    const auto record = [&](const char *phase) {
        return Json{{"id", signalId.toStdString()}, {"binding", binding.toStdString()}, {"phase", phase}};
    };

    std::unique_ptr<SignedResourceWakePort> wake
        = self->port(signalId, Json::object(), [](QString, Json) -> QCoro::Task<> {
              throw ValidationFailure(buttonStartsNoTasks);
              // Never reached. It makes the lambda a coroutine, so the refusal is delivered to
              // whoever awaits the task.
              co_return;
          });

    // Stores the attempt as finished before the observation is handed back. The lambda refers to
    // local variables of waking(), so its task has to be awaited inside this function.
    const auto answered = [&](WakeObservation observation) -> QCoro::Task<WakeObservation> {
        ensure(self, scope);
        QCoro::Task<> writing = records->write(slot, record("connected"));
        co_await std::move(writing);
        co_return observation;
    };

    // A computer that is already up answers here and gets no signal at all.
    std::optional<WakeObservation> first;
    try {
        QCoro::Task<WakeObservation> probing = wake->observe(*route, wakeNonce());
        first = co_await std::move(probing);
    } catch (const std::exception &) {
        // Asleep or unreachable: it is signalled below.
    }
    if (first) {
        QCoro::Task<WakeObservation> finishing = answered(*first);
        co_return co_await std::move(finishing);
    }
    // The catch above also swallows failures caused by a change of account, so the scope has to be
    // checked here before a signal goes out.
    ensure(self, scope);

    // The order matters: "preparing", reserve, "attempted", signal, "signal_accepted". Since
    // "attempted" is stored before the signal leaves, a crash between the two leaves a record, and
    // the next press takes the careful branch below instead of signalling under a new id.
    if (!earlier.is_object()) {
        QCoro::Task<> preparing = records->write(slot, record("preparing"));
        co_await std::move(preparing);
        ensure(self, scope);
        QCoro::Task<> reserving = wake->reserve(*route, signalId);
        co_await std::move(reserving);
        ensure(self, scope);
        QCoro::Task<> attempting = records->write(slot, record("attempted"));
        co_await std::move(attempting);
        ensure(self, scope);
        QCoro::Task<> signalling = wake->signal(*route, signalId);
        co_await std::move(signalling);
        ensure(self, scope);
        QCoro::Task<> accepting = records->write(slot, record("signal_accepted"));
        co_await std::move(accepting);
        ensure(self, scope);
    } else {
        // Repeating is allowed only if the request layer knows this id for this mediator.
        // Otherwise nobody can say whether the earlier signal went out, and the user is told to
        // check.
        QCoro::Task<bool> asking = self->m_link->actions().hasRequest(signalId, route->mediator);
        const bool journaled = co_await std::move(asking);
        ensure(self, scope);
        if (!journaled)
            throw ValidationFailure(earlierSignalToCheck);
        QCoro::Task<> signalling = wake->signal(*route, signalId);
        co_await std::move(signalling);
        ensure(self, scope);
    }

    say(progress, signalSent);
    Clock &clock = self->m_link->relay().clock();
    // The pause comes before the probe, as a computer needs time to start. Failed probes are
    // simply counted, and a change of account is caught by ensure() after the next pause.
    for (int probe = 0; probe < wakeProbes; ++probe) {
        QCoro::Task<> waiting = clock.sleep(probePause);
        co_await std::move(waiting);
        ensure(self, scope);
        // Made with a new nonce for each probe, so an answer to an earlier one cannot pass as the
        // answer to this one.
        std::optional<WakeObservation> observed;
        try {
            QCoro::Task<WakeObservation> probing = wake->observe(*route, wakeNonce());
            observed = co_await std::move(probing);
        } catch (const std::exception &) {
            // Not up yet: only counted.
        }
        if (observed) {
            QCoro::Task<WakeObservation> finishing = answered(*observed);
            co_return co_await std::move(finishing);
        }
    }
    // The record keeps its unfinished phase, so the next press goes on with the same signal id.
    throw ValidationFailure(wakeUnconfirmed);
}

// ---- Wake-before-send and saved commands ------------------------------------------------------

JsonArray RemoteWakeClient::pendingFor(const QString &host) const
{
    // Copies from the list in memory. It is meaningful only once the load has completed, which
    // guardNormal() and executing() wait for.
    JsonArray records;
    for (const Json &record : m_pending) {
        if (textIs(record, "target", host))
            records.push_back(record);
    }
    return records;
}

QCoro::Task<> RemoteWakeClient::guardNormal(QString host)
{
    const Self self(this);
    const QString scope = this->scope();
    // Held as its own shared pointer, because linkChanged() may replace m_load while this
    // coroutine waits.
    const std::shared_ptr<Completion> load = m_load;
    co_await *load;
    ensure(self, scope);
    // If the load failed, nobody knows whether commands are saved for this host, so an ordinary
    // send is refused as well.
    if (!self->m_loaded)
        throw StateRefusal(journalUnavailableNormal);
    // An ordinary send must not overtake a saved command whose delivery is still open.
    if (!self->pendingFor(host).empty())
        throw StateRefusal(savedForHost);
}

// Replaces the list in memory with the journal's content. Call it after each change of a saved
// command, since the refusals above rely on this list.
QCoro::Task<> RemoteWakeClient::reloadPending(Self self, QString scope)
{
    ensure(self, scope);
    std::unique_ptr<PowerJournal> records = self->journal();
    const FrozenWakeRequests frozen(*records);
    QCoro::Task<JsonArray> reading = frozen.pending();
    JsonArray pending = co_await std::move(reading);
    ensure(self, scope);
    self->m_pending = std::move(pending);
    self->notify();
}

QCoro::Task<> RemoteWakeClient::execute(QString host, QString commandId, Json request,
                                        SignedResourceWakePort::SubmitCallback submit, Progress progress)
{
    if (m_busy || !canWake(host))
        throw StateRefusal(checkFirst);
    // Checked before saving: a request saved under an id the journal refuses could never be cancelled.
    if (!RemoteWakeController::validCommandId(commandId))
        throw ValidationFailure(RemoteWakeController::requestInvalid);
    const Self self(this);
    const QString scope = this->scope();
    const VerifiedWakeTarget verified = m_verified.at(host);
    // Going through text happens before m_busy is set: dump() throws on text that is not UTF-8,
    // and thrown later it would leave the client busy.
    Json copy = Json::parse(request.dump());
    m_busy = true;
    notify();
    // The lambda captures nothing and gets everything as parameters, which a coroutine copies into
    // its own frame. Captures would live in the lambda object, and that is gone at the end of this
    // statement while the coroutine still runs.
    QCoro::Task<> work = whileBusy(self, [](Self self, QString scope, VerifiedWakeTarget verified, QString host,
                                            QString commandId, Json request, SignedResourceWakePort::SubmitCallback submit,
                                            Progress progress) -> QCoro::Task<> {
        // Opened before the run, so that the failure path below can still mark the command when
        // the account has changed or the client is gone.
        std::unique_ptr<PowerJournal> records = self->journal();
        // The exception is carried out of the handler, because C++ does not allow co_await inside
        // a catch block.
        std::exception_ptr failure;
        try {
            QCoro::Task<> running = executing(self, scope, verified, host, commandId, request, submit, progress);
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        // Whatever happened past saving, the command stays saved and is never sent again by itself.
        try {
            const FrozenWakeRequests frozen(*records);
            QCoro::Task<> marking = frozen.phase(commandId, QStringLiteral("unknown"));
            co_await std::move(marking);
            QCoro::Task<> reloading = reloadPending(self, scope);
            co_await std::move(reloading);
        } catch (const std::exception &) {
            // The failure of the run is what the user must see.
        }
        std::rethrow_exception(failure);
    }(self, scope, verified, host, commandId, std::move(copy), std::move(submit), std::move(progress)));
    co_await std::move(work);
}

// Saves the command, wakes the target through the controller and lets the controller submit it.
// The saving comes before anything is sent, so a crash at a later step leaves a record that can be
// checked or cancelled.
QCoro::Task<> RemoteWakeClient::executing(Self self, QString scope, VerifiedWakeTarget verified, QString host,
                                          QString commandId, Json request, SignedResourceWakePort::SubmitCallback submit,
                                          Progress progress)
{
    const std::shared_ptr<Completion> load = self->m_load;
    co_await *load;
    ensure(self, scope);
    if (!self->m_loaded)
        throw StateRefusal(journalUnavailable);
    // One open command per host. The same id may pass, which lets a command that is already saved
    // be taken up again.
    for (const Json &record : self->pendingFor(host)) {
        if (!textIs(record, "id", commandId))
            throw StateRefusal(savedForHostOther);
    }

    std::unique_ptr<PowerJournal> records = self->journal();
    const FrozenWakeRequests frozen(*records);
    QCoro::Task<> freezing = frozen.freeze(commandId, host, request, self->m_link->relay().clock().wallMs());
    co_await std::move(freezing);
    QCoro::Task<> reloading = reloadPending(self, scope);
    co_await std::move(reloading);
    // The stored record is read back and its own expiry decides. A record without one counts as
    // expired, since 0 lies before any present time.
    QCoro::Task<Json> reading = records->read(FrozenWakeRequests::key(commandId));
    const Json saved = co_await std::move(reading);
    ensure(self, scope);
    if (jsonMemberAs<std::int64_t>(saved, "expires").value_or(0) < self->m_link->relay().clock().wallMs())
        throw StateRefusal(waitExpired);

    std::unique_ptr<SignedResourceWakePort> wake = self->port(commandId, request, std::move(submit));
    // Gets a test of the scope, so it can notice a changed account or a destroyed client during
    // its long run. `records` and `wake` are declared before it and therefore outlive it.
    RemoteWakeController controller(*records, *wake, [self, scope] { return self && self->valid(scope); },
                                    std::move(progress), self->m_link->relay().clock(), runLimit, runPause);
    QCoro::Task<> running = controller.execute(verified.route, verified.proof, wake->originalDigest(), commandId);
    co_await std::move(running);
    ensure(self, scope);
    // Reached only when the controller returned without an exception. The last argument is true
    // for the endings "submitted" and "cancelled", in contrast to "unknown" in execute().
    QCoro::Task<> resolving = frozen.phase(commandId, QStringLiteral("submitted"), true);
    co_await std::move(resolving);
    QCoro::Task<> rereading = reloadPending(self, scope);
    co_await std::move(rereading);
}

QCoro::Task<> RemoteWakeClient::cancelWaiting(QString commandId)
{
    // Drops a saved command that has not been sent. It works from the controller's attempt record,
    // which is stored under the plain command id, while the request itself lies under
    // FrozenWakeRequests::key().
    const Self self(this);
    const QString scope = this->scope();
    std::unique_ptr<PowerJournal> records = journal();
    QCoro::Task<Json> reading = records->read(commandId);
    Json attempt = co_await std::move(reading);
    const QString phase = jsonMemberText(attempt, "phase");
    // Without an attempt, or with one that got no further than the wake signal, nothing has been
    // submitted. "cancelled" is let through as well, so a cancellation that was interrupted
    // between its two writes can be completed. In other phases the command may already be on its
    // way.
    if (attempt.is_object() && phase != QLatin1String("wake_attempted") && phase != QLatin1String("cancelled"))
        throw StateRefusal(sendAttempted);
    ensure(self, scope);
    QCoro::Task<> resolving = resolveSaved(self, scope, commandId, attempt, QStringLiteral("cancelled"));
    co_await std::move(resolving);
}

// Closes the attempt first, then the saved request, and finally refreshes the list in memory. A
// command without an attempt record has only its saved request closed.
QCoro::Task<> RemoteWakeClient::resolveSaved(Self self, QString scope, QString commandId, Json attempt, QString phase)
{
    ensure(self, scope);
    std::unique_ptr<PowerJournal> records = self->journal();
    if (attempt.is_object()) {
        attempt["phase"] = phase.toStdString();
        QCoro::Task<> writing = records->write(commandId, attempt);
        co_await std::move(writing);
    }
    const FrozenWakeRequests frozen(*records);
    QCoro::Task<> resolving = frozen.phase(commandId, phase, true);
    co_await std::move(resolving);
    QCoro::Task<> reloading = reloadPending(self, scope);
    co_await std::move(reloading);
}

QCoro::Task<QString> RemoteWakeClient::reconcile(QString commandId)
{
    // Asks the relay what became of a saved command. It sends nothing again; at most it closes the
    // local record.
    const Self self(this);
    const QString scope = this->scope();
    std::unique_ptr<PowerJournal> records = journal();
    QCoro::Task<Json> reading = records->read(FrozenWakeRequests::key(commandId));
    const Json saved = co_await std::move(reading);
    ensure(self, scope);
    if (!saved.is_object())
        throw ValidationFailure(savedNotFound);
    const QString path = QStringLiteral("/api/wake-task-status/") + relayIdSegment(commandId, savedNotFound);
    QCoro::Task<JsonObject> asking = m_link->relay().call(path);
    const Json reply = co_await std::move(asking);
    ensure(self, scope);
    // Both the command and the computer must match the saved request before something is concluded
    // from the answer.
    if (!textIs(reply, "command_id", commandId) || !textIs(reply, "host_id", jsonMemberText(saved, "target")))
        throw ValidationFailure(otherRequest);
    // A reply without a state in words says no more than "unknown": nothing is resolved on it.
    std::optional<QString> state = jsonMemberAs<QString>(reply, "state");
    if (state && state->isEmpty())
        state.reset();
    // Any other state, whatever its name, means that the relay has the command, so it is closed as
    // "submitted" and stops blocking the host. With "unknown" it stays saved.
    if (state && *state != QLatin1String("unknown")) {
        QCoro::Task<Json> readingAttempt = records->read(commandId);
        const Json attempt = co_await std::move(readingAttempt);
        QCoro::Task<> resolving = resolveSaved(self, scope, commandId, attempt, QStringLiteral("submitted"));
        co_await std::move(resolving);
    }
    // The state comes from outside and may be long, so it is cut to 40 characters for display.
    co_return QStringLiteral("Запрос принят. Состояние: ") + leftCharacters(state.value_or(QStringLiteral("unknown")), shownStateLimit)
        + QStringLiteral(". Повторного выполнения не было.");
}

QCoro::Task<QString> RemoteWakeClient::savedText(QString commandId)
{
    const Self self(this);
    const QString scope = this->scope();
    std::unique_ptr<PowerJournal> records = journal();
    const FrozenWakeRequests frozen(*records);
    QCoro::Task<Json> reading = frozen.request(commandId);
    const Json saved = co_await std::move(reading);
    ensure(self, scope);
    const Json *body = jsonMember(saved, "body");
    // A request without a body or a text gives an empty string, not a failure.
    co_return body ? jsonMemberTextForm(*body, "text").value_or(QString()) : QString();
}

// ---- Wake test --------------------------------------------------------------------------------

QCoro::Task<WakeProof> RemoteWakeClient::test(WakeCheckPlan plan, WakeMode mode, Progress progress)
{
    if (m_busy)
        throw StateRefusal(testRuns);
    const Self self(this);
    const QString scope = this->scope();
    // Before m_busy is set, because a failure thrown here would otherwise leave the client busy
    // with nothing running.
    check(scope);
    m_busy = true;
    notify();
    QCoro::Task<WakeProof> work = whileBusy(self, testing(self, scope, std::move(plan), mode, std::move(progress)));
    co_return co_await std::move(work);
}

QCoro::Task<WakeProof> RemoteWakeClient::testing(Self self, QString scope, WakeCheckPlan plan, WakeMode mode,
                                                 Progress progress)
{
    // The port gets an empty request and a submit callback that refuses, so a test cannot carry a
    // command to the target.
    std::unique_ptr<PowerJournal> records = self->journal();
    std::unique_ptr<SignedResourceWakePort> wake
        = self->port(testPortId(), Json::object(), [](QString, Json) -> QCoro::Task<> {
              throw ValidationFailure(testSendsNoTask);
              co_return;
          });
    RemoteWakeController controller(*records, *wake, [self, scope] { return self && self->valid(scope); },
                                    std::move(progress), self->m_link->relay().clock(), runLimit, runPause);
    QCoro::Task<WakeProof> testing = controller.test(plan.route, mode);
    const WakeProof proof = co_await std::move(testing);
    ensure(self, scope);
    // The proof is stored before it is returned. If the account changed during the test, the
    // caller gets the failure and nothing is kept.
    QCoro::Task<> keeping = keepProof(self, scope, plan.route, proof, plan.generation);
    co_await std::move(keeping);
    co_return proof;
}

// Stores a fresh proof as the target's latest and under its mode, adds the host to the index that
// loadScope() reads, and then updates the memory. The target record is written before the index,
// so the index does not name a host without a record.
QCoro::Task<> RemoteWakeClient::keepProof(Self self, QString scope, WakeRoute route, WakeProof proof,
                                          std::int64_t generation)
{
    std::unique_ptr<PowerJournal> records = self->journal();
    QCoro::Task<Json> reading = records->read(targetSlot(route.target));
    const Json earlier = co_await std::move(reading);
    ensure(self, scope);
    Json proofs = Json::object();
    const Json *earlierRouteJson = jsonMember(earlier, "route");
    const std::optional<WakeRoute> earlierRoute = earlierRouteJson ? WakeRoute::fromJson(*earlierRouteJson) : std::nullopt;
    const Json *earlierProofs = jsonMember(earlier, "proofs");
    // Proofs of other modes are carried over only if the route is the same. After a sleep test and
    // then a hibernation test over one route both remain; over a new route just the latest does.
    if (earlierRoute && earlierRoute->binding() == route.binding() && earlierProofs && earlierProofs->is_object())
        proofs = *earlierProofs;
    proofs[wakeModeName(proof.mode).toStdString()] = proof.toJson();
    // "stale" is false again: a passed test lifts the mark that capabilityCheck() sets when
    // configuration or key has changed.
    const Json target{{"route", route.toJson()},
                      {"proof", proof.toJson()},
                      {"proofs", proofs},
                      {"policy_generation", generation},
                      {"stale", false}};
    QCoro::Task<> writing = records->write(targetSlot(route.target), target);
    co_await std::move(writing);

    QCoro::Task<Json> readingIndex = records->read(verifiedTargetsSlot());
    const Json index = co_await std::move(readingIndex);
    JsonArray hosts = jsonMemberAs<JsonArray>(index, "items").value_or(JsonArray());
    // The host is added just once, so repeated tests do not lengthen the index.
    if (std::find(hosts.begin(), hosts.end(), Json(route.target.toStdString())) == hosts.end()) {
        hosts.push_back(route.target.toStdString());
        QCoro::Task<> writingIndex = records->write(verifiedTargetsSlot(), Json{{"items", hosts}});
        co_await std::move(writingIndex);
    }
    // Checked before memory is changed, so a proof for a former account does not appear among the
    // present one's computers.
    ensure(self, scope);

    std::set<WakeMode> modes;
    for (const auto &[name, proofJson] : proofs.items()) {
        // Names that stand for no known mode are passed over.
        if (const std::optional<WakeMode> mode = wakeModeNamed(QString::fromStdString(name)))
            modes.insert(*mode);
    }
    self->m_verified[route.target] = VerifiedWakeTarget{route, proof};
    self->m_modes[route.target] = std::move(modes);
    self->notify();
}

} // namespace brevanta
