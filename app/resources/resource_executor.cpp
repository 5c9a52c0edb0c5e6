/*
 * Carries one device-action frame through admission, journal, execution, signing and reply.
 * receiving lets one frame in at a time through a flag that copies of the object share, and
 * handlingFrame does the work on a Delivery that admitting fills and the later steps read. A
 * journal named after the action id is created before the action runs, so a repeated id gets the
 * stored answer and no second run. executing picks the file, voice or power operation; its result
 * or failure is then signed, journaled and sent, in that order.
 */
#include "app/resources/device_resources.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/common/whole_match.h"
#include "app/resources/power_target.h"
#include "app/resources/resource_journal.h"
#include "app/resources/voice_audio.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/network_power_trust.h"
#include "app/trust/pairing_records.h"

#include <QFile>

#include <cerrno>
#include <exception>

#include <unistd.h>

namespace brevanta {

const QString DeviceResources::executorBusy = QStringLiteral("Ресурсный исполнитель занят");
const QString DeviceResources::contextDenied = QStringLiteral("resource_context_denied");
const QString DeviceResources::earlierRunUnconfirmed
    = QStringLiteral("Предыдущий запуск не подтверждён; повторного воспроизведения нет");

namespace {

// The only project_id that admitting accepts in a frame.
const QString nativeProject = QStringLiteral("resource-native-v1");
const QString admissionFailed = QStringLiteral("resource_admission_failed");
const QString resultSize = QStringLiteral("resource_result_size");
// The broker signs no result whose canonical JSON is longer.
constexpr std::size_t resultLimit = 12000;

// admitting refuses an action that is not listed here. A name added to the list needs its own
// branch in executing, whose last case runs power.routes for whatever is left over.
const QStringList &knownActions()
{
    static const QStringList actions{"file.resources", "file.list",     "voice.play",      "power.shutdown",
                                     "power.signal",   "power.reserve", "power.offer",     "power.configure",
                                     "power.routes",   "power.prepare", "power.inspect",   "power.probe"};
    return actions;
}

// The checks of the intent share this one text, so the answer does not tell which of them failed.
[[noreturn]] void deny()
{
    throw ValidationFailure(DeviceResources::contextDenied);
}

// The JSON object a text member holds; anything else fails as refused input.
Json objectText(const Json &holder, std::string_view key)
{
    const JsonField<std::string> text = jsonField<std::string>(holder, key);
    if (!text.present())
        throw ValidationFailure(QStringLiteral("Некорректный JSON: ") + QString::fromUtf8(key.data(), qsizetype(key.size())));
    // The limit is the text's own size, so this call puts no bound of its own on the input.
    Json value = parseJson(text.value, text.value.size());
    if (!value.is_object())
        throw ValidationFailure(QStringLiteral("Ожидался JSON-объект: ") + QString::fromUtf8(key.data(), qsizetype(key.size())));
    return value;
}

// The text of a failure as a signed result or a refusal reports it.
QString failureText(std::exception_ptr failure, const QString &otherwise)
{
    // Rethrowing is the way to learn the type behind the pointer. A ResourceActionFailure derives
    // from ValidationFailure and keeps its message too; other types are reduced to the fallback
    // text, so their details do not go to the sender.
    try {
        std::rethrow_exception(failure);
    } catch (const ValidationFailure &refused) {
        return refused.message();
    } catch (...) {
        return otherwise;
    }
}

// Removes `path` when it is there; a failure to remove it fails.
void removeIfPresent(const QString &path)
{
    // ENOENT counts as done, so a file that has already gone is no failure. A symbolic link is
    // removed itself, not what it points to.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw FileFailure(FileFailure::Kind::System, journalFailureText("Не удалось удалить", path, errno), errno);
}

QCoro::Task<bool> networkPowerEnabled(LocalResourceStore store)
{
    QCoro::Task<Json> reading = store.settings();
    const Json settings = co_await std::move(reading);
    // Only a JSON true switches this on: a missing member reads as null, and null, 1 or "true" all
    // count as off.
    co_return settings.value("power_network_enabled", Json()) == Json(true);
}

} // namespace

// What one frame learned on its way through the executor.
struct DeviceResources::Delivery
{
    Json frame;
    Reply reply;
    // Filled by admitting; the later steps rely on it having passed every check there.
    Json intent;
    Json security;
    // The record as received, before parsing; the request digest is made from this text.
    QString securityText;
    // Set when the ordinary check of the sender failed and the network power route let it in.
    // executing then asks for the setting once more.
    bool networkPower = false;
    // Set just before a step that may take effect even if it fails. From then on a failure is
    // reported as "unknown" and not as "failed".
    bool uncertain = false;
    // The partial result a failed action keeps.
    Json kept;

    void answer(const QString &state, const Json &detail) const
    {
        reply(Json{{"type", "job_state"},
                   {"job_id", frame.value("job_id", Json())},
                   {"state", state},
                   {"detail", detail},
                   {"response_kind", "resource-result-v1"}});
    }
};

PowerTarget &DeviceResources::powerTarget() const
{
    return m_link->powerTarget(powerHostTools());
}

QCoro::Task<> DeviceResources::receive(Json frame, Reply reply) const
{
    // The static coroutine gets a copy of this object and keeps it in its own frame, so the work
    // does not depend on the caller's object living until the end.
    return receiving(*this, std::move(frame), std::move(reply));
}

QCoro::Task<> DeviceResources::receiving(DeviceResources self, Json frame, Reply reply)
{
    Delivery delivery{std::move(frame), std::move(reply)};
    // Nothing suspends between this test and setting the flag, so two frames on one thread cannot
    // both get through. A second frame is refused, not queued; it leaves no journal, so its id can
    // still be sent again.
    if (*self.m_busy) {
        delivery.answer(QStringLiteral("failed"), executorBusy);
        co_return;
    }
    *self.m_busy = true;
    // The failure is held back until the armed test is dropped and the flag is cleared; otherwise
    // one throwing frame would leave the executor busy for good. handlingFrame answers failures
    // itself, so what arrives here is, for example, a reply that throws inside its handlers.
    std::exception_ptr unanswered;
    try {
        QCoro::Task<> handling = handlingFrame(self, delivery);
        co_await std::move(handling);
    } catch (...) {
        unanswered = std::current_exception();
    }
    try {
        // Runs after successful frames too. A test whose answer went out has been passed to
        // afterReply before this point.
        self.powerTarget().cancelBeforeReply();
    } catch (const std::exception &) {
        // A link that is gone armed nothing.
    }
    *self.m_busy = false;
    if (unanswered)
        std::rethrow_exception(unanswered);
}

// Works in three guarded stages: admit and claim the journal, run the action, then sign and
// answer. A failed action does not end the second stage early but becomes the state and error of a
// signed result. `delivery` lives in the frame of receiving, which awaits this task, so the
// reference stays valid.
QCoro::Task<> DeviceResources::handlingFrame(DeviceResources self, Delivery &delivery)
{
    QString journal;
    QString digest;
    try {
        QCoro::Task<> admission = admitting(self, delivery);
        co_await std::move(admission);
        // Needs the intent and text that admitting has just filled in.
        digest = requestDigest(delivery.intent, delivery.securityText);
        const QString folder = self.local().root() + QStringLiteral("/actions");
        makePrivateDirectory(folder);
        delivery.answer(QStringLiteral("accepted"), QString());
        // The id becomes a file name, which is allowed only because admitting has already put it
        // through validCommandId.
        journal = folder + u'/' + jsonMemberText(delivery.intent, "id") + QStringLiteral(".json");
        if (journalExists(journal)) {
            const Json record = readJournal(journal);
            // An id stands for one request. The same id with another digest is refused, so a
            // changed request never receives the result of the earlier one.
            if (jsonMemberText(record, "digest") != digest)
                throw ValidationFailure(QStringLiteral("action_id_changed"));
            // A run that never kept a signed result (or kept a broken one) has nothing to replay.
            std::optional<Json> kept;
            try {
                kept = LinuxSecurityIngress::signedRecord(record);
            } catch (const ValidationFailure &) {
            }
            if (!kept) {
                // A journal still at "attempted" ends here: its action may have run before the
                // result was stored, so it is neither run again nor called failed.
                delivery.answer(QStringLiteral("unknown"), earlierRunUnconfirmed);
            } else {
                delivery.answer(jsonMemberText(record, "state"),
                                QString::fromStdString(plainJson(Json{{"signed_resource_result", *kept}})));
            }
            co_return;
        }
        // Must come before the action runs, since this record is what stops a second run after a
        // crash. Creation is exclusive, so it also fails if the journal appeared after the check
        // above.
        createJournal(journal, Json{{"digest", digest}, {"state", "attempted"}});
    } catch (...) {
        delivery.answer(QStringLiteral("failed"), failureText(std::current_exception(), admissionFailed));
        co_return;
    }

    const QString action = jsonMemberText(delivery.intent, "action");
    QString state = QStringLiteral("completed");
    QString error;
    Json result = Json::object();
    try {
        QCoro::Task<Json> running = executing(self, delivery);
        result = co_await std::move(running);
    } catch (...) {
        // A voice.play without the grant ends as "failed", because nothing was played; one whose
        // playback breaks off ends as "unknown", because part of it may have been heard.
        state = delivery.uncertain ? QStringLiteral("unknown") : QStringLiteral("failed");
        error = failureText(std::current_exception(), QStringLiteral("native_resource_failed"));
        // A probe that fails late still delivers the inspection report it had gathered.
        result = delivery.kept.is_object() ? delivery.kept : Json::object();
    }

    try {
        Json body = self.resultBody(delivery, digest, state, result, error);
        // Only a completed listing can be shortened. If even one entry is too long, the sender
        // gets a signed "failed" result; the body is built anew for it because the first one was
        // moved into fitted.
        if (action == QLatin1String("file.list") && state == QLatin1String("completed")) {
            try {
                body = fitted(std::move(body));
            } catch (const ValidationFailure &tooLarge) {
                body = self.resultBody(delivery, digest, QStringLiteral("failed"), Json::object(), tooLarge.message());
                state = QStringLiteral("failed");
            }
        }
        QCoro::Task<Json> signing = self.signResult(body, action);
        const Json signedResult = co_await std::move(signing);
        // Stored before it is sent, so if the answer is lost, a repeat of the same request gets
        // this signed result from the journal.
        rewriteJournal(journal, Json{{"digest", digest}, {"state", state}, {"signed", signedResult}});
        delivery.answer(state, QString::fromStdString(plainJson(Json{{"signed_resource_result", signedResult}})));
        // afterReply lets the prepared test go on, so it has to follow the answer. If signing,
        // storing or sending throws, it is skipped and receiving drops the test.
        const bool preparing = action == QLatin1String("power.prepare") || action == QLatin1String("power.shutdown");
        if (state == QLatin1String("completed") && preparing && result.value("prepared", Json()) == Json(true))
            self.powerTarget().afterReply(jsonMemberText(result, "test_id"));
    } catch (...) {
        // This answer is plain text without a signed result. Unless rewriteJournal had already
        // replaced the journal, it stays at "attempted" and a repeat of the id is answered with
        // "unknown".
        delivery.answer(delivery.uncertain ? QStringLiteral("unknown") : QStringLiteral("failed"),
                        failureText(std::current_exception(), admissionFailed));
    }
}

// The result travels the opposite way to the request: this device is the sender and the intent's
// sender is the target. The id and request_sha256 tie it to one exact request. `issued` is in
// whole seconds, so a clock at 12999 ms gives 12.
Json DeviceResources::resultBody(const Delivery &delivery, const QString &digest, const QString &state, const Json &result,
                                 const QString &error) const
{
    const RelayScope scope = m_link->relay().scope();
    return Json{{"version", 1},
                {"kind", "resource-result"},
                {"network", scope.networkId ? Json(*scope.networkId) : Json()},
                {"sender", scope.deviceId ? Json(*scope.deviceId) : Json()},
                {"target", delivery.intent.value("sender", Json())},
                {"id", delivery.intent.value("id", Json())},
                {"request_sha256", digest},
                {"state", state},
                {"result", result},
                {"error", error},
                {"issued", m_link->relay().clock().wallMs() / 1000}};
}

// Drops entries from the end until the whole body fits, with `next` naming the last entry kept.
// With entries a, b and c, dropping c sets `next` to b; if that is still too long, b goes and
// `next` becomes a. If a alone does not fit, it fails with resource_result_size. A body without an
// entries array is returned as it is.
Json DeviceResources::fitted(Json body)
{
    Json &page = body["result"];
    if (!page.is_object() || !page.contains("entries") || !page["entries"].is_array())
        return body;
    Json &entries = page["entries"];
    // Measured again on each turn, because the new `next` counts towards the size as well.
    while (goJson(body).size() > resultLimit) {
        // Stopping at one entry also guarantees that back() below has an entry to read.
        if (entries.size() <= 1)
            throw ValidationFailure(resultSize);
        entries.erase(entries.size() - 1);
        page["next"] = entries.back().value("name", Json());
    }
    return body;
}

QCoro::Task<Json> DeviceResources::signResult(Json body, QString action) const
{
    return signingResult(*this, std::move(body), std::move(action));
}

// A vault that is not native signs by itself; otherwise the broker signs. The broker is asked as
// desktop.result first, and only a power action that is refused there is tried again as
// power.result, much as admitting falls back from desktop.open to power.open.
QCoro::Task<Json> DeviceResources::signingResult(DeviceResources self, Json body, QString action)
{
    const DeviceVault vault = self.m_link->deviceVault();
    if (!vault.native()) {
        QCoro::Task<Json> signing = vault.sign(body);
        co_return co_await std::move(signing);
    }
    std::optional<Json> reply;
    try {
        QCoro::Task<Json> asking = self.broker(Json{{"op", "desktop.result"}, {"resource_result", body}});
        reply = co_await std::move(asking);
    } catch (const ValidationFailure &) {
        // For a power action the refusal is dropped here, and the empty `reply` leads to the
        // second request.
        if (!isPower(action))
            throw;
    }
    if (!reply) {
        QCoro::Task<Json> asking = self.broker(Json{{"op", "power.result"}, {"resource_result", body}});
        reply = co_await std::move(asking);
    }
    co_return LinuxSecurityIngress::signedRecord(*reply);
}

// Finds the signed intent and proves that it belongs to this frame. Without a native vault the
// signature and the intent's fields are checked here; with one the broker opens the record and
// returns the intent. Both ways then meet in the same comparison with the frame and this device.
// Any failure throws, and no journal exists yet.
QCoro::Task<> DeviceResources::admitting(DeviceResources self, Delivery &delivery)
{
    const Json &frame = delivery.frame;
    delivery.security = objectText(frame, "security");
    delivery.securityText = jsonMemberText(frame, "security");
    const Json text = objectText(frame, "text");
    const QString sender = jsonMemberText(frame, "sender_id");
    // Read from the unsigned text before anything is verified. It only decides whether the network
    // power route may be tried; the comparison of intent and text at the end shows whether the
    // signed action is the same.
    const bool powerText = isPower(jsonMemberText(text, "action"));
    RelayClient &relay = self.m_link->relay();
    const RelayScope scope = relay.scope();
    const DeviceVault vault = self.m_link->deviceVault();

    if (!vault.native()) {
        QString key;
        // C++ does not allow co_await inside a catch handler, so the failure is kept and the
        // second route is tried after the handler.
        std::exception_ptr keyFailure;
        try {
            QCoro::Task<QString> keying = self.peerKey(sender);
            key = co_await std::move(keying);
        } catch (const ValidationFailure &) {
            if (!powerText)
                throw;
            keyFailure = std::current_exception();
        }
        if (keyFailure) {
            QCoro::Task<bool> checking = networkPowerEnabled(self.local());
            // With network power off, the sender gets the first failure, as if there were no
            // second route.
            if (!co_await std::move(checking))
                std::rethrow_exception(keyFailure);
            QCoro::Task<QString> keying = self.powerPeerKey(sender);
            key = co_await std::move(keying);
            delivery.networkPower = true;
        }
        // Comes before decoding, so the checks below read only content that was signed with the
        // key found above.
        if (!DeviceVault::verify(delivery.security, key))
            throw ValidationFailure(QStringLiteral("resource_signature_denied"));
        Json intent;
        try {
            intent = decodeRecordBody(delivery.security);
        } catch (const Failure &) {
            deny();
        }
        static const std::vector<std::string> keys{"version", "kind",   "network", "sender", "target",
                                                   "id",      "action", "value",   "issued", "expires"};
        // Ten members and each of the ten names present means that none is missing and none is
        // extra.
        bool exact = intent.is_object() && intent.size() == keys.size();
        for (const std::string &key : keys)
            exact = exact && intent.contains(key);
        const std::int64_t now = relay.clock().wallMs() / 1000;
        const std::optional<std::int64_t> issued = jsonMemberAs<std::int64_t>(intent, "issued");
        const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(intent, "expires");
        // Times are in seconds. With now at 1000, issued 1003 and expires 1048 pass: at most 5
        // ahead and exactly 45 long. Issued 1006 is too far ahead, 990 to 1036 lasts 46, and
        // expires 999 is over. A missing or mistyped time leaves its optional empty and fails too.
        const bool fits = exact && intent["version"] == Json(1) && jsonMemberText(intent, "kind") == QLatin1String("desktop-command")
                          && jsonMemberAs<QString>(intent, "network") == scope.networkId
                          && jsonMemberAs<QString>(intent, "sender") == sender && issued && expires && *expires >= now
                          && *issued <= now + 5 && *expires > *issued && *issued >= *expires - 45;
        if (!fits)
            deny();
        delivery.intent = std::move(intent);
    } else {
        const Json opening{{"op", "desktop.open"},
                           {"network", scope.networkId ? Json(*scope.networkId) : Json()},
                           {"peer", sender},
                           {"signed", delivery.security}};
        Json reply;
        std::exception_ptr openFailure;
        try {
            QCoro::Task<Json> asking = self.broker(opening);
            reply = co_await std::move(asking);
        } catch (const ValidationFailure &) {
            if (!powerText)
                throw;
            openFailure = std::current_exception();
        }
        if (openFailure) {
            QCoro::Task<bool> checking = networkPowerEnabled(self.local());
            if (!co_await std::move(checking))
                std::rethrow_exception(openFailure);
            // Network power trust is refreshed before the second request, which differs from the
            // first only in its op.
            QCoro::Task<> refreshing = self.m_link->powerTrust().refresh(true);
            co_await std::move(refreshing);
            Json powerOpening = opening;
            powerOpening["op"] = "power.open";
            QCoro::Task<Json> asking = self.broker(powerOpening);
            reply = co_await std::move(asking);
            delivery.networkPower = true;
        }
        // A reply without this member gives null, which the object check below refuses.
        delivery.intent = reply.value("desktop", Json());
    }

    const Json &intent = delivery.intent;
    // Read again because the awaits above may have let the account or device change; the target
    // must be the device this computer is now.
    const RelayScope now = relay.scope();
    const QString id = jsonMemberText(intent, "id");
    const JsonField<bool> fullAccess = jsonField<bool>(frame, "full_access");
    // The sender must be another device and the target this one. The signed intent must equal the
    // plain text in canonical form, so the text cannot show one action while the signature covers
    // another. full_access has to be present and false; leaving it out is refused.
    const bool fits = intent.is_object() && now.deviceId && jsonMemberText(intent, "sender") != *now.deviceId
                      && goJson(intent) == goJson(text) && jsonMemberText(intent, "target") == *now.deviceId
                      && validCommandId(id) && jsonMemberAs<QString>(frame, "command_id") == id
                      && jsonMemberAs<QString>(frame, "project_id") == nativeProject && fullAccess.present()
                      && !fullAccess.value && knownActions().contains(jsonMemberText(intent, "action"));
    if (!fits)
        deny();
}

QCoro::Task<Json> DeviceResources::executing(DeviceResources self, Delivery &delivery)
{
    const Json &intent = delivery.intent;
    const QString action = jsonMemberText(intent, "action");
    const LocalResourceStore store = self.local();
    // The setting may have been switched off since admission, so a sender let in by the network
    // route is checked again right before the action.
    if (delivery.networkPower) {
        QCoro::Task<bool> checking = networkPowerEnabled(store);
        if (!co_await std::move(checking))
            throw ValidationFailure(QStringLiteral("Управление питанием из сети отключено на устройстве"));
    }
    // `value` is JSON held as text inside the intent, so it is parsed separately; a plain object
    // in its place is refused.
    const Json value = objectText(intent, "value");
    const Json signedIntent = delivery.security;

    if (action == QLatin1String("file.resources") || action == QLatin1String("file.list")) {
        QCoro::Task<Json> browsing = store.browse(action, value);
        co_return co_await std::move(browsing);
    }
    if (action == QLatin1String("voice.play")) {
        QCoro::Task<Json> playing = playingVoice(self, delivery, value);
        co_return co_await std::move(playing);
    }
    if (action == QLatin1String("power.inspect") || action == QLatin1String("power.probe")) {
        QCoro::Task<Json> inspecting = inspectingPower(self, delivery, value);
        co_return co_await std::move(inspecting);
    }
    if ((action == QLatin1String("power.offer") || action == QLatin1String("power.routes")) && !value.empty())
        throw ValidationFailure(action == QLatin1String("power.offer") ? QStringLiteral("wake_offer_invalid")
                                                                       : QStringLiteral("wake_routes_invalid"));
    if (action == QLatin1String("power.shutdown")) {
        QCoro::Task<Json> running = self.powerTarget().prepareShutdown(value, intent);
        co_return co_await std::move(running);
    }
    if (action == QLatin1String("power.offer")) {
        QCoro::Task<Json> running = self.powerTarget().offer(intent);
        co_return co_await std::move(running);
    }
    if (action == QLatin1String("power.prepare")) {
        QCoro::Task<Json> running = self.powerTarget().prepare(value, intent);
        co_return co_await std::move(running);
    }
    // Only power.signal, power.reserve, power.configure and power.routes get this far; the other
    // actions have returned above.
    PowerHost &host = self.wakeHost();
    // A signal may wake a computer even when its call fails.
    if (action == QLatin1String("power.signal"))
        delivery.uncertain = true;
    QCoro::Task<Json> running = action == QLatin1String("power.signal")    ? host.signal(value, intent, signedIntent)
                                : action == QLatin1String("power.reserve") ? host.reserve(value, intent, signedIntent)
                                : action == QLatin1String("power.configure") ? host.configure(value, intent, signedIntent)
                                                                              : host.routes(intent, signedIntent);
    co_return co_await std::move(running);
}

// Serves both power.inspect and power.probe. Both return the augmented report; a probe also echoes
// its nonce and says whether a wake is proven to work.
QCoro::Task<Json> DeviceResources::inspectingPower(DeviceResources self, Delivery &delivery, Json value)
{
    const bool probe = jsonMemberText(delivery.intent, "action") == QLatin1String("power.probe");
    QCoro::Task<Json> reading = self.local().settings();
    const Json settings = co_await std::move(reading);
    const bool wakeEnabled = settings.value("wake_enabled", Json()) == Json(true);
    // Either setting permits the inspection. With wake_diagnostics alone a probe still completes,
    // but its `ready` stays false because readyProof is not asked.
    if (settings.value("wake_diagnostics", Json()) != Json(true) && !wakeEnabled)
        throw ValidationFailure(QStringLiteral("Разрешите проверку удалённого запуска на самом компьютере"));
    const bool valid = probe ? value.size() == 1 && matchesWhole(jsonMemberText(value, "nonce"), QStringLiteral("[a-f0-9]{48}"))
                             : value.empty();
    if (!valid)
        throw ValidationFailure(QStringLiteral("wake_probe_invalid"));
    RelayClient &relay = self.m_link->relay();
    // Inspecting can suspend, and the account may change meanwhile. Comparing the scope before and
    // after keeps a report from being sent under another network or device, or after sign-in or
    // trust is lost.
    const RelayScope before = relay.scope();
    PowerTarget &target = self.powerTarget();
    QCoro::Task<Json> inspecting = target.inspect();
    const Json report = co_await std::move(inspecting);
    const RelayScope after = relay.scope();
    if (after.networkId != before.networkId || after.deviceId != before.deviceId || !after.signedIn || !after.trusted)
        throw ValidationFailure(QStringLiteral("wake_scope_changed"));
    QCoro::Task<Json> augmenting = target.augment(report);
    Json augmented = co_await std::move(augmenting);
    if (!probe)
        co_return augmented;
    // Copied before the probe's own members are added, so if readyProof throws, the failed result
    // carries the report without a nonce or probe_completed.
    delivery.kept = augmented;
    augmented["nonce"] = value["nonce"];
    augmented["probe_completed"] = true;
    bool ready = false;
    if (wakeEnabled) {
        QCoro::Task<bool> proving = target.readyProof();
        ready = co_await std::move(proving);
    }
    augmented["ready"] = ready;
    co_return augmented;
}

// Checks the grant and the metadata, downloads and verifies the recording, checks the grant again
// and only then plays it. The file is removed on success and on failure alike.
QCoro::Task<Json> DeviceResources::playingVoice(DeviceResources self, Delivery &delivery, Json value)
{
    const LocalResourceStore store = self.local();
    QCoro::Task<Json> reading = store.settings();
    const Json settings = co_await std::move(reading);
    if (settings.value("voice_messages", Json()) != Json(true))
        throw ValidationFailure(QStringLiteral("voice_messages_not_granted"));
    const QString audioId = jsonMemberText(value, "audio_id");
    const QString sha256 = jsonMemberText(value, "sha256");
    const JsonField<std::int64_t> size = jsonField<std::int64_t>(value, "size");
    // Exactly three members are accepted. A lower bound for the size is not needed here, since the
    // byte count is compared with it after the download.
    const bool valid = value.size() == 3 && validAudioId(audioId) && matchesWhole(sha256, QStringLiteral("[a-f0-9]{64}"))
                       && size.present() && size.value <= voiceFileLimit;
    if (!valid)
        throw ValidationFailure(QStringLiteral("invalid_voice_metadata"));
    QCoro::Task<QByteArray> downloading = self.binary(QStringLiteral("GET"), QStringLiteral("/api/resource-audio/") + audioId);
    const QByteArray bytes = co_await std::move(downloading);
    validateVoiceWav(bytes);
    // Length and hash are compared in memory, so a recording that differs from the signed metadata
    // is never written to disk.
    if (bytes.size() != size.value || resourceHash(bytes) != sha256)
        throw ValidationFailure(QStringLiteral("voice_hash_mismatch"));
    const QString file = store.root() + QStringLiteral("/actions/") + jsonMemberText(delivery.intent, "id") + QStringLiteral(".wav");
    writePrivateFile(file, bytes, QStringLiteral(".part"));
    bool granted = false;
    try {
        // The owner may have withdrawn the grant during the download, so the settings are read
        // anew and the earlier answer is not reused.
        QCoro::Task<Json> rereading = store.settings();
        const Json now = co_await std::move(rereading);
        granted = now.value("voice_messages", Json()) == Json(true);
    } catch (...) {
        removeIfPresent(file);
        throw;
    }
    if (!granted) {
        // A refused download is not kept on the computer.
        removeIfPresent(file);
        throw ValidationFailure(QStringLiteral("voice_grant_revoked"));
    }
    // Failures up to here mean that nothing was played. Later ones, a failed removal of the file
    // included, are reported as "unknown".
    delivery.uncertain = true;
    try {
        QCoro::Task<> playing = self.play(file);
        co_await std::move(playing);
    } catch (...) {
        removeIfPresent(file);
        throw;
    }
    removeIfPresent(file);
    // The end of playback is all that is known here; whether anyone listened cannot be told, so
    // heard_by_person is always false.
    co_return Json{{"playback_completed", true}, {"heard_by_person", false}};
}

} // namespace brevanta
