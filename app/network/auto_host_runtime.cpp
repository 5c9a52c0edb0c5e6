/*
 * Sends the relay a regular pulse and keeps the last answer that passes as a lease. The timer,
 * start() and tick() all go through beginPulse, which lets one pulse run at a time; the end of a
 * pulse is signalled to whoever waits in tick(). The runtime may be destroyed while a pulse is
 * suspended, so the coroutines check a guarded pointer before they touch members again.
 */
#include "app/network/auto_host_runtime.h"

#include "app/common/crypto.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <exception>

namespace brevanta {

namespace {

const QString pulsePath = QStringLiteral("/api/auto-host/pulse");
// The longest lease the relay may grant for a pulse every 10 s.
constexpr double longestLease = 31;

bool sameText(const Json &a, const Json &b, std::string_view key)
{
    return jsonField<std::string>(a, key).value == jsonField<std::string>(b, key).value;
}

} // namespace

AutoHostRuntime::AutoHostRuntime(Link link, Clock &clock)
    : m_link(std::move(link))
    , m_clock(clock)
    , m_instanceId(QString::fromLatin1(randomBytes(16).toHex()))
{
}

AutoHostRuntime::~AutoHostRuntime() = default;

void AutoHostRuntime::start()
{
    // When the link is not enabled nothing is started, so a later call can still start the timer.
    // A second call with a timer running does nothing.
    if (m_disposed || m_timer || !m_link.enabled())
        return;
    m_timer = m_clock.startTimer(period, false);
    connect(m_timer.get(), &Timer::timeout, this, &AutoHostRuntime::beginPulse);
    beginPulse();
}

void AutoHostRuntime::beginPulse()
{
    // The returned task is dropped on purpose: a QCoro task runs at once up to its first
    // suspension and carries on without an owner. The in-flight flag is therefore set by the time
    // this returns, which tick() relies on.
    if (!m_disposed && m_link.enabled() && !m_pulseInFlight)
        pulse();
}

QCoro::Task<> AutoHostRuntime::tick()
{
    if (m_disposed || !m_link.enabled())
        co_return;
    beginPulse();
    const QPointer<AutoHostRuntime> alive(this);
    // The pointer is tested first, so the flag is not read from a destroyed object.
    while (alive && m_pulseInFlight) {
        auto ended = qCoro(this, &AutoHostRuntime::pulseEnded);
        co_await ended;
    }
}

void AutoHostRuntime::dispose()
{
    // A pulse under way is not cancelled. Its answer is ignored because of this flag, but
    // pulseEnded is still emitted, so a waiting tick() can finish.
    m_disposed = true;
    m_timer.reset();
}

QCoro::Task<> AutoHostRuntime::pulse()
{
    m_pulseInFlight = true;
    const QPointer<AutoHostRuntime> alive(this);
    const QString scope = m_link.scope();
    // The lease is dropped with its scope, so epochs of different scopes are not compared.
    if (scope != m_lastScope) {
        m_lastScope = scope;
        m_lastLease.reset();
    }
    std::optional<JsonObject> lease;
    try {
        QCoro::Task<JsonObject> answer = m_link.call(pulsePath, JsonObject{{"instance_id", Json(m_instanceId)}, {"platform", "linux"}});
        lease = co_await std::move(answer);
    } catch (const std::exception &) {
        // A failed pulse is dropped; the next one comes with the timer.
    }
    // No member may be used between the await and this check.
    if (!alive)
        co_return;
    // Cleared before changed() runs, so a listener may start the next pulse.
    m_pulseInFlight = false;
    // A late answer counts for nobody once the account or device changed.
    if (!m_disposed && m_link.enabled() && m_link.scope() == scope) {
        if (lease && acceptable(*lease))
            m_lastLease = std::move(lease);
        // Called after a failed or refused answer too, with the earlier lease still in place.
        m_link.changed();
    }
    emit pulseEnded();
}

bool AutoHostRuntime::acceptable(const JsonObject &reply) const
{
    const Json lease(reply);
    const auto protocol = jsonField<std::string>(lease, "protocol");
    const auto epoch = jsonField<std::int64_t>(lease, "epoch");
    const auto serverTime = jsonField<double>(lease, "server_time");
    const auto leaseUntil = jsonField<double>(lease, "lease_until");
    const auto executionEnabled = jsonField<bool>(lease, "execution_enabled");
    // A reply whose execution_enabled is true is refused, not just one that lacks it.
    if (!protocol.present() || protocol.value != "auto-host-v1" || !epoch.present() || epoch.value <= 0
        || !jsonField<std::string>(lease, "owner").present() || !jsonField<std::string>(lease, "owner_instance").present()
        || !serverTime.present() || !leaseUntil.present() || !executionEnabled.present() || executionEnabled.value)
        return false;
    if (m_lastLease) {
        const Json last(*m_lastLease);
        const auto lastEpoch = jsonField<std::int64_t>(last, "epoch");
        // After epoch 5 held by A, epoch 5 naming B and any epoch 4 are refused, while epoch 6 may
        // name B.
        if (lastEpoch.value == epoch.value && !(sameText(last, lease, "owner") && sameText(last, lease, "owner_instance")))
            return false;
        if (lastEpoch.present() && epoch.value < lastEpoch.value)
            return false;
    }
    // Both times come from the relay, so the device clock plays no part. From server_time 100, a
    // lease_until of 131 passes, but 100 or 132 fails.
    const double length = leaseUntil.value - serverTime.value;
    return length > 0 && length <= longestLease;
}

} // namespace brevanta
