/*
 * Wakes a target device through a mediator on the relay, confirms that the target is up, and
 * submits the saved request. A wake first obtains a reservation from the mediator, then sends the
 * signal under an id that ties the two together; observation probes the target directly. The
 * network and device seen at construction are fixed for the port's life, and the link's current
 * scope is compared with them again after waits, so a sign-out or network switch ends the
 * operation with a failure. Expiry times of granted reservations are kept per signal id.
 */
#include "app/wake/signed_resource_wake_port.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/relay/relay_path.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_identifiers.h"

#include <algorithm>
#include <chrono>

namespace brevanta {

const QString SignedResourceWakePort::scopeChanged = QStringLiteral("wake_scope_changed");
const QString SignedResourceWakePort::mediatorChanged = QStringLiteral("wake_mediator_changed");
const QString SignedResourceWakePort::profileNotConfigured = QStringLiteral("wake_profile_not_configured");
const QString SignedResourceWakePort::signalUnknown = QStringLiteral("wake_signal_unknown_no_replay");
const QString SignedResourceWakePort::targetChanged = QStringLiteral("wake_target_changed");
const QString SignedResourceWakePort::probeInvalid = QStringLiteral("wake_probe_invalid");
const QString SignedResourceWakePort::originalChanged = QStringLiteral("wake_original_changed");
const QString SignedResourceWakePort::routeChanged = QStringLiteral("Маршрут пробуждения изменился");
const QString SignedResourceWakePort::mediatorBusy = QStringLiteral("Посредник занят другой проверкой. Повторите позже");
const QString SignedResourceWakePort::reservationUnconfirmed
    = QStringLiteral("Посредник не подтвердил готовность сигнала");
const QString SignedResourceWakePort::targetOffline = QStringLiteral("Целевой компьютер пока не подключился");

namespace {

// What the relay answers when the device is not connected.
const QString deviceOffline = QStringLiteral("Устройство не в сети");

// A deep copy that shares nothing with the original: written out and read back.
Json deepCopy(const Json &value)
{
    return Json::parse(value.dump());
}

bool lowerHex64(const QString &text)
{
    // The size test also rules out an empty string, for which all_of alone would return true.
    // Uppercase A to F is refused.
    return text.size() == 64
           && std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool portTextIs(const Json &object, std::string_view key, const QString &expected)
{
    const std::optional<QString> text = jsonMemberAs<QString>(object, key);
    return text && *text == expected;
}

bool portFlagIs(const Json &object, std::string_view key)
{
    return jsonMemberAs<bool>(object, key).value_or(false);
}

} // namespace

// The request is copied here, so later changes to the caller's object cannot alter what is
// digested and submitted.
SignedResourceWakePort::SignedResourceWakePort(RelayClient &link, Json savedRequest, QString id, PrepareCallback prepare,
                                               WakeDeviceActions &actions, SubmitCallback submit)
    : m_link(link)
    , m_actions(actions)
    , m_id(std::move(id))
    , m_network(link.scope().networkId)
    , m_device(link.scope().deviceId)
    , m_savedRequest(deepCopy(savedRequest))
    , m_prepare(std::move(prepare))
    , m_submit(std::move(submit))
{
}

QString SignedResourceWakePort::originalDigest() const
{
    return wakeDigest(m_savedRequest);
}

void SignedResourceWakePort::check(const WakeRoute &route) const
{
    // One snapshot serves all the tests. The null test on networkId must precede its dereference,
    // and the test on m_device is needed because two absent device ids would compare equal.
    const RelayScope scope = m_link.scope();
    if (scope.disposed || !scope.signedIn || !scope.trusted || !scope.networkId || scope.networkId != m_network
        || *scope.networkId != route.network || scope.deviceId != m_device || !m_device)
        throw ValidationFailure(scopeChanged);
}

std::int64_t SignedResourceWakePort::nowSeconds() const
{
    // Integer division drops the milliseconds, so 1999 ms gives 1. The result is compared with the
    // mediator's expiry times.
    return m_link.clock().wallMs() / 1000;
}

QCoro::Task<> SignedResourceWakePort::requireMediatorKey(WakeRoute route)
{
    // An empty expected key is refused up front, since an empty answer would otherwise match it.
    if (route.mediatorKey.isEmpty())
        throw ValidationFailure(mediatorChanged);
    QCoro::Task<QString> keying = m_actions.powerPeerKey(route.mediator);
    const QString key = co_await std::move(keying);
    // The scope is tested before the key, so a changed session is reported as such and not as a
    // changed mediator.
    check(route);
    if (key != route.mediatorKey)
        throw ValidationFailure(mediatorChanged);
}

QCoro::Task<> SignedResourceWakePort::requireTargetKey(WakeRoute route)
{
    QCoro::Task<QString> keying = m_actions.powerPeerKey(route.target);
    const QString key = co_await std::move(keying);
    check(route);
    if (key != route.targetKey)
        throw ValidationFailure(targetChanged);
}

QCoro::Task<> SignedResourceWakePort::reserve(WakeRoute route, QString signalId)
{
    check(route);
    QCoro::Task<> keying = requireMediatorKey(route);
    co_await std::move(keying);

    // Each pass asks for the routes afresh, because the profile can vanish or change revision
    // during a wait. With cooldownPasses at 3, a mediator still cooling down is asked three times
    // before the port gives up.
    for (int pass = 0;; ++pass) {
        if (pass == cooldownPasses)
            throw ValidationFailure(mediatorBusy);
        QCoro::Task<Json> asking = m_actions.request(route.mediator, QStringLiteral("power.routes"), Json::object());
        const Json routes = co_await std::move(asking);
        check(route);
        const Json *profiles = jsonMember(routes, "profiles");
        // Points into routes, which lives for one pass only, so it must not be used after the
        // loop.
        const Json *matching = nullptr;
        if (profiles && profiles->is_array()) {
            for (const Json &profile : *profiles) {
                if (portTextIs(profile, "profile", route.id) && portTextIs(profile, "revision", route.revision)) {
                    matching = &profile;
                    break;
                }
            }
        }
        if (!matching)
            throw ValidationFailure(routeChanged);
        const std::optional<std::int64_t> cooldown = jsonMemberAs<std::int64_t>(*matching, "cooldown_seconds");
        // A cooldown that is absent, zero or negative means there is nothing to wait for.
        if (!cooldown || *cooldown < 1)
            break;
        // The wait is capped: with a limit of 30, a cooldown of 90 sleeps 30 seconds and then asks
        // again.
        QCoro::Task<> waiting = m_link.clock().sleep(std::chrono::seconds(std::min(*cooldown, cooldownWaitLimitSeconds)));
        co_await std::move(waiting);
        check(route);
    }

    const QString path = QStringLiteral("/api/wake-permission/") + relayIdSegment(route.target, targetChanged);
    QCoro::Task<JsonObject> fetching = m_link.call(path);
    const JsonObject reply = co_await std::move(fetching);
    check(route);
    const auto signedMember = reply.find("signed");
    // A reply without a signed member sends a null policy on to the mediator.
    const Json policy = signedMember == reply.end() ? Json() : signedMember->second;

    const Json value{{"profile", route.id.toStdString()},
                     {"revision", route.revision.toStdString()},
                     {"signal_id", signalId.toStdString()},
                     {"policy", policy}};
    // The command id is derived from both the signal id and the route binding; signal() uses the
    // plain signal id for its own request.
    QCoro::Task<Json> reserving = m_actions.request(route.mediator, QStringLiteral("power.reserve"), value,
                                                    reservationCommandId(signalId, route.binding()));
    const Json result = co_await std::move(reserving);
    check(route);
    // The reservation must name this signal and outlast the margin. At second 1000 with a margin
    // of 5, an expiry of 1004 is refused and 1005 is accepted.
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(result, "expires");
    if (!portFlagIs(result, "reserved") || !portTextIs(result, "signal_id", signalId) || !expires
        || *expires < nowSeconds() + reservationMarginSeconds)
        throw ValidationFailure(reservationUnconfirmed);
    m_reservations[signalId] = *expires;
}

QCoro::Task<> SignedResourceWakePort::signal(WakeRoute route, QString signalId)
{
    check(route);
    if (!lowerHex64(route.id) || !lowerHex64(route.revision))
        throw ValidationFailure(profileNotConfigured);
    QCoro::Task<> keying = requireMediatorKey(route);
    co_await std::move(keying);

    QCoro::Task<bool> asking = m_actions.hasRequest(signalId, route.mediator);
    const bool journaled = co_await std::move(asking);
    check(route);
    // A signal id already on record for this mediator goes out again without a new reservation.
    // Otherwise a stored reservation is reused through its expiry second: one expiring at 1000
    // still serves at 1000 and is renewed at 1001.
    if (!journaled) {
        const auto reservation = m_reservations.find(signalId);
        if (reservation == m_reservations.end() || reservation->second < nowSeconds()) {
            QCoro::Task<> reserving = reserve(route, signalId);
            co_await std::move(reserving);
        }
    }
    const Json value{{"profile", route.id.toStdString()}, {"revision", route.revision.toStdString()}};
    QCoro::Task<Json> signalling = m_actions.request(route.mediator, QStringLiteral("power.signal"), value, signalId);
    const Json result = co_await std::move(signalling);
    check(route);
    // Without both confirmations the signal may still have been sent, so the outcome is reported
    // as unknown.
    if (!portTextIs(result, "state", QStringLiteral("signal_accepted")) || !portFlagIs(result, "signal_confirmed"))
        throw ValidationFailure(signalUnknown);
}

QCoro::Task<WakeObservation> SignedResourceWakePort::observe(WakeRoute route, QString nonce)
{
    check(route);
    QCoro::Task<> keying = requireTargetKey(route);
    co_await std::move(keying);

    Json result;
    try {
        QCoro::Task<Json> probing
            = m_actions.request(route.target, QStringLiteral("power.probe"), Json{{"nonce", nonce.toStdString()}});
        result = co_await std::move(probing);
    } catch (const Failure &failure) {
        // The offline answer is recognised by its exact text and turned into a timeout, so callers
        // see a target that has not connected yet as a wait that ran out. Other failures pass
        // through unchanged.
        if (failure.message() == deviceOffline && !dynamic_cast<const TimeoutFailure *>(&failure))
            throw TimeoutFailure(targetOffline);
        throw;
    }
    check(route);
    // The key is read again after the probe, so an answer counts only if the target held the
    // expected key both before and after it.
    QCoro::Task<> rekeying = requireTargetKey(route);
    co_await std::move(rekeying);
    check(route);

    const std::optional<std::int64_t> protocol = jsonMemberAs<std::int64_t>(result, "protocol");
    const std::optional<QString> configuration = jsonMemberAs<QString>(result, "configuration");
    const std::optional<QString> boot = jsonMemberAs<QString>(result, "boot");
    // An absent protocol also differs from 1 and is refused. The echoed nonce ties the answer to
    // this probe.
    if (protocol != 1 || !portTextIs(result, "nonce", nonce) || !configuration || !boot)
        throw ValidationFailure(probeInvalid);
    // A test error counts only when it carries this probe's nonce; one left by another test is
    // ignored.
    if (portTextIs(result, "power_test_nonce", nonce)) {
        if (const std::optional<QString> error = jsonMemberAs<QString>(result, "power_test_error"))
            throw ValidationFailure(*error);
    }

    WakeObservation observation;
    // Identity comes from the checked route, not from the reply.
    observation.network = route.network;
    observation.target = route.target;
    observation.key = route.targetKey;
    observation.nonce = nonce;
    observation.configuration = *configuration;
    observation.boot = *boot;
    observation.ready = portFlagIs(result, "ready");
    observation.probeCompleted = portFlagIs(result, "probe_completed");
    // Counters stay optional, so a missing one can be told from zero, whereas missing flags above
    // read as false.
    observation.sleepCounter = jsonMemberAs<std::int64_t>(result, "sleep_counter");
    observation.hibernateCounter = jsonMemberAs<std::int64_t>(result, "hibernate_counter");
    observation.preparedTest = jsonMemberAs<QString>(result, "prepared_test");
    if (const std::optional<QString> mode = jsonMemberAs<QString>(result, "confirmed_mode"))
        observation.confirmedMode = wakeModeNamed(*mode);
    co_return observation;
}

QCoro::Task<> SignedResourceWakePort::prepareTest(WakeRoute route, QString testId, WakeMode mode, QString nonce)
{
    // Reserving comes first, so a refusal by the mediator leaves the target unprepared. The expiry
    // is stored under testId, where a later signal() with the same id finds it.
    QCoro::Task<> reserving = reserve(route, testId);
    co_await std::move(reserving);
    QCoro::Task<> keying = requireTargetKey(route);
    co_await std::move(keying);
    check(route);
    QCoro::Task<> preparing = m_prepare(route, testId, mode, nonce);
    co_await std::move(preparing);
    check(route);
}

QCoro::Task<> SignedResourceWakePort::submitOriginal(WakeRoute route, QString commandId, QString digest)
{
    check(route);
    // The digest is recomputed from the stored copy, so the caller must name exactly the request
    // held here.
    if (commandId != m_id || digest != originalDigest())
        throw ValidationFailure(originalChanged);
    // The callback gets its own copy, which keeps the stored request and its digest unchanged.
    QCoro::Task<> submitting = m_submit(commandId, deepCopy(m_savedRequest));
    co_await std::move(submitting);
    check(route);
}

} // namespace brevanta
