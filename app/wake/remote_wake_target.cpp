/*
 * Runs power changes on this computer for a remote requester: it describes the computer in an
 * offer, arms a sleep, hibernate or shutdown, performs it after the answer has gone out, and
 * reports the outcome. prepare and prepareShutdown open a transition on the controller, store an
 * "armed" record in the vault and set m_armedTestId; afterReply starts the delay that leads to
 * runTransition, which picks the suspend or the shutdown path. The record's phase is written ahead
 * of the system call, so the stored state tells how far a run got. Since each await lets the link
 * or its controller change, the code takes the scope at the start and checks it again afterwards.
 * A transition whose outcome stays unknown is held open until reconcileLocal or
 * recoverShutdownAfterBoot closes it.
 */
#include "app/wake/remote_wake_host.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/common/time_limit.h"
#include "app/common/whole_match.h"
#include "app/wake/native_power_transition.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_packet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace brevanta {

const QString RemoteWakeHost::stateChanged = QStringLiteral("Проверка отменена: состояние компьютера изменилось");

namespace {

constexpr std::size_t targetOfferInterfaceLimit = 16;
// Seconds, added to nowSeconds() for the offer's `expires`.
constexpr std::int64_t offerLifetime = 60;
constexpr qint64 actionFileBytes = 1 << 20;

[[noreturn]] void refuseOffer(const QString &text)
{
    throw ValidationFailure(text);
}

// A member that gives no integer counts as 0. A counter therefore starts from 0, and a record
// without a usable `expires` is already past its time.
std::int64_t targetInteger(const Json &object, std::string_view key)
{
    return jsonMemberAs<std::int64_t>(object, key).value_or(0);
}

// The pattern must cover the whole text, and a value that is not a string fails.
bool matches(const Json &value, const QString &pattern)
{
    const std::optional<QString> text = jsonAs<QString>(value);
    return text && matchesWhole(*text, pattern);
}

// The text a failed test keeps for its owner.
QString failureMessage(const std::exception_ptr &failure)
{
    // A known failure with an empty message falls out of the try block and gets the general text
    // below, as does an exception of another type.
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &known) {
        if (!known.message().isEmpty())
            return known.message();
    } catch (...) {
    }
    return QStringLiteral("ОС не подтвердила переход питания");
}

QString dottedMask(std::int64_t prefix)
{
    // Shifting a 64-bit value and cutting it to 32 bits gives the mask: prefix 24 shifts by 8,
    // leaving 0xFFFFFF00, which is 255.255.255.0. The caller passes prefixes from 8 to 30, so the
    // shift stays between 2 and 24 bits.
    return wakeDottedIpv4(std::uint32_t(0xFFFFFFFFull << (32 - prefix)));
}

// A report without a mode array lists nothing, so the mode is refused.
bool listsMode(const Json &modes, const Json &mode)
{
    return modes.is_array() && std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// The prepare value: exactly the five keys, each of its form.
bool validPrepare(const Json &value)
{
    // Five members, with the five names found below, leave no room for an unknown one. It also
    // lets the later at() calls run without throwing.
    if (!value.is_object() || value.size() != 5)
        return false;
    for (const char *key : {"test_id", "mode", "nonce", "configuration", "owner_present"}) {
        if (!value.contains(key))
            return false;
    }
    // `owner_present` must be the boolean true; the number 1 or the text "true" fails.
    // `configuration` may be any string here, as prepare compares it with the report.
    const QString mode = jsonMemberText(value, "mode");
    return matches(value.at("test_id"), QStringLiteral("wake-[a-f0-9]{48}"))
           && (mode == QLatin1String("sleep") || mode == QLatin1String("hibernate"))
           && matches(value.at("nonce"), QStringLiteral("[a-f0-9]{48}")) && value.at("configuration").is_string()
           && value.at("owner_present") == Json(true);
}

} // namespace

// One slot per scope: arming another test in the same scope replaces the record of the one before.
QString RemoteWakeHost::physicalSlot(const QString &scopeText)
{
    return QStringLiteral("physical-") + wakeDigest(Json(scopeText.toStdString()));
}

QCoro::Task<Json> RemoteWakeHost::readRecord(const QString &scopeText) const
{
    return VaultWakeJournal(m_link->deviceVault(), scopeText).read(physicalSlot(scopeText));
}

QCoro::Task<> RemoteWakeHost::writeRecord(const QString &scopeText, Json record) const
{
    return VaultWakeJournal(m_link->deviceVault(), scopeText).write(physicalSlot(scopeText), std::move(record));
}

QCoro::Task<Json> RemoteWakeHost::settings() const
{
    return m_tools.settings();
}

// Without a controller the computer does not count as quiet, so callers refuse instead of going
// on. An open power test is left out of the conditions because transitioning asks this while its
// own test is open; idle adds that condition.
bool RemoteWakeHost::quiet() const
{
    const WakeTargetController *controller = m_link->controller();
    return controller && !controller->busy() && !controller->uncertain() && !controller->nativeTurnPending()
           && !m_link->runsRelayedJob();
}

bool RemoteWakeHost::idle() const
{
    // quiet() must stay first in the chain: it is false for a missing controller, which keeps the
    // later terms from dereferencing null.
    const WakeTargetController *controller = m_link->controller();
    return quiet() && !controller->connecting() && !controller->switchingProject() && !controller->confirmationRequired()
           && !controller->powerTestId();
}

// Reads the stored actions of this network and device and refuses on the first one whose result is
// not known. A missing folder gives an empty list and passes, and so does a missing controller.
void RemoteWakeHost::requireKnownResourceOutcomes(const QString &ownRequestId) const
{
    const WakeTargetController *controller = m_link->controller();
    if (!controller)
        return;
    const QString folder = controller->directory() + QStringLiteral("/device-resources/")
                           + resourceHash((network() + u'/' + device()).toUtf8()) + QStringLiteral("/actions");
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::Name);
    // The request now being handled may have its own action file, which must not block it.
    const QString own = ownRequestId + QStringLiteral(".json");
    int seen = 0;
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().endsWith(QLatin1String(".json")) || entry.fileName() == own)
            continue;
        // The count covers other requests' .json files and is taken before reading, so the
        // 10,001st refuses the power change without being opened.
        if (++seen > actionFileLimit)
            refuseOffer(QStringLiteral("Архив действий требует проверки перед сном"));
        // Stays null when the file can't be read or parsed. The is_object() test below then
        // refuses, so a damaged record counts as an unknown outcome and not as a finished one.
        Json action;
        try {
            action = parseJson(readRegularFile(entry.filePath(), actionFileBytes), std::size_t(actionFileBytes));
        } catch (const std::exception &) {
        }
        const QString state = jsonMemberText(action, "state");
        if (!action.is_object() || state == QLatin1String("attempted") || state == QLatin1String("unknown"))
            refuseOffer(QStringLiteral("Есть действие с неизвестным результатом. Сон пока заблокирован"));
    }
}

QCoro::Task<Json> RemoteWakeHost::inspect()
{
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    co_return co_await std::move(inspecting);
}

// Adds the stored power test to a fresh inspection report. What the record proves about this boot,
// its counters and a verified mode, is used only when the boot ids match; the test's id, nonce and
// error are passed on across boots.
QCoro::Task<Json> RemoteWakeHost::augment(Json report)
{
    const QString scopeText = scope();
    QCoro::Task<Json> reading = readRecord(scopeText);
    const Json record = co_await std::move(reading);
    check(scopeText);
    Json augmented = report;
    const bool recorded = record.is_object();
    // The string test matters: without it, two missing boot ids would both read as null and
    // compare equal.
    const bool sameBoot = recorded && record.value("boot", Json()).is_string() && record.at("boot") == report.value("boot", Json());
    // The hibernate counter is always taken from the record, while a sleep counter the report
    // already has is kept. With a stored hibernate count of 2, the report says 2 during the same
    // boot and 0 after a restart.
    augmented["hibernate_counter"] = sameBoot ? targetInteger(record, "hibernate_counter") : 0;
    if (augmented.value("sleep_counter", Json()).is_null())
        augmented["sleep_counter"] = sameBoot ? targetInteger(record, "sleep_counter") : 0;
    augmented["power_test_available"] = true;
    augmented["cold_boot_ready"] = false;
    const WakeTargetController *controller = m_link->controller();
    augmented["power_transition_pending"] = controller && controller->powerTestId().has_value();
    const QString phase = jsonMemberText(record, "phase");
    // A test verified before a restart confirms nothing for the present boot, so its mode is not
    // reported as confirmed.
    if (sameBoot && phase == QLatin1String("verified")) {
        augmented["prepared_test"] = record.value("test_id", Json());
        augmented["confirmed_mode"] = record.value("mode", Json());
    }
    augmented["power_test_id"] = recorded ? record.value("test_id", Json()) : Json();
    augmented["power_test_nonce"] = recorded ? record.value("nonce", Json()) : Json();
    if (phase == QLatin1String("failed"))
        augmented["power_test_error"] = record.value("error", Json());
    co_return augmented;
}

// Checks the owner's setting first, so a computer with wake switched off neither publishes nor
// inspects anything on a request. Then it publishes the permission, inspects, and binds the offer
// to the requester's checked key.
QCoro::Task<Json> RemoteWakeHost::offer(Json intent)
{
    const QString scopeText = scope();
    QCoro::Task<Json> reading = settings();
    const Json current = co_await std::move(reading);
    if (!jsonMemberTrue(current, "wake_enabled"))
        refuseOffer(QStringLiteral("Разрешите удалённый запуск на самом компьютере"));
    QCoro::Task<bool> publishing = publishPermission();
    const bool published = co_await std::move(publishing);
    if (!published)
        refuseOffer(QStringLiteral("Не удалось синхронизировать разрешение удалённого запуска"));
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    const Json native = co_await std::move(inspecting);
    QCoro::Task<Json> augmenting = augment(native);
    const Json report = co_await std::move(augmenting);
    const QString requester = jsonMemberText(intent, "sender");
    QCoro::Task<QString> keying = checkedPeerKey(requester);
    const QString requesterKey = co_await std::move(keying);
    // Last await is behind: network() and device() below are read anew, and this check ties them
    // to the scope the offer began in.
    check(scopeText);

    Json interfaces = Json::array();
    const Json listed = report.value("interfaces", Json());
    for (const Json &entry : listed.is_array() ? listed : Json::array()) {
        const Json mac = entry.is_object() ? entry.value("mac", Json()) : Json();
        if (!mac.is_string())
            continue;
        // The packet is built just to test the address and is then dropped. An interface whose MAC
        // is refused is skipped without failing the offer.
        try {
            wakeMagicPacket(mac.get<QString>());
        } catch (const ValidationFailure &) {
            continue;
        }
        // One interface can add several entries: this one for its own address and mask, and one
        // for each usable item of `addresses`.
        if (entry.value("address", Json()).is_string() && entry.value("mask", Json()).is_string())
            interfaces.push_back(Json{{"address", entry.at("address")}, {"mask", entry.at("mask")}, {"mac", mac}});
        const Json addresses = entry.value("addresses", Json());
        for (const Json &address : addresses.is_array() ? addresses : Json::array()) {
            if (!address.is_object() || !address.value("address", Json()).is_string())
                continue;
            // The range also keeps the shift in dottedMask valid. Prefixes 31 and 32 are left out;
            // such networks have no separate broadcast address.
            const Json prefix = address.value("prefix", Json());
            if (!prefix.is_number_integer() || prefix.get<std::int64_t>() < 8 || prefix.get<std::int64_t>() > 30)
                continue;
            interfaces.push_back(Json{{"address", address.at("address")},
                                      {"mac", mac},
                                      {"mask", dottedMask(prefix.get<std::int64_t>()).toStdString()}});
        }
        // The limit counts address entries, not adapters: one adapter with 17 usable addresses is
        // enough to refuse. The offer fails as a whole instead of being cut to 16.
        if (interfaces.size() > targetOfferInterfaceLimit)
            refuseOffer(QStringLiteral("Слишком много сетевых интерфейсов"));
    }
    // An array is passed on as it is, even when empty; only a report without one gets the two
    // default modes.
    const Json modes = report.value("power_modes", Json());
    co_return Json{{"protocol", 1},
                   {"kind", "wake-offer"},
                   {"network", network().toStdString()},
                   {"target", device().toStdString()},
                   {"requester", requester.toStdString()},
                   {"requester_key", requesterKey.toStdString()},
                   {"configuration", report.value("configuration", Json())},
                   {"expires", nowSeconds() + offerLifetime},
                   {"interfaces", interfaces},
                   {"power_modes", modes.is_array() ? modes : Json::array({"sleep", "hibernate"})},
                   {"cold_boot_ready", false}};
}

// Arms a sleep or hibernate test without starting it. The cheap checks come before the inspection,
// and the ones that can change during the awaits are repeated right before the transition is
// opened.
QCoro::Task<Json> RemoteWakeHost::prepare(Json value, Json intent)
{
    const QString scopeText = scope();
    QCoro::Task<Json> reading = settings();
    const Json current = co_await std::move(reading);
    if (!jsonMemberTrue(current, "wake_enabled"))
        refuseOffer(QStringLiteral("Удалённый запуск не разрешён на этом компьютере"));
    if (!validPrepare(value))
        refuseOffer(QStringLiteral("wake_prepare_invalid"));
    if (!idle())
        refuseOffer(QStringLiteral("Дождитесь завершения текущей работы компьютера"));
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    const Json native = co_await std::move(inspecting);
    QCoro::Task<Json> augmenting = augment(native);
    const Json report = co_await std::move(augmenting);
    if (!listsMode(report.value("power_modes", Json()), value.at("mode")))
        refuseOffer(QStringLiteral("Этот режим питания не поддержан текущей ОС"));
    // `configuration` is the value the requester was offered, so a computer that has changed since
    // is refused. The boot id must be present because transitioning compares it after the return.
    if (report.value("configuration", Json()) != value.at("configuration") || !report.value("boot", Json()).is_string())
        refuseOffer(QStringLiteral("Настройки компьютера изменились. Повторите проверку"));
    // Arming a sleep is as much the requester's act as an offer: a revoked device may not.
    QCoro::Task<QString> keying = checkedPeerKey(jsonMemberText(intent, "sender"));
    co_await std::move(keying);
    requireKnownResourceOutcomes(jsonMemberText(intent, "id"));
    check(scopeText);
    // Repeated because other work may have begun during the awaits above. There is no await from
    // here to beginPowerTransition, so nothing can slip in between.
    if (!idle())
        refuseOffer(QStringLiteral("На компьютере началась другая задача"));

    const QString testId = value.at("test_id").get<QString>();
    WakeTargetController *controller = m_link->controller();
    controller->beginPowerTransition(testId);
    try {
        // Starts from the five checked members, keeping `nonce` and `configuration` for the later
        // comparison and report. The counters are copied in so that a verified run can add one to
        // them.
        Json record = value;
        record["request_id"] = intent.value("id", Json());
        record["sender"] = intent.value("sender", Json());
        record["network"] = network().toStdString();
        record["boot"] = report.at("boot");
        record["phase"] = "armed";
        record["sleep_counter"] = targetInteger(report, "sleep_counter");
        record["hibernate_counter"] = targetInteger(report, "hibernate_counter");
        record["scope"] = scopeText.toStdString();
        // The time is compared as `expires` below now: armed at second 1000, the test expires at
        // 1030, may still start during 1030 and is refused from 1031.
        record["expires"] = nowSeconds() + armedSeconds;
        QCoro::Task<> writing = writeRecord(scopeText, record);
        co_await std::move(writing);
        check(scopeText);
        // Set last, after the record is stored and the scope confirmed. Until then afterReply
        // finds no matching test and starts nothing.
        m_armedTestId = testId;
    } catch (...) {
        // The controller is fetched again, as the link may have lost it during the write. A record
        // already stored may stay "armed", but without m_armedTestId no transition starts from it.
        if (WakeTargetController *still = m_link->controller())
            still->endPowerTransition(testId);
        throw;
    }
    co_return Json{{"prepared", true}, {"test_id", testId.toStdString()}, {"mode", value.at("mode")}, {"verified", false}};
}

// Arms a power-off. The request must carry an empty object, and two settings must both be on:
// power control from the network and shutdown itself.
QCoro::Task<Json> RemoteWakeHost::prepareShutdown(Json value, Json intent)
{
    const QString scopeText = scope();
    QCoro::Task<Json> reading = settings();
    const Json current = co_await std::move(reading);
    if (!value.is_object() || !value.empty() || !jsonMemberTrue(current, "power_network_enabled")
        || !jsonMemberTrue(current, "power_shutdown_enabled"))
        refuseOffer(QStringLiteral("Выключение из сети не разрешено на этом компьютере"));
    if (!idle())
        refuseOffer(QStringLiteral("Компьютер занят: выключение отложено"));
    requireKnownResourceOutcomes(jsonMemberText(intent, "id"));
    check(scopeText);
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    const Json report = co_await std::move(inspecting);
    check(scopeText);
    // The boot id is needed later to tell a restart from the session that was asked to end; idle()
    // is asked again because the inspection suspended.
    if (!report.value("boot", Json()).is_string() || !idle())
        refuseOffer(QStringLiteral("Не подтверждена готовность к выключению"));

    // Derived from the request: id "abc" gives "shutdown-abc". prepare accepts only ids beginning
    // with "wake-", so the two kinds can't share one.
    const QString testId = QStringLiteral("shutdown-") + jsonMemberText(intent, "id");
    WakeTargetController *controller = m_link->controller();
    controller->beginPowerTransition(testId);
    try {
        // Unlike a sleep test, the deadline is the intent's own `expires` and not a fixed 30
        // seconds. A missing one is stored as null, reads as 0 and makes shuttingDown refuse.
        const Json record{{"scope", scopeText.toStdString()},
                          {"mode", "shutdown"},
                          {"test_id", testId.toStdString()},
                          {"request_id", intent.value("id", Json())},
                          {"sender", intent.value("sender", Json())},
                          {"boot", report.at("boot")},
                          {"phase", "armed"},
                          {"expires", intent.value("expires", Json())}};
        QCoro::Task<> writing = writeRecord(scopeText, record);
        co_await std::move(writing);
        check(scopeText);
        m_armedTestId = testId;
    } catch (...) {
        if (WakeTargetController *still = m_link->controller())
            still->endPowerTransition(testId);
        throw;
    }
    co_return Json{{"prepared", true},
                   {"test_id", testId.toStdString()},
                   {"operation", "shutdown"},
                   {"powered_off_verified", false}};
}

// Called with the id of the answered test. Another id or a repeated call does nothing, so one
// armed test is started at most once.
void RemoteWakeHost::afterReply(QString testId)
{
    if (m_armedTestId != testId || m_transitionStarted)
        return;
    m_transitionStarted = true;
    m_transitionTimer = m_link->relay().clock().startTimer(transitionDelay, true);
    // The task is dropped here: a QCoro task runs at once and goes on by itself, with no caller to
    // receive an exception. runTransition therefore has to settle failures itself.
    connect(m_transitionTimer.get(), &Timer::timeout, this, [this, testId] { runTransition(testId); });
}

// Takes back an armed test whose transition has not been started; once afterReply has set
// m_transitionStarted, this has no effect. The stored record keeps its phase.
void RemoteWakeHost::cancelBeforeReply()
{
    if (!m_armedTestId || m_transitionStarted)
        return;
    const QString testId = *m_armedTestId;
    m_armedTestId.reset();
    if (WakeTargetController *controller = m_link->controller())
        controller->endPowerTransition(testId);
}

// Reads the record to choose between shutdown and suspend, then decides whether the controller's
// transition ends or is held. A failure in the suspend path is also stored, so augment can report
// its text.
QCoro::Task<> RemoteWakeHost::runTransition(QString testId)
{
    WakeTargetController *controller = m_link->controller();
    const QString scopeText = scope();
    Json record;
    try {
        QCoro::Task<Json> reading = readRecord(scopeText);
        record = co_await std::move(reading);
    } catch (const std::exception &) {
        // Without the record not even the kind of test is known, so the transition is held and not
        // ended.
        m_transitionStarted = false;
        m_armedTestId.reset();
        if (controller)
            controller->holdPowerTransition(testId);
        co_return;
    }
    // A record that belongs to another test takes the suspend path too, where the id comparison
    // refuses it.
    if (jsonMemberText(record, "test_id") == testId && jsonMemberText(record, "mode") == QLatin1String("shutdown")) {
        QCoro::Task<> shutting = runShutdown(testId, record);
        co_await std::move(shutting);
        co_return;
    }
    // Set by transitioning right before the system call. It separates a failure that left the
    // computer as it was from one after which its state is open.
    bool uncertain = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = transitioning(testId, scopeText, uncertain);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Read again so that the failure lands on the latest stored phase. The id is compared
        // because the slot is shared by the tests of a scope, and another test's record must not
        // be marked as failed.
        try {
            check(scopeText);
            QCoro::Task<Json> rereading = readRecord(scopeText);
            Json latest = co_await std::move(rereading);
            check(scopeText);
            if (jsonMemberText(latest, "test_id") == testId) {
                latest["phase"] = "failed";
                latest["error"] = failureMessage(failure).toStdString();
                QCoro::Task<> writing = writeRecord(scopeText, latest);
                co_await std::move(writing);
            }
        } catch (const std::exception &) {
            // The record keeps its last phase; the held transition still needs its owner.
        }
    }
    m_armedTestId.reset();
    m_transitionStarted = false;
    if (WakeTargetController *still = m_link->controller()) {
        // A refusal before the system call ends the transition, as a success does. A failure after
        // it, such as a changed network on return, holds the transition for reconcileLocal.
        if (failure && uncertain)
            still->holdPowerTransition(testId);
        else
            still->endPowerTransition(testId);
    }
}

// Carries out an armed suspend: checks everything again, stores the request, suspends, and
// compares the computer on return with the one that was armed. Any refusal is thrown to
// runTransition, which records it.
QCoro::Task<> RemoteWakeHost::transitioning(QString testId, QString scopeText, bool &uncertain)
{
    QCoro::Task<Json> reading = readRecord(scopeText);
    Json record = co_await std::move(reading);
    QCoro::Task<Json> settingsReading = settings();
    const Json current = co_await std::move(settingsReading);
    const WakeTargetController *controller = m_link->controller();
    // Time has passed since prepare: the delay ran and the reads above suspended. The test must
    // still be the armed one in memory and in the vault, within its time, allowed by the owner,
    // with no other work running.
    if (jsonMemberText(record, "test_id") != testId || jsonMemberText(record, "phase") != QLatin1String("armed")
        || jsonMemberText(record, "scope") != scopeText || targetInteger(record, "expires") < nowSeconds()
        || !jsonMemberTrue(current, "wake_enabled") || m_armedTestId != testId || !controller || !controller->powerTestId()
        || !quiet())
        refuseOffer(stateChanged);

    check(scopeText);
    // Stored before suspending, so if the computer does not come back the record shows that the
    // change was requested and no longer says "armed".
    record["phase"] = "power_requested";
    QCoro::Task<> writing = writeRecord(scopeText, record);
    co_await std::move(writing);
    check(scopeText);
    const WakeMode mode = jsonMemberText(record, "mode") == QLatin1String("sleep") ? WakeMode::Sleep : WakeMode::Hibernate;
    // The owner may have switched wake off while the record was being written.
    QCoro::Task<Json> rereadingSettings = settings();
    const Json again = co_await std::move(rereadingSettings);
    if (!jsonMemberTrue(again, "wake_enabled"))
        refuseOffer(QStringLiteral("Проверка питания отменена на этом компьютере"));
    // The requester may have been revoked since it armed the test.
    QCoro::Task<QString> keying = checkedPeerKey(jsonMemberText(record, "sender"));
    co_await std::move(keying);
    check(scopeText);

    // From here on every failure holds the transition, including those found after the return.
    // Setting this later would let a failed system call count as harmless.
    uncertain = true;
    NativePowerTransition transition(m_link->relay().clock(), m_powerRoot, *m_library);
    QCoro::Task<> suspending = transition.run(mode);
    co_await std::move(suspending);

    QCoro::Task<Json> inspecting = m_inspector.inspect();
    Json report = co_await std::move(inspecting);
    // The network may need time to come back, so a differing configuration is inspected again, up
    // to 30 times with 500 ms between: about 15 seconds of pauses plus the inspections. A
    // different boot id stops the wait at once, since waiting can't restore it.
    for (int pass = 0; pass < returnPasses; ++pass) {
        if (report.value("boot", Json()) != record.at("boot")
            || report.value("configuration", Json()) == record.value("configuration", Json()))
            break;
        QCoro::Task<> pausing = m_link->relay().clock().sleep(returnPause);
        co_await std::move(pausing);
        check(scopeText);
        QCoro::Task<Json> again = m_inspector.inspect();
        report = co_await std::move(again);
    }
    check(scopeText);
    // Both must hold: the same boot shows that the session went on, and the same configuration
    // that the computer still matches what was offered.
    if (report.value("boot", Json()) != record.at("boot")
        || report.value("configuration", Json()) != record.value("configuration", Json()))
        refuseOffer(QStringLiteral("После пробуждения изменилась установка или сеть"));
    // Only the tested mode's counter grows. A sleep test armed with a sleep counter of 0 and a
    // hibernate counter of 2 is stored as 1 and 2.
    const char *counter = mode == WakeMode::Sleep ? "sleep_counter" : "hibernate_counter";
    record["phase"] = "verified";
    record[counter] = targetInteger(record, counter) + 1;
    QCoro::Task<> verifying = writeRecord(scopeText, record);
    co_await std::move(verifying);
}

// Owns the record that shuttingDown changes through a reference, so the values set before an
// exception are still here for the failure record.
QCoro::Task<> RemoteWakeHost::runShutdown(QString testId, Json record)
{
    bool uncertain = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<> shutting = shuttingDown(record, uncertain);
        co_await std::move(shutting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            // "failed" means the system was not asked; "unknown" means it was and may yet power
            // off. The write uses the record's own scope, even if the link has moved on.
            record["phase"] = uncertain ? "unknown" : "failed";
            record["powered_off_verified"] = false;
            QCoro::Task<> writing = writeRecord(jsonMemberText(record, "scope"), record);
            co_await std::move(writing);
        } catch (const std::exception &) {
            // The transition is settled below all the same; the record keeps its last phase.
        }
    }
    m_armedTestId.reset();
    m_transitionStarted = false;
    if (WakeTargetController *controller = m_link->controller()) {
        // A requested power-off is confirmed only by the next boot.
        if (uncertain)
            controller->holdPowerTransition(testId);
        else
            controller->endPowerTransition(testId);
    }
}

// Performs an armed power-off. The conditions are checked twice, before and after the "attempted"
// record is stored, because the owner or new work may step in during the awaits.
QCoro::Task<> RemoteWakeHost::shuttingDown(Json &record, bool &uncertain)
{
    const QString scopeText = jsonMemberText(record, "scope");
    check(scopeText);
    // The open transition is this shutdown's own, so idle() would not fit here. A true result also
    // proves that the controller exists, which the condition below relies on when it dereferences
    // the pointer.
    const auto allowed = [this, &record](const Json &current) {
        const WakeTargetController *controller = m_link->controller();
        return targetInteger(record, "expires") >= nowSeconds() && jsonMemberTrue(current, "power_network_enabled")
               && jsonMemberTrue(current, "power_shutdown_enabled") && controller && !controller->busy()
               && !controller->uncertain() && !controller->nativeTurnPending();
    };
    QCoro::Task<Json> reading = settings();
    const Json current = co_await std::move(reading);
    const WakeTargetController *controller = m_link->controller();
    if (jsonMemberText(record, "phase") != QLatin1String("armed") || !allowed(current) || controller->switchingProject()
        || controller->connecting())
        refuseOffer(QStringLiteral("Условия выключения изменились"));
    // The sender may have been revoked after the shutdown was armed, so its key is checked again
    // before the power goes.
    QCoro::Task<QString> keying = checkedPeerKey(jsonMemberText(record, "sender"));
    co_await std::move(keying);
    requireKnownResourceOutcomes(jsonMemberText(record, "request_id"));
    check(scopeText);
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    const Json report = co_await std::move(inspecting);
    if (report.value("boot", Json()) != record.value("boot", Json()))
        refuseOffer(QStringLiteral("Изменился сеанс ОС"));
    check(scopeText);

    // Written ahead of the system call: once the power goes, there may be no chance to store
    // anything more.
    record["phase"] = "attempted";
    QCoro::Task<> writing = writeRecord(scopeText, record);
    co_await std::move(writing);
    QCoro::Task<Json> rereading = settings();
    const Json again = co_await std::move(rereading);
    check(scopeText);
    if (!allowed(again))
        refuseOffer(QStringLiteral("Выключение отменено изменением состояния"));

    uncertain = true;
    NativePowerTransition transition(m_link->relay().clock(), m_powerRoot, *m_library);
    QCoro::Task<> powering = transition.shutdown();
    co_await std::move(powering);
    // The system can go down before this write is done, leaving "attempted" in the vault.
    // recoverShutdownAfterBoot does not look at the phase, so it handles both.
    record["phase"] = "shutdown_requested";
    record["powered_off_verified"] = false;
    QCoro::Task<> requested = writeRecord(scopeText, record);
    co_await std::move(requested);
}

// Closes the transition that runShutdown held. It acts only when the open test, the stored record
// and the current scope agree, and leaves sleep tests to reconcileLocal.
QCoro::Task<> RemoteWakeHost::recoverShutdownAfterBoot()
{
    WakeTargetController *controller = m_link->controller();
    if (!controller || !controller->powerTestId() || controller->powerTransitionActive())
        co_return;
    const QString openId = *controller->powerTestId();
    const QString scopeText = scope();
    QCoro::Task<Json> reading = readRecord(scopeText);
    Json record = co_await std::move(reading);
    check(scopeText);
    if (jsonMemberText(record, "mode") != QLatin1String("shutdown") || jsonMemberText(record, "test_id") != openId
        || jsonMemberText(record, "scope") != scopeText)
        co_return;
    QCoro::Task<Json> inspecting = m_inspector.inspect();
    const Json report = co_await std::move(inspecting);
    check(scopeText);
    const Json boot = report.value("boot", Json());
    // Recorded boot "A" and present boot "B" end the shutdown; "A" again, or no boot id, leaves it
    // open, since the old session may still be running.
    if (!boot.is_string() || boot == record.value("boot", Json()))
        co_return;
    // A new boot shows that the old session ended, not that the computer was powered off in
    // between, so `powered_off_verified` stays false.
    record["phase"] = "ended_on_new_boot";
    record["powered_off_verified"] = false;
    QCoro::Task<> writing = writeRecord(scopeText, record);
    co_await std::move(writing);
    check(scopeText);
    // Ended after the write: if storing fails, the transition stays open and a later call can try
    // again.
    if (WakeTargetController *still = m_link->controller())
        still->endPowerTransition(openId);
}

// Lets the person at the computer release a test that is still open. It refuses while a run is
// under way or the system reports an unfinished transition, and does nothing when no test is open.
QCoro::Task<> RemoteWakeHost::reconcileLocal()
{
    WakeTargetController *controller = m_link->controller();
    if (m_transitionStarted || (controller && controller->powerTransitionActive()))
        refuseOffer(QStringLiteral("Проверка ещё выполняется"));
    if (!controller || !controller->powerTestId())
        co_return;
    const QString openId = *controller->powerTestId();
    // The record of the scope the person closes the test in, whatever the link moves to meanwhile.
    const QString scopeText = scope();
    // Built to ask the system for its state; no transition is started through it.
    NativePowerTransition transition(m_link->relay().clock(), m_powerRoot, *m_library);
    QCoro::Task<bool> asking = transition.safeToRelease();
    const bool safe = co_await std::move(asking);
    if (!safe)
        refuseOffer(QStringLiteral("ОС ещё выполняет переход питания"));
    QCoro::Task<Json> reading = readRecord(scopeText);
    Json record = co_await std::move(reading);
    // A missing record does not keep the test open: there is nothing to mark, and the controller
    // is released below.
    if (record.is_object()) {
        record["phase"] = "cancelled";
        QCoro::Task<> writing = writeRecord(scopeText, record);
        co_await std::move(writing);
    }
    if (WakeTargetController *still = m_link->controller())
        still->endPowerTransition(openId);
}

// Turns a failure of the proof into a plain no, including a late agent answer or a changed
// account.
QCoro::Task<bool> RemoteWakeHost::readyProof()
{
    try {
        QCoro::Task<bool> checking = proving();
        co_return co_await std::move(checking);
    } catch (const std::exception &) {
        co_return false;
    }
}

// Proves that the agent can go on with the selected thread: local state first, then its account,
// then the thread and folder. The selection taken at the start must still hold at the end.
QCoro::Task<bool> RemoteWakeHost::proving()
{
    const auto ready = [this](const WakeTargetController *controller) {
        return controller && idle() && controller->connected() && controller->authenticated();
    };
    const WakeTargetController *controller = m_link->controller();
    if (!ready(controller))
        co_return false;
    const std::optional<QString> projectId = controller->selectedProjectId();
    const std::optional<QString> threadId = controller->selectedThreadId();
    if (!projectId || !threadId)
        co_return false;
    const QString directory = controller->projectDirectory();
    const QString scopeText = scope();
    Clock &clock = m_link->relay().clock();
    const QString late = QStringLiteral("Codex не ответил вовремя");

    // Each of the two agent calls has its own limit of 6 seconds, so together they can take about
    // 12.
    QCoro::Task<JsonObject> accountAsking = withinTimeLimit(
        m_link->controller()->requestAgent(QStringLiteral("account/read"), JsonObject{{"refreshToken", false}}), clock,
        agentLimit, late);
    const Json account = co_await std::move(accountAsking);
    // No account is accepted only when the agent states outright that it needs none; a missing
    // `requiresOpenaiAuth` counts as needing one.
    if (account.value("account", Json()).is_null() && account.value("requiresOpenaiAuth", Json()) != Json(false))
        co_return false;
    // Fetched again, as the link may have dropped its controller while the account was being read.
    WakeTargetController *asked = m_link->controller();
    if (!asked)
        co_return false;
    QCoro::Task<JsonObject> threadAsking = withinTimeLimit(
        asked->requestAgent(QStringLiteral("thread/read"),
                            JsonObject{{"threadId", threadId.value_or(QString())}, {"includeTurns", false}}),
        clock, agentLimit, late);
    const Json reply = co_await std::move(threadAsking);
    const Json thread = reply.value("thread", Json());
    // A reply without a readable id compares as empty against the selected one and fails.
    if (!thread.is_object() || jsonMemberAs<QString>(thread, "id") != threadId)
        co_return false;
    // The folder is compared only when the reply names one; a `cwd` that is not a string fails.
    if (thread.contains("cwd") && jsonMemberAs<QString>(thread, "cwd") != directory)
        co_return false;
    const Json status = thread.value("status", Json());
    // The status may be an object with a `type` or a plain string. Any other form reads as empty
    // and does not block the proof.
    const QString state = status.is_object() ? jsonMemberText(status, "type") : jsonAs<QString>(status).value_or(QString());
    if (state == QLatin1String("active") || state == QLatin1String("systemError"))
        co_return false;
    // canonicalFilePath resolves symbolic links while cleanPath only tidies the text. If
    // /home/a/work links to /data/work, the two differ and the proof fails.
    const QFileInfo folder(directory);
    if (!folder.exists() || folder.canonicalFilePath() != QDir::cleanPath(directory))
        co_return false;

    check(scopeText);
    const WakeTargetController *after = m_link->controller();
    // Work, the connection or the selection may have changed during the two calls, so the answer
    // speaks for this moment and for the same project and thread.
    co_return ready(after) && after->selectedProjectId() == projectId && after->selectedThreadId() == threadId;
}

} // namespace brevanta
