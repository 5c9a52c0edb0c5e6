// The switch-over of BrokerUpgrade: from the stopped service to the verified new broker, or
// back to the previous executable and unit.
#include "app/trust/broker_upgrade.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QRegularExpression>

namespace brevanta {

namespace {

// What the upgraded broker must answer and run with.
bool speaksCurrentProtocols(const Json &status, const QString &deviceKey)
{
    const JsonField<std::int64_t> resource = jsonField<std::int64_t>(status, "resource_protocol");
    const JsonField<std::int64_t> wake = jsonField<std::int64_t>(status, "wake_protocol");
    const JsonField<QString> key = jsonField<QString>(status, "device_key");
    return resource.present() && resource.value == 1 && wake.present() && wake.value == 2 && key.present()
        && key.value == deviceKey;
}

bool allowsEveryFamily(const QString &property)
{
    const QStringList families = property.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const char *family : {"AF_UNIX", "AF_INET", "AF_INET6", "AF_NETLINK"}) {
        if (!families.contains(QLatin1String(family)))
            return false;
    }
    return true;
}

} // namespace

QCoro::Task<> BrokerUpgrade::switchOver()
{
    const std::optional<qint64> pid = co_await mainPid();
    if (pid != 0 || !unchangedAndIdle())
        throw Failure(QStringLiteral("runtime_changed_after_stop"));
    // The stopped broker no longer holds its journal lock: the live directory can be audited.
    QCoro::Task<> auditing = auditWakeRuntime(path("keystead.audit"), m_brokerDirectory, m_deviceKey);
    co_await std::move(auditing);
    placeExecutable(m_shipped, true);
    if (m_normalisedUnit != m_startingUnit->text()) {
        QCoro::Task<> writing = writeUnit(m_normalisedUnit);
        co_await std::move(writing);
    }
    if (!co_await serviceCommand("start"))
        throw Failure(QStringLiteral("runtime_start_failed"));
    co_await verifyHealth();
    phase("verified_same_policy_keys");
}

QCoro::Task<> BrokerUpgrade::verifyHealth()
{
    const Json last = co_await pollStatus();
    const QString families = co_await property("RestrictAddressFamilies");
    if (!speaksCurrentProtocols(last, m_deviceKey) || !allowsEveryFamily(families) || !sameState())
        throw Failure(QStringLiteral("runtime_health_failed"));
}

// Asks the restarted broker until it speaks the current wake protocol; the last reply received.
QCoro::Task<Json> BrokerUpgrade::pollStatus()
{
    Json last;
    for (int attempt = 1; attempt <= healthAttempts; ++attempt) {
        try {
            last = co_await status();
            if (jsonField<std::int64_t>(last, "wake_protocol").value == 2)
                break;
        } catch (const std::exception &) {
            // Not up yet: ask again after the interval.
        }
        if (attempt < healthAttempts)
            co_await m_setup.clock->sleep(healthInterval);
    }
    co_return last;
}

QCoro::Task<> BrokerUpgrade::rollBack(std::exception_ptr cause)
{
    bool stopped = co_await serviceCommand("stop");
    if (stopped) {
        const std::optional<qint64> pid = co_await mainPid();
        stopped = pid == 0;
    }
    if (!stopped) {
        phase("rollback_requires_review");
        std::rethrow_exception(cause);
    }
    placeExecutable(readRegularFile(path("keystead.before"), maxExecutable), false);
    std::optional<QString> unit;
    try {
        unit = QString::fromUtf8(readRegularFile(m_unitPath, maxTextFile));
    } catch (const Failure &) {
        // A unit that cannot be read is put back like a changed one.
    }
    if (unit != m_startingUnit->text()) {
        QCoro::Task<> writing = writeUnit(m_startingUnit->text());
        co_await std::move(writing);
    }
    phase(co_await serviceCommand("start") ? "rolled_back" : "rollback_requires_review");
}

} // namespace brevanta
