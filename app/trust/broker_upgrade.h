#pragma once

#include "app/common/child_program.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/trust/broker_unit.h"
#include "app/trust/shipped_broker.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

namespace brevanta {

// What the upgrade takes from the world, so that tests can replace it.
struct BrokerUpgradeSetup
{
    // Gives HOME, under which the unit and the installed broker live.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The keystead shipped with the application; empty: the one beside the running executable.
    QString shippedBroker;
    // The digest the shipped keystead must have: the one this build pinned.
    QString pinnedDigest = pinnedBrokerDigest();
    Clock *clock = &Clock::system();
};

// Replaces the installed keystead that runs as the user service by the shipped one, in place,
// when that is safe, and puts the previous executable and unit back when the new broker does
// not come up healthy with the same identity, policy and credentials. Returns without a trace
// when anything it expects is missing; never installs the broker nor writes into its directory.
// Fails with one of the codes of BrokerUpgrade, or a platform failure with its own message.
QCoro::Task<> ensureResourceRuntime(QString profileDirectory, BrokerUpgradeSetup setup = {});

// Runs `executable`'s audit of a stopped broker directory and checks that it reports the
// expected device key, a ready journal and no action of unknown outcome. Fails with
// "runtime_audit_failed" or "runtime_unresolved_actions".
QCoro::Task<> auditWakeRuntime(QString executable, QString directory, QString deviceKey);

// One run of the upgrade of one profile. Its phases are recorded in the staging directory.
class BrokerUpgrade
{
public:
    static constexpr const char *serviceName = "orvendal-security.service";
    static constexpr int healthAttempts = 20;
    static constexpr std::chrono::milliseconds healthInterval{250};
    // Generous bounds for the files the upgrade reads whole.
    static constexpr qint64 maxTextFile = qint64(1) << 20;
    static constexpr qint64 maxStateFile = qint64(16) << 20;
    static constexpr qint64 maxExecutable = qint64(512) << 20;

    BrokerUpgrade(QString profileDirectory, BrokerUpgradeSetup setup);

    QCoro::Task<> run();

private:
    // Steps that find nothing to do return false: the run ends without a trace.
    QCoro::Task<bool> installationFound();
    QCoro::Task<bool> serviceAsInstalled();
    bool readUnit();
    bool journalsIdle() const;
    void readShippedBroker();
    bool processIsTheBroker(qint64 pid) const;
    void takeSnapshot();
    QCoro::Task<bool> alreadyCurrent();
    QCoro::Task<bool> candidateUnitValid();
    void writeAuditExecutable();
    void releaseFinishedBackups() const;
    bool backupsMatch();
    QCoro::Task<bool> snapshotAccepted();
    QCoro::Task<> switchOver();
    QCoro::Task<> verifyHealth();
    QCoro::Task<Json> pollStatus();
    QCoro::Task<> rollBack(std::exception_ptr cause);

    // Helpers the steps share: the recorded phase, unit properties, the unit file.
    void phase(const char *name) const;
    QCoro::Task<QString> property(const char *name) const;
    bool unchangedAndIdle() const;
    QCoro::Task<> writeUnit(QString text) const;

    // Stages `bytes` beside the installed executable, makes it mode 700 and renames it over the
    // installed one; false when the mode could not be set (nothing renamed when `modeRequired`).
    bool placeExecutable(const QByteArray &bytes, bool modeRequired) const;
    QCoro::Task<ProgramOutcome> systemctl(QStringList arguments) const;
    QCoro::Task<bool> serviceCommand(const char *verb) const;
    QCoro::Task<bool> unitVerifies(QString path) const;
    QCoro::Task<Json> status() const;
    // The service's main process id; nothing when the property does not parse.
    QCoro::Task<std::optional<qint64>> mainPid() const;
    // Whether policy.json still has the snapshot's bytes and credentials.json its digest.
    bool sameState() const;
    QString path(const char *stagingFile) const;

    QString m_profile;
    BrokerUpgradeSetup m_setup;
    QString m_home;
    QString m_unitPath;
    QString m_brokerDirectory;
    QString m_stagingDirectory;
    std::optional<BrokerUnit> m_startingUnit;
    QString m_normalisedUnit;
    QString m_installed;
    QByteArray m_shipped;
    QByteArray m_policy;
    QString m_credentialsDigest;
    QString m_deviceKey;
};

} // namespace brevanta
