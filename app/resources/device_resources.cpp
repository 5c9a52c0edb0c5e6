/*
 * Runs commands on another device through the relay, or power and folder actions on this device
 * directly. requesting() picks the route: the local power journal, the local folder store, a
 * request already journaled, or a new one; both remote routes end in polling(), which accepts only
 * a signed result that fits the request. A command is journaled before it is posted or run, and
 * that record is what keeps one id from running twice. Member functions that wait hand a copy of
 * the object to a static coroutine, and the account scope is compared again after waits, because
 * the link can move to another account meanwhile.
 */
#include "app/resources/device_resources.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/relay/relay_path.h"
#include "app/resources/resource_action_failure.h"
#include "app/resources/resource_journal.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/network_power_trust.h"
#include "app/trust/pairing_records.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

const QString DeviceResources::idInvalid = QStringLiteral("resource_id_invalid");
const QString DeviceResources::journalLink = QStringLiteral("resource_journal_link");
const QString DeviceResources::idChanged = QStringLiteral("resource_id_changed");
const QString DeviceResources::scopeChanged = QStringLiteral("resource_scope_changed");
// Thrown with the uncertain flag, as are resultUnknown and noAnswerYet: the action may have run,
// so asking again under a new id could run it twice.
const QString DeviceResources::deliveryUnconfirmed
    = QStringLiteral("Доставка не подтверждена. Запрос сохранён; повторного исполнения нет.");
const QString DeviceResources::resultUnknown = QStringLiteral("Результат неизвестен. Автоматического повтора нет.");
const QString DeviceResources::deviceRefused = QStringLiteral("Устройство отказало: ");
const QString DeviceResources::signatureUnconfirmed = QStringLiteral("Подпись результата не подтверждена");
const QString DeviceResources::otherCommand = QStringLiteral("Результат другой команды");
const QString DeviceResources::noAnswerYet
    = QStringLiteral("Ответ пока не получен. Запрос сохранён, автоматического повтора нет.");
const QString DeviceResources::invalidLocalPower = QStringLiteral("Недопустимое локальное действие питания");

namespace {

const QString accountChanged = QStringLiteral("Аккаунт или устройство изменились");
const QString pairFirst = QStringLiteral("Подключите устройство по его защищённому коду");
const QString pairingExpired = QStringLiteral("Привязка устройства истекла");

// `uncertain` marks refusals that leave the outcome open, such as a failed post or a poll that ran
// out of time. Being noreturn, it may end a coroutine that has no co_return on that path.
[[noreturn]] void refuse(const QString &text, bool uncertain = false)
{
    throw ResourceActionFailure(text, uncertain);
}

} // namespace

// The network and device a request started under. It is taken once and compared after waits, so
// that an answer fetched for one account is not used under another.
struct DeviceResources::Scope
{
    std::optional<QString> network;
    std::optional<QString> device;

    static Scope of(const RelayClient &relay)
    {
        const RelayScope now = relay.scope();
        return {now.networkId, now.deviceId};
    }

    // Fails once the link moved to another network or device.
    void check(const RelayClient &relay) const
    {
        const RelayScope now = relay.scope();
        if (now.networkId != network || now.deviceId != device)
            refuse(scopeChanged);
    }
};

DeviceResources::DeviceResources(std::shared_ptr<ResourceLink> link)
    : m_link(std::move(link))
{
}

bool DeviceResources::isPower(const QString &action)
{
    return action.startsWith(QLatin1String("power."));
}

bool DeviceResources::validCommandId(const QString &commandId)
{
    // The id becomes a file name in the outbox, so neither a slash nor a dot may occur in it.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{16,100}")));
    return pattern.match(commandId).hasMatch();
}

// The fingerprint by which a result names its request. It covers the intent and the text of its
// signed record, so the same intent under a different signed record gives another digest.
// polling() compares it with the result's request_sha256.
QString DeviceResources::requestDigest(const Json &intent, const QString &security)
{
    return resourceHash(QByteArray::fromStdString(goJson(Json{{"intent", intent}, {"security", security}})));
}

// Built from the scope of the moment: two calls around an account change give stores of different
// scopes. Code that waits and needs one scope throughout must keep the store it got first.
LocalResourceStore DeviceResources::local() const
{
    const RelayScope scope = m_link->relay().scope();
    return LocalResourceStore(m_link->profileDirectory(), LocalResourceStore::scopeText(scope.networkId, scope.deviceId));
}

// Names the relay, network and device in one text, with "null" for a missing id, as in
// "b/|n1|null". Comparing two of these texts shows whether the account changed.
QString DeviceResources::powerScope() const
{
    const RelayScope scope = m_link->relay().scope();
    return m_link->relay().relayBaseUrl().toString() + u'|' + scope.networkId.value_or(QStringLiteral("null")) + u'|'
           + scope.deviceId.value_or(QStringLiteral("null"));
}

std::unique_ptr<PowerJournal> DeviceResources::localPowerJournal() const
{
    // The suffix gives the commands this device runs on itself a journal scope of their own.
    return m_link->powerJournal(powerScope() + QStringLiteral("|local-power-v2"));
}

PowerHostTools DeviceResources::powerHostTools() const
{
    // The callbacks hold a copy rather than `this`, so they stay valid after this object is gone.
    const DeviceResources self = *this;
    return {
        [self](Json request) { return self.broker(std::move(request)); },
        [self](QString deviceId) { return self.powerPeerKey(std::move(deviceId)); },
        [self] { return self.local().settings(); },
    };
}

PowerHost &DeviceResources::wakeHost() const
{
    return m_link->wakeHost(powerHostTools());
}

// Builds the unsigned command. The value is stored as JSON text, not as nested JSON, and
// resuming() depends on that when it compares a repeated request with the saved one.
Json DeviceResources::intent(const Scope &scope, const QString &target, const QString &commandId, const QString &action,
                             const Json &value) const
{
    // Whole seconds: a wall clock of 1000500 ms gives now = 1000, issued = 998 and expires = 1040,
    // a window of 42 s.
    const std::int64_t now = m_link->relay().clock().wallMs() / 1000;
    return Json{{"version", 1},
                {"kind", "desktop-command"},
                {"network", scope.network ? Json(*scope.network) : Json()},
                {"sender", scope.device ? Json(*scope.device) : Json()},
                {"target", target},
                {"id", commandId},
                {"action", action},
                {"value", plainJson(value)},
                {"issued", now - 2},
                {"expires", now + 40}};
}

QCoro::Task<Json> DeviceResources::request(QString target, QString action, Json value,
                                           std::optional<QString> commandId) const
{
    // The static coroutine takes the object by value, so its frame owns a copy; a member coroutine
    // would keep only `this` and dangle if the object went first.
    return requesting(*this, std::move(target), std::move(action), std::move(value), std::move(commandId));
}

QCoro::Task<Json> DeviceResources::requesting(DeviceResources self, QString target, QString action, Json value,
                                              std::optional<QString> commandId)
{
    if (commandId && !validCommandId(*commandId))
        refuse(idInvalid);
    RelayClient &relay = self.m_link->relay();
    const std::optional<QString> ownId = relay.scope().deviceId;
    // Only power and file actions are handled on this device itself; other actions aimed at it
    // still take the relay route below.
    if (ownId && target == *ownId && isPower(action)) {
        QCoro::Task<Json> running = localPower(self, action, std::move(value), commandId);
        co_return co_await std::move(running);
    }
    if (ownId && target == *ownId && action.startsWith(QLatin1String("file."))) {
        const LocalResourceStore store = self.local();
        QCoro::Task<Json> browsing = store.browse(action, std::move(value));
        co_return co_await std::move(browsing);
    }
    const Scope scope = Scope::of(relay);
    // A caller that wants to ask again later must name the id itself, since a generated one is not
    // handed back with the result.
    const QString id = commandId.value_or(QStringLiteral("resource-") + deviceRandom(18));
    const QString journal = self.local().root() + QStringLiteral("/outbox/") + id + QStringLiteral(".json");
    const bool journaled = journalExists(journal);
    // A named id that already has a journal is only polled, never posted again, so repeating a
    // call after a lost answer does not repeat the action.
    if (commandId && journaled) {
        QCoro::Task<Json> resumed = resuming(self, scope, target, action, std::move(value), id, journal);
        co_return co_await std::move(resumed);
    }
    QCoro::Task<Json> sent = sending(self, scope, target, action, std::move(value), id, journal);
    co_return co_await std::move(sent);
}

// Continues a saved request without sending anything new. The stored packet must describe the very
// command the caller asks for now; otherwise the id is being reused for something else and is
// refused.
QCoro::Task<Json> DeviceResources::resuming(DeviceResources self, Scope scope, QString target, QString action, Json value,
                                            QString commandId, QString journal)
{
    Json record = readJournal(journal);
    const Json packet = record.value("packet", Json::object());
    const QString intentText = jsonMemberText(packet, "intent");
    const QByteArray intentBytes = intentText.toUtf8();
    Json intent = parseJson(intentBytes, std::size_t(intentBytes.size()));
    // The peer's key is looked up afresh and compared with the one saved at sending, so a request
    // does not resume once the peer has another key.
    QCoro::Task<QString> keying = self.keyFor(action, target);
    const QString key = co_await std::move(keying);
    scope.check(self.m_link->relay());
    // Both sides of the value are compact JSON text. Reusing an id with another folder or switch
    // in the value therefore fails here with idChanged instead of returning the older command's
    // result.
    const bool matches = intent.is_object() && jsonMemberText(intent, "id") == commandId
                         && jsonMemberAs<QString>(intent, "network") == scope.network
                         && jsonMemberAs<QString>(intent, "sender") == scope.device && jsonMemberText(intent, "target") == target
                         && jsonMemberText(intent, "action") == action
                         && jsonMemberAs<std::string>(intent, "value") == plainJson(value)
                         && jsonMemberAs<QString>(record, "key") == key && jsonMemberText(packet, "command_id") == commandId
                         && jsonMemberText(packet, "host_id") == target;
    if (!matches)
        refuse(idChanged);
    QCoro::Task<Json> polled = polling(self, scope, std::move(intent), packet, std::move(record), journal);
    co_return co_await std::move(polled);
}

// Sends a new command in a fixed order: capabilities, peer key, signature, journal, post. Failures
// before the journal is created leave nothing behind, while later ones leave a record under which
// the same id can be polled.
QCoro::Task<Json> DeviceResources::sending(DeviceResources self, Scope scope, QString target, QString action, Json value,
                                           QString commandId, QString journal)
{
    RelayClient &relay = self.m_link->relay();
    QCoro::Task<JsonObject> asking
        = relay.call(QStringLiteral("/api/resource-capabilities/") + relayIdSegment(target, QStringLiteral("Устройство не найдено")));
    const Json capabilities = co_await std::move(asking);
    scope.check(relay);
    if (capabilities.value("online", Json()) != Json(true))
        refuse(QStringLiteral("Устройство не в сети"));
    // A power action may go to a target with wake transport 2 even if its protocol is not 1. With
    // protocol absent and wake_transport 2, "power.signal" passes and a "file." action is refused.
    const bool carriesPower = isPower(action) && jsonMemberAs<std::int64_t>(capabilities, "wake_transport") == 2;
    if (jsonMemberAs<std::int64_t>(capabilities, "protocol") != 1 && !carriesPower)
        refuse(isPower(action) ? QStringLiteral("Обновите принимающий компьютер для удалённого запуска")
                               : QStringLiteral("Обновите принимающее устройство для папок и голоса"));

    // Fetched before signing and journaling: a target without a usable key fails while nothing is
    // recorded yet. The key is saved with the request and later verifies the result.
    QCoro::Task<QString> keying = self.keyFor(action, target);
    const QString key = co_await std::move(keying);
    scope.check(relay);
    Json intent = self.intent(scope, target, commandId, action, value);
    QCoro::Task<Json> signing = self.sign(intent);
    const Json signedIntent = co_await std::move(signing);
    scope.check(relay);

    // The packet carries the exact bytes that were signed, decoded from the record, rather than a
    // new serialisation of the intent that might differ from them.
    const QByteArray signedBody = base64Decode(jsonMemberText(signedIntent, "body"));
    const Json packet{{"command_id", commandId},
                      {"host_id", target},
                      {"intent", signedBody.toStdString()},
                      {"security", plainJson(signedIntent)}};
    makePrivateDirectory(QFileInfo(journal).path());
    Json record{{"phase", "attempted"}, {"packet", packet}, {"key", key}};
    // Must come before the post. If the process ends in between or the reply is lost, the
    // "attempted" record makes the next call with this id poll instead of post.
    createJournal(journal, record);
    scope.check(relay);
    // The signed body is what the target acts on: its parsed form is the intent of the result.
    intent = parseJson(signedBody, std::size_t(signedBody.size()));

    // From here the action may run on the target: nothing that fails may be retried.
    try {
        QCoro::Task<JsonObject> posting = relay.call(QStringLiteral("/api/resource-actions"), packet.get_ref<const JsonObject &>());
        const Json accepted = co_await std::move(posting);
        scope.check(relay);
        // Kept in the journal only; polling asks by command id. A reply without an id stores null
        // and does not fail.
        record["job"] = accepted.value("id", Json());
        rewriteJournal(journal, record);
    } catch (const std::exception &) {
        // Covers the post, the scope check and the journal update alike, because after each of
        // these failures the relay may already hold the command.
        refuse(deliveryUnconfirmed, true);
    }
    QCoro::Task<Json> polled = polling(self, scope, std::move(intent), packet, std::move(record), journal);
    co_return co_await std::move(polled);
}

// Waits for the job to end, then accepts its result in stages: final state, readable detail,
// signature, match with this request, and finally the target's own verdict. A relay failure in the
// loop passes to the caller; the journal stays, so the same id can be polled again.
QCoro::Task<Json> DeviceResources::polling(DeviceResources self, Scope scope, Json intent, Json packet, Json record,
                                           QString journal)
{
    RelayClient &relay = self.m_link->relay();
    Clock &clock = relay.clock();
    // The monotonic clock keeps changes of the system time from stretching or cutting the wait.
    // The limit is tested only between rounds, so a call or pause under way can run past it.
    const qint64 deadline = clock.monotonicMs() + pollLimitMs;
    const QString jobPath = QStringLiteral("/api/resource-actions/") + relayIdSegment(jsonMemberText(intent, "id"), idInvalid);
    while (clock.monotonicMs() < deadline) {
        scope.check(relay);
        QCoro::Task<JsonObject> asking = relay.call(jobPath);
        const Json job = co_await std::move(asking);
        scope.check(relay);
        const QString state = jsonMemberText(job, "state");
        // Any state outside these four, including a missing or unfamiliar one, counts as still
        // running and leads to another round after the pause.
        if (state != QLatin1String("completed") && state != QLatin1String("failed") && state != QLatin1String("unknown")
            && state != QLatin1String("interrupted")) {
            QCoro::Task<> pausing = clock.sleep(std::chrono::milliseconds(pollPauseMs));
            co_await std::move(pausing);
            continue;
        }
        // Recorded before the detail is examined, so the journal shows the final state even when
        // the result is then refused.
        record["phase"] = state;
        rewriteJournal(journal, record);
        if (state == QLatin1String("unknown"))
            refuse(resultUnknown, true);

        const Json detailValue = job.value("detail", Json());
        // Stays empty when the detail is not text, is not JSON or is JSON other than an object;
        // "[1]" parses but is still no result.
        std::optional<Json> detail;
        if (detailValue.is_string()) {
            try {
                const std::string &detailText = detailValue.get_ref<const std::string &>();
                Json parsed = parseJson(detailText, detailText.size());
                if (parsed.is_object())
                    detail = std::move(parsed);
            } catch (const ValidationFailure &) {
            }
        }
        // Without a signed answer the refusal is only the relay's word, so the outcome is flagged
        // uncertain.
        if (!detail)
            refuse(deviceRefused + jsonTextForm(detailValue), true);
        const Json signedResult = detail->value("signed_resource_result", Json());
        // Checked against the key saved at sending, not a fresh lookup, and before the body is
        // decoded.
        if (!signedResult.is_object() || !DeviceVault::verify(signedResult, jsonMemberText(record, "key")))
            refuse(signatureUnconfirmed);
        scope.check(relay);
        Json result;
        try {
            result = decodeRecordBody(signedResult);
        } catch (const Failure &) {
            refuse(otherCommand);
        }
        // Sender and target swap places: a command from A to B needs a result from B to A. The id
        // and the digest then tie it to this one request, so a genuine result of another command
        // is refused.
        const bool ours = jsonMemberText(result, "kind") == QLatin1String("resource-result")
                          && jsonMemberAs<QString>(result, "network") == scope.network
                          && jsonMemberText(result, "sender") == jsonMemberText(intent, "target")
                          && jsonMemberAs<QString>(result, "target") == scope.device
                          && jsonMemberText(result, "id") == jsonMemberText(intent, "id")
                          && jsonMemberText(result, "request_sha256") == requestDigest(intent, jsonMemberText(packet, "security"));
        if (!ours)
            refuse(otherCommand);
        // Saved before its state is read, so a signed refusal is kept in the journal as well.
        record["result"] = result;
        rewriteJournal(journal, record);
        // The target itself signed this refusal, so unlike the unsigned one above it is not marked
        // uncertain.
        if (jsonMemberText(result, "state") != QLatin1String("completed"))
            refuse(deviceRefused + jsonTextForm(result.value("error", Json())));
        Json answer = result.value("result", Json::object());
        // The answer alone has lost its signature; for an offer the whole signed record goes
        // along, so that it can still be verified later.
        if (jsonMemberText(intent, "action") == QLatin1String("power.offer") && answer.is_object())
            answer["offer_proof"] = signedResult;
        co_return answer;
    }
    // Reached only when the time ran out. The journal remains, and a later call with the same id
    // takes up the polling.
    refuse(noAnswerYet, true);
}

// Runs a power command on this device with the same promise as a remote one: an id runs at most
// once. The slot goes from absent to "unknown" to "completed", and only a completed slot gives its
// result again.
QCoro::Task<Json> DeviceResources::localPower(DeviceResources self, QString action, Json value,
                                              std::optional<QString> commandId)
{
    static const QStringList allowed{"power.configure", "power.routes", "power.reserve", "power.signal"};
    RelayClient &relay = self.m_link->relay();
    if (!allowed.contains(action) || !relay.scope().signedIn || !relay.scope().trusted)
        refuse(invalidLocalPower);
    const QString scopeText = self.powerScope();
    // Compares with the scope at the start and also requires the link to be signed in and trusted
    // still; it is called after each wait, before the next step takes effect.
    const auto check = [&self, &relay, scopeText] {
        if (self.powerScope() != scopeText || !relay.scope().signedIn || !relay.scope().trusted)
            refuse(accountChanged);
    };
    const QString id = commandId.value_or(QStringLiteral("local-") + deviceRandom(24));
    const QString slot = QStringLiteral("local-") + resourceHash(id.toUtf8());
    // Covers the action and its value, so an id reused for another action, or for the same one
    // with other values, is told apart from a true repeat.
    const QString digest = resourceHash(QByteArray::fromStdString(goJson(Json::array({action, value}))));
    const std::unique_ptr<PowerJournal> journal = self.localPowerJournal();

    QCoro::Task<Json> reading = journal->read(slot);
    const Json existing = co_await std::move(reading);
    check();
    if (!existing.is_null()) {
        if (jsonMemberText(existing, "digest") != digest)
            refuse(idChanged);
        // An earlier run claimed this id but never stored a result. Whether the host acted is not
        // known, so the id is refused rather than run again.
        if (jsonMemberText(existing, "phase") != QLatin1String("completed"))
            refuse(QStringLiteral("Результат прежнего сигнала неизвестен. Автоматического повтора нет"));
        co_return existing.value("result", Json());
    }

    // requesting() matched the target with this device id and check() has just found the scope
    // unchanged, so the optional holds a value.
    const Json intent = self.intent(Scope::of(relay), *relay.scope().deviceId, id, action, value);
    QCoro::Task<Json> signing = self.sign(intent);
    const Json signedIntent = co_await std::move(signing);
    check();
    // Taken before the claim: a host that is not there must not leave the id blocked.
    PowerHost &host = self.wakeHost();
    // Claimed as "unknown" before the host acts: a crash or failure from here on leaves the slot
    // blocked. A non-null reply means that someone took the slot after the read above, and this
    // call must not run too.
    QCoro::Task<Json> claiming = journal->claim(slot, Json{{"phase", "unknown"}, {"digest", digest}, {"signed", signedIntent}});
    const Json claimed = co_await std::move(claiming);
    if (!claimed.is_null())
        refuse(QStringLiteral("Запрос уже сохранён, проверьте результат"));
    check();

    // Only the chosen branch starts a task. The last one stands for "power.signal", which holds
    // because the list at the top admits just these four actions.
    QCoro::Task<Json> running = action == QLatin1String("power.configure") ? host.configure(value, intent, signedIntent)
                                : action == QLatin1String("power.routes")  ? host.routes(intent, signedIntent)
                                : action == QLatin1String("power.reserve") ? host.reserve(value, intent, signedIntent)
                                                                           : host.signal(value, intent, signedIntent);
    const Json result = co_await std::move(running);
    // An account change during the run ends here, before the write, so the slot stays "unknown"
    // and the result is not filed as completed.
    check();
    QCoro::Task<> writing = journal->write(slot, Json{{"phase", "completed"}, {"digest", digest}, {"result", result}});
    co_await std::move(writing);
    co_return result;
}

QCoro::Task<bool> DeviceResources::hasRequest(QString commandId, QString target) const
{
    return hasRequestNow(*this, std::move(commandId), std::move(target));
}

// Tells whether an id has been used for this target, whatever became of the request. The slot and
// path must be formed just as in localPower() and requesting(), or saved requests would go
// unnoticed.
QCoro::Task<bool> DeviceResources::hasRequestNow(DeviceResources self, QString commandId, QString target)
{
    if (!validCommandId(commandId))
        refuse(idInvalid);
    const std::optional<QString> ownId = self.m_link->relay().scope().deviceId;
    if (ownId && target == *ownId) {
        const std::unique_ptr<PowerJournal> journal = self.localPowerJournal();
        QCoro::Task<Json> reading = journal->read(QStringLiteral("local-") + resourceHash(commandId.toUtf8()));
        const Json record = co_await std::move(reading);
        co_return !record.is_null();
    }
    co_return pathExists(self.local().root() + QStringLiteral("/outbox/") + commandId + QStringLiteral(".json"));
}

QCoro::Task<Json> DeviceResources::sign(Json intent) const
{
    return signing(*this, std::move(intent));
}

// Signs an intent through the broker when the vault is native, else with the vault itself. Either
// way a record comes back only for a peer that the signing side accepts or whose key can be found.
QCoro::Task<Json> DeviceResources::signing(DeviceResources self, Json intent)
{
    // A copy: the link may go while this waits.
    const DeviceVault vault = self.m_link->deviceVault();
    const QString action = jsonMemberText(intent, "action");
    const QString target = jsonMemberText(intent, "target");
    if (vault.native()) {
        // Empty after a refused power intent. The second attempt waits, and co_await is not
        // allowed inside a catch handler, so the handler only lets control fall through to it.
        std::optional<Json> reply;
        try {
            QCoro::Task<Json> preparing = self.broker(Json{{"op", "desktop.prepare"}, {"desktop", intent}});
            reply = co_await std::move(preparing);
        } catch (const ValidationFailure &) {
            if (!isPower(action))
                throw;
        }
        if (!reply) {
            // The key itself is not used: the lookup serves as a test, and its failure stops the
            // signing before "power.prepare" is asked.
            QCoro::Task<QString> keying = self.powerPeerKey(target);
            co_await std::move(keying);
            QCoro::Task<Json> preparing = self.broker(Json{{"op", "power.prepare"}, {"desktop", intent}});
            reply = co_await std::move(preparing);
        }
        co_return LinuxSecurityIngress::signedRecord(*reply);
    }
    // Here too only the failure matters: no signature is made for a target without a valid pairing
    // or, for power, a network membership.
    QCoro::Task<QString> keying = self.keyFor(action, target);
    co_await std::move(keying);
    QCoro::Task<Json> signingNow = vault.sign(intent);
    co_return co_await std::move(signingNow);
}

QCoro::Task<Json> DeviceResources::broker(Json request) const
{
    return brokering(*this, std::move(request));
}

// Passes one request to the native broker and turns a refusal into a ValidationFailure that
// carries its code. signing() and powerPeerKeyOf() rely on that type to try their second way.
QCoro::Task<Json> DeviceResources::brokering(DeviceResources self, Json request)
{
    // A copy: the link may go while this waits.
    const DeviceVault vault = self.m_link->deviceVault();
    if (!vault.native())
        throw ValidationFailure(QStringLiteral("Нативный ресурсный исполнитель этой установки ещё не готов"));
    const LinuxSecurityIngress ingress = vault.store().ingress();
    QCoro::Task<Json> calling = ingress.sessionCall(std::move(request));
    const Json reply = co_await std::move(calling);
    if (!LinuxSecurityIngress::allowed(reply))
        throw ValidationFailure(QStringLiteral("Защищённая привязка: ") + jsonTextForm(reply.value("code", Json())));
    co_return reply;
}

QCoro::Task<QString> DeviceResources::keyFor(QString action, QString target) const
{
    return isPower(action) ? powerPeerKey(std::move(target)) : peerKey(std::move(target));
}

QCoro::Task<QString> DeviceResources::peerKey(QString deviceId) const
{
    return peerKeyOf(*this, std::move(deviceId));
}

// Finds the key that a device's signatures are checked with: the vault's own key for this device,
// the broker's answer on a native vault, else the stored pairing grant once it has passed its
// checks.
QCoro::Task<QString> DeviceResources::peerKeyOf(DeviceResources self, QString deviceId)
{
    const RelayScope scope = self.m_link->relay().scope();
    // A copy: the link may go while this waits.
    const DeviceVault vault = self.m_link->deviceVault();
    if (scope.deviceId && deviceId == *scope.deviceId) {
        QCoro::Task<QString> keying = vault.publicKey();
        co_return co_await std::move(keying);
    }
    if (vault.native()) {
        QCoro::Task<Json> asking = self.broker(
            Json{{"op", "peer.public"}, {"network", scope.networkId ? Json(*scope.networkId) : Json()}, {"peer", deviceId}});
        const Json reply = co_await std::move(asking);
        co_return jsonMemberText(reply, "public_key");
    }
    QCoro::Task<Json> reading = vault.state();
    const Json state = co_await std::move(reading);
    // Grants are filed per network and peer, as "n1|d2", so a pairing made in one network is not
    // found from another.
    const QString grantKey = scope.networkId.value_or(QString()) + u'|' + deviceId;
    const Json *grants = jsonMember(state, "peer_grants");
    const Json *entry = grants ? jsonMember(*grants, grantKey.toStdString()) : nullptr;
    if (!entry || !entry->is_object())
        refuse(pairFirst);
    const Json signedGrant = entry->value("grant", Json());
    if (!DeviceVault::verify(signedGrant, jsonMemberText(*entry, "owner_key")))
        refuse(pairFirst);
    QCoro::Task<QString> keying = vault.publicKey();
    const QString ownKey = co_await std::move(keying);
    // Read again because the vault calls above waited; the grant has to fit the account as it is
    // now.
    const RelayScope now = self.m_link->relay().scope();
    const std::int64_t seconds = self.m_link->relay().clock().wallMs() / 1000;
    Json grant;
    try {
        grant = decodeRecordBody(signedGrant);
    } catch (const Failure &) {
        refuse(pairingExpired);
    }
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(grant, "expires");
    const std::optional<std::int64_t> notBefore = jsonMemberAs<std::int64_t>(grant, "not_before");
    // The grant must name this device as subject, the peer as target, the current network and this
    // device's present key, so one issued for an earlier key no longer fits. Both time bounds are
    // inclusive: with not_before 100 and expires 200, seconds 100 and 200 pass and 201 fails.
    const bool fits = now.deviceId && jsonMemberText(grant, "subject") == *now.deviceId
                      && jsonMemberAs<QString>(grant, "network") == now.networkId && jsonMemberText(grant, "target") == deviceId
                      && expires && *expires >= seconds && notBefore && *notBefore <= seconds
                      && jsonMemberText(grant, "subject_key") == ownKey;
    if (!fits)
        refuse(pairingExpired);
    co_return jsonMemberText(*entry, "device_key");
}

QCoro::Task<QString> DeviceResources::powerPeerKey(QString deviceId) const
{
    return powerPeerKeyOf(*this, std::move(deviceId));
}

// Prefers the key of a direct pairing and falls back to the peer's network membership, so power
// commands can reach devices that were never paired one to one. Failures other than
// ValidationFailure pass through without the fallback.
QCoro::Task<QString> DeviceResources::powerPeerKeyOf(DeviceResources self, QString deviceId)
{
    try {
        QCoro::Task<QString> keying = self.peerKey(deviceId);
        co_return co_await std::move(keying);
    } catch (const ValidationFailure &) {
    }
    QCoro::Task<QString> membership = self.m_link->powerTrust().peerKey(deviceId);
    co_return co_await std::move(membership);
}

QCoro::Task<Json> DeviceResources::configureNetworkPower(bool enabled) const
{
    return configuringNetworkPower(*this, enabled);
}

// Turns the network power feature on or off as a whole: local switches, network trust, the host's
// owner permission and the system's wake setting. Switching on stores nothing until the trust has
// been changed, so a failure there leaves the settings as they were.
QCoro::Task<Json> DeviceResources::configuringNetworkPower(DeviceResources self, bool enabled)
{
    static const char *const switches[] = {"power_network_enabled", "power_shutdown_enabled", "wake_enabled", "wake_mediator"};
    const QString scope = self.powerScope();
    const LocalResourceStore store = self.local();
    QCoro::Task<Json> reading = store.settings();
    Json settings = co_await std::move(reading);
    if (!enabled) {
        // Off holds locally before anything that could fail or wait.
        for (const char *key : switches)
            settings[key] = false;
        store.writeSettings(settings);
    }
    QCoro::Task<> switching = self.m_link->powerTrust().enable(enabled);
    co_await std::move(switching);
    // The store was opened for the old scope, so writing on after a change would alter the
    // settings of an account no longer in use.
    if (self.powerScope() != scope)
        throw ValidationFailure(QStringLiteral("Изменилась сеть устройства"));
    // Read again: a folder or switch the panel changed while the trust was switched stays.
    settings = store.readSettings();
    // There is no wait between this read and the write below, so other coroutines on this thread
    // cannot slip a change in between and lose it.
    for (const char *key : switches)
        settings[key] = enabled;
    // Switched on with the feature but not off with it: disabling leaves the stored value alone.
    if (enabled)
        settings["wake_diagnostics"] = true;
    store.writeSettings(settings);
    QCoro::Task<> publishing = self.wakeHost().setOwnerPermission(enabled);
    co_await std::move(publishing);
    // The system's wake setting follows a choice only while that choice's scope holds.
    if (self.powerScope() != scope)
        refuse(accountChanged);
    QCoro::Task<Json> configuring = self.m_link->configureWakeSettings(enabled);
    co_return co_await std::move(configuring);
}

} // namespace brevanta
