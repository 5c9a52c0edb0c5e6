/*
 * Moves an installed user service to the shipped broker executable and an adjusted unit, or leaves
 * it as it is. run checks the installation, records its state, has the new executable audit a
 * private copy, and only then stops the service; from there switchOver does the exchange and an
 * exception from it leads to rollBack. Members are filled on the way, so the order of steps
 * matters: readUnit sets the starting unit and installed path, takeSnapshot the state that
 * sameState compares with, and alreadyCurrent the device key that the audits need. The phase
 * reached is kept in the staging directory.
 */
#include "app/trust/broker_upgrade.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/trust/broker_snapshot.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/process_table.h"
#include "app/trust/scratch_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

const QString stagingFolder = QStringLiteral("runtime-updates/wake15");
const QString stagedSuffix = QStringLiteral(".wake15");

[[noreturn]] void fail(const char *code)
{
    throw Failure(QString::fromLatin1(code));
}

// False for a missing path too, so a file that is yet to be made gets past the link checks.
bool isSymbolicLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString fileDigest(const QString &path, qint64 limit)
{
    return sha256Hex(readRegularFile(path, limit));
}

// Mode 700 on the file itself, never through a symbolic link put in its place.
bool makeOwnerExecutable(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool changed = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return changed;
}

// rename swaps the name in one step: `to` is the old file or the new one, whole in both cases.
// errno is read right in the failure branch, while it still belongs to this call.
void renameOver(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw Failure(QStringLiteral("Не удалось заменить %1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno))));
}

// The `pending` member of a journal of the profile; nothing when there is no journal.
std::optional<Json> journalPending(const QString &path)
{
    if (!pathExists(path))
        return std::nullopt;
    constexpr qint64 limit = BrokerUpgrade::maxTextFile;
    const Json journal = parseJson(readRegularFile(path, limit), std::size_t(limit));
    // A journal without the member gives a null value, which is not the same as nothing: isFalse
    // rejects both, but journalsIdle accepts a missing power journal.
    const Json *pending = jsonMember(journal, "pending");
    return pending ? *pending : Json();
}

// Only a JSON false counts; nothing, null, 0 and the text "false" do not.
bool isFalse(const std::optional<Json> &value)
{
    return value && value->is_boolean() && !value->get<bool>();
}

bool isRegularFile(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// A missing member is a mismatch, even when the expected number is 0.
bool integerIs(const Json &object, std::string_view key, std::int64_t expected)
{
    const JsonField<std::int64_t> field = jsonField<std::int64_t>(object, key);
    return field.present() && field.value == expected;
}

} // namespace

// Both parameters are taken by value, so the coroutine owns them while it is suspended, and
// `upgrade` lives until run has ended.
QCoro::Task<> ensureResourceRuntime(QString profileDirectory, BrokerUpgradeSetup setup)
{
    BrokerUpgrade upgrade(std::move(profileDirectory), std::move(setup));
    co_await upgrade.run();
}

// Returning means approval; any other outcome is thrown. It runs once on the private copy while
// the broker may still work, and once on the live directory after switchOver has seen the broker
// stopped.
QCoro::Task<> auditWakeRuntime(QString executable, QString directory, QString deviceKey)
{
    ProgramCall call{executable, {QStringLiteral("--directory"), directory, QStringLiteral("--audit-profile")}};
    QCoro::Task<ProgramOutcome> running = runProgram(std::move(call));
    const ProgramOutcome outcome = co_await std::move(running);
    if (outcome.crashed || outcome.exitCode != 0)
        fail("runtime_audit_failed");
    const Json audit = parseJson(outcome.output.trimmed(), std::size_t(BrokerUpgrade::maxTextFile));
    const JsonField<bool> ready = jsonField<bool>(audit, "ready");
    const JsonField<QString> key = jsonField<QString>(audit, "device_key");
    // All four members must be there and fit: protocol 1, ready true, 0 unresolved actions and the
    // device key that the broker itself reported. One unresolved action, or the key of another
    // device, fails the audit.
    if (!integerIs(audit, "audit_protocol", 1) || !ready.present() || !ready.value
        || !integerIs(audit, "unresolved_actions", 0) || !key.present() || key.value != deviceKey)
        fail("runtime_unresolved_actions");
}

BrokerUpgrade::BrokerUpgrade(QString profileDirectory, BrokerUpgradeSetup setup)
    : m_profile(QDir::cleanPath(profileDirectory))
    , m_setup(std::move(setup))
{
    // A setup that names no shipped broker gets the one that belongs to the application's own
    // directory.
    if (m_setup.shippedBroker.isEmpty())
        m_setup.shippedBroker = shippedBrokerPath(QCoreApplication::applicationDirPath());
    m_brokerDirectory = LinuxSecurityIngress::securityDirectoryOf(m_profile);
    m_stagingDirectory = m_profile + QLatin1Char('/') + stagingFolder;
}

// Up to the stop command only the staging directory is written, so an early return or an exception
// there needs no rollback. Some returns record a phase and others are silent.
QCoro::Task<> BrokerUpgrade::run()
{
    if (!co_await installationFound())
        co_return;
    // Comes before anything that records a phase or a backup, because it creates the staging
    // directory they are written to.
    takeSnapshot();
    releaseFinishedBackups();
    if (!m_startingUnit->addressFamiliesSupported()) {
        phase("unsupported_address_family_policy");
        co_return;
    }
    const std::optional<QString> normalised = m_startingUnit->normalised();
    if (!normalised)
        co_return;
    // Must be set before alreadyCurrent, which compares it with the starting unit.
    m_normalisedUnit = *normalised;
    if (co_await alreadyCurrent()) {
        phase("current_pinned_runtime");
        co_return;
    }
    if (!co_await candidateUnitValid()) {
        phase("candidate_unit_invalid");
        co_return;
    }
    // snapshotAccepted runs this file, so it has to be in place before the audit.
    writeAuditExecutable();
    if (!backupsMatch()) {
        phase("previous_transaction_requires_review");
        co_return;
    }
    if (!co_await snapshotAccepted())
        co_return;
    phase("validated_existing_idle_installation");
    // Compares once more just before the stop. switchOver repeats the check afterwards, since the
    // broker can still write its state until it has ended.
    if (!unchangedAndIdle())
        co_return;
    // Nothing has been replaced when the stop fails, so there is nothing to put back.
    if (!co_await serviceCommand("stop")) {
        phase("service_stop_failed");
        co_return;
    }
    // C++ allows no co_await inside a catch handler, so the exception is kept here and the
    // rollback runs after the block.
    std::exception_ptr cause;
    try {
        co_await switchOver();
        co_return;
    } catch (...) {
        cause = std::current_exception();
    }
    // rollBack rethrows `cause` only when the broker cannot be shown to have stopped. Otherwise
    // the cause ends there, and the recorded phase tells how the rollback went.
    co_await rollBack(cause);
}

// Steps that return without a trace: the installation must look exactly as one made for this
// user and this broker directory, and nothing may be in flight.
QCoro::Task<bool> BrokerUpgrade::installationFound()
{
    if (!m_setup.environment.contains(QStringLiteral("HOME")))
        co_return false;
    m_home = QDir::cleanPath(m_setup.environment.value(QStringLiteral("HOME")));
    m_unitPath = m_home + QStringLiteral("/.config/systemd/user/") + QLatin1String(serviceName);
    // readUnit also sets m_installed, which the next check uses.
    if (!readUnit())
        co_return false;
    if (!pathExists(m_installed) || !pathExists(m_setup.shippedBroker) || !journalsIdle())
        co_return false;
    // Throws instead of returning false: a missing installation means there is nothing to do, but
    // a shipped broker with the wrong digest is an error.
    readShippedBroker();
    if (!pathExists(m_brokerDirectory + QStringLiteral("/policy.json"))
        || !pathExists(m_brokerDirectory + QStringLiteral("/credentials.json")))
        co_return false;
    co_return co_await serviceAsInstalled();
}

// Fills m_startingUnit and m_installed, on which the later steps rely. A unit whose start line
// differs from the expected form gives false, so a unit edited by hand is left alone.
bool BrokerUpgrade::readUnit()
{
    if (!pathExists(m_unitPath) || isSymbolicLink(m_unitPath))
        return false;
    m_startingUnit.emplace(QString::fromUtf8(readRegularFile(m_unitPath, maxTextFile)));
    const std::optional<QString> installed = m_startingUnit->installedExecutable(m_home, m_brokerDirectory);
    if (!installed)
        return false;
    m_installed = *installed;
    return true;
}

// The two journals are treated differently: node-turn.json must exist and have `pending` false,
// while power-transition.json may be absent but must say false when it is there.
bool BrokerUpgrade::journalsIdle() const
{
    if (!isFalse(journalPending(m_profile + QStringLiteral("/node-turn.json"))))
        return false;
    const std::optional<Json> power = journalPending(m_profile + QStringLiteral("/power-transition.json"));
    return !power || isFalse(power);
}

void BrokerUpgrade::readShippedBroker()
{
    if (isSymbolicLink(m_unitPath) || isSymbolicLink(m_installed) || isSymbolicLink(m_setup.shippedBroker))
        fail("resource_runtime_symlink_denied");
    // The digest is taken from these bytes in memory, and the same bytes are written later, so a
    // change to the shipped file after this point has no effect.
    m_shipped = readRegularFile(m_setup.shippedBroker, maxExecutable);
    if (sha256Hex(m_shipped) != m_setup.pinnedDigest)
        fail("resource_runtime_hash_mismatch");
}

// The unit must verify and be the one loaded, with no drop-ins, and a running main process must
// be this broker on this directory.
QCoro::Task<bool> BrokerUpgrade::serviceAsInstalled()
{
    QCoro::Task<bool> verifying = unitVerifies(m_unitPath);
    if (!co_await std::move(verifying))
        co_return false;
    const QString loadState = co_await property("LoadState");
    const QString dropIns = co_await property("DropInPaths");
    if (loadState != QLatin1String("loaded") || !dropIns.isEmpty())
        co_return false;
    const QString fragment = co_await property("FragmentPath");
    // Canonical paths make two spellings of one file equal. The empty check comes first, because a
    // property without a value names no unit file.
    if (fragment.isEmpty() || QFileInfo(fragment).canonicalFilePath() != QFileInfo(m_unitPath).canonicalFilePath())
        co_return false;
    const QString start = co_await property("ExecStart");
    // systemctl shows the start command as a longer record, so the parts are searched for instead
    // of comparing the whole.
    if (!start.contains(m_installed) || !start.contains(QStringLiteral("--directory ") + m_brokerDirectory))
        co_return false;
    const std::optional<qint64> pid = co_await mainPid();
    // systemd reports 0 when no main process runs, and a stopped service passes. value_or also
    // keeps *pid from being read without a value.
    co_return pid.value_or(0) < 1 || processIsTheBroker(*pid);
}

bool BrokerUpgrade::processIsTheBroker(qint64 pid) const
{
    // The empty check matters: canonicalFilePath is empty for a missing file, and two empty
    // strings would otherwise count as a match.
    const QString executable = ProcessTable::executable(pid);
    return !executable.isEmpty() && executable == QFileInfo(m_installed).canonicalFilePath()
        && ProcessTable::arguments(pid).contains(m_brokerDirectory);
}

// The reference for sameState: the policy is kept whole and the credentials only as a digest, so
// their content does not stay in a member.
void BrokerUpgrade::takeSnapshot()
{
    m_policy = readRegularFile(m_brokerDirectory + QStringLiteral("/policy.json"), maxStateFile);
    m_credentialsDigest = fileDigest(m_brokerDirectory + QStringLiteral("/credentials.json"), maxStateFile);
    makePrivateDirectory(m_stagingDirectory);
}

// Besides answering, it stores the device key for both audits and the health check, so it has to
// run even when an upgrade is certain. A reply without a key ends the run with an exception.
QCoro::Task<bool> BrokerUpgrade::alreadyCurrent()
{
    const Json reply = co_await status();
    const JsonField<QString> deviceKey = jsonField<QString>(reply, "device_key");
    if (!deviceKey.present())
        throw Failure(QStringLiteral("Служба безопасности не сообщила ключ устройства"));
    m_deviceKey = deviceKey.value;
    // All three must hold. A broker with wake protocol 2 and the pinned digest still goes through
    // the upgrade when its unit lacks AF_NETLINK, because the normalised text then differs.
    co_return integerIs(reply, "wake_protocol", 2) && fileDigest(m_installed, maxExecutable) == m_setup.pinnedDigest
        && m_normalisedUnit == m_startingUnit->text();
}

QCoro::Task<bool> BrokerUpgrade::candidateUnitValid()
{
    // Lives until the awaited check has ended, so the file is there while systemd-analyze reads
    // it.
    const ScratchDirectory candidate(m_stagingDirectory, QStringLiteral("unit-"));
    // The candidate carries the service's real name, since systemd takes a unit's name and type
    // from the file name.
    const QString unit = candidate.path() + QLatin1Char('/') + QLatin1String(serviceName);
    writeStateFile(unit, m_normalisedUnit.toUtf8(), QStringLiteral(".tmp"));
    QCoro::Task<bool> verifying = unitVerifies(unit);
    co_return co_await std::move(verifying);
}

void BrokerUpgrade::writeAuditExecutable()
{
    const QString audit = path("keystead.audit");
    if (isSymbolicLink(audit))
        fail("runtime_audit_symlink_denied");
    writeStateFile(audit, m_shipped, QStringLiteral(".tmp"));
    // The digest is read back from disk, so the check covers the file that will be run and not
    // just the bytes that were meant for it.
    if (!makeOwnerExecutable(audit) || fileDigest(audit, maxExecutable) != m_setup.pinnedDigest)
        fail("runtime_audit_copy_failed");
}

// The backups of a transaction that was verified or rolled back belong to no open one: they go
// before this run records a phase of its own, so that the next transaction makes them afresh.
void BrokerUpgrade::releaseFinishedBackups() const
{
    const QString phaseFile = path("phase.json");
    if (!isRegularFile(phaseFile))
        return;
    QString last;
    try {
        last = jsonMemberText(parseJson(readRegularFile(phaseFile, maxTextFile), std::size_t(maxTextFile)), "phase");
    } catch (const Failure &) {
        // A phase that cannot be read proves nothing finished: the backups stay.
        return;
    }
    // After any other phase the backups stay, and backupsMatch compares them with what is
    // installed.
    if (last != QLatin1String("verified_same_policy_keys") && last != QLatin1String("rolled_back"))
        return;
    for (const char *backup : {"keystead.before", "service.before"}) {
        // A symbolic link stays, for the backup step to refuse.
        const QString file = path(backup);
        if (isRegularFile(file) && ::unlink(QFile::encodeName(file).constData()) != 0)
            throw Failure(QStringLiteral("Не удалось удалить %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

// Backups left by an earlier run must still describe what is installed; missing ones are made.
bool BrokerUpgrade::backupsMatch()
{
    // Suppose a run broke off after the executable was exchanged but before the unit was written:
    // keystead.before then holds the old bytes and differs from the installed file, so this
    // returns false. Making the backup afresh would lose the only copy of the old executable.
    const QString executableBackup = path("keystead.before");
    const QString unitBackup = path("service.before");
    if (isSymbolicLink(executableBackup) || isSymbolicLink(unitBackup))
        fail("runtime_backup_symlink_denied");
    // Read once, so that the comparison and a new backup use the same bytes.
    const QByteArray installed = readRegularFile(m_installed, maxExecutable);
    if (pathExists(executableBackup)) {
        if (fileDigest(executableBackup, maxExecutable) != sha256Hex(installed))
            return false;
    } else {
        writeStateFile(executableBackup, installed, QStringLiteral(".tmp"));
    }
    // The executable has matched or been saved by now, so an existing unit backup alone decides
    // the result.
    if (pathExists(unitBackup))
        return QString::fromUtf8(readRegularFile(unitBackup, maxTextFile)) == m_startingUnit->text();
    writeStateFile(unitBackup, m_startingUnit->text().toUtf8(), QStringLiteral(".tmp"));
    return true;
}

// The new executable audits a private copy of the live directory; the copy never outlives it.
QCoro::Task<bool> BrokerUpgrade::snapshotAccepted()
{
    std::shared_ptr<ScratchDirectory> snapshot;
    {
        // Shared, as a result that crosses threads must be copyable; the copying task (and the
        // result it keeps) ends with this block, so `snapshot` is then the copy's one owner.
        QCoro::Task<std::shared_ptr<ScratchDirectory>> copying = runOffLoop(
            [broker = m_brokerDirectory, staging = m_stagingDirectory] { return std::shared_ptr(wakeSnapshot(broker, staging)); });
        snapshot = co_await std::move(copying);
    }
    // A rejected audit is thrown; false from this method means that the installation changed
    // meanwhile.
    QCoro::Task<> auditing = auditWakeRuntime(path("keystead.audit"), snapshot->path(), m_deviceKey);
    co_await std::move(auditing);
    // The copy was taken earlier, so the verdict counts only if the live state is still the one
    // recorded.
    const bool idle = unchangedAndIdle();
    snapshot.reset();
    co_return idle;
}

// The file holds one phase, the latest. releaseFinishedBackups compares it by its text, so
// renaming "verified_same_policy_keys" or "rolled_back" must be done there as well.
void BrokerUpgrade::phase(const char *name) const
{
    writeStateFile(path("phase.json"), plainJson(Json{{"phase", name}}), QStringLiteral(".tmp"));
}

// --value leaves out the "name=" part and trimming removes the line end. An unset property gives
// an empty string, while a failing systemctl is thrown.
QCoro::Task<QString> BrokerUpgrade::property(const char *name) const
{
    QStringList arguments{QStringLiteral("show"), QLatin1String(serviceName),
                          QStringLiteral("--property=") + QLatin1String(name), QStringLiteral("--value")};
    QCoro::Task<ProgramOutcome> showing = systemctl(std::move(arguments));
    const ProgramOutcome outcome = co_await std::move(showing);
    if (outcome.crashed || outcome.exitCode != 0)
        fail("runtime_service_unavailable");
    co_return QString::fromUtf8(outcome.output).trimmed();
}

// Compares the unit, the journals and the broker's state with the start of the run. A file that
// cannot be read or parsed counts as changed, so the doubt stops the upgrade instead of escaping
// as an exception.
bool BrokerUpgrade::unchangedAndIdle() const
{
    try {
        return QString::fromUtf8(readRegularFile(m_unitPath, maxTextFile)) == m_startingUnit->text() && journalsIdle()
            && sameState();
    } catch (const std::exception &) {
        return false;
    }
}

// Separate from unchangedAndIdle because verifyHealth needs it after the exchange, when the unit
// text may rightly differ from the starting one.
bool BrokerUpgrade::sameState() const
{
    try {
        return sha256Hex(readRegularFile(m_brokerDirectory + QStringLiteral("/policy.json"), maxStateFile)) == sha256Hex(m_policy)
            && fileDigest(m_brokerDirectory + QStringLiteral("/credentials.json"), maxStateFile) == m_credentialsDigest;
    } catch (const std::exception &) {
        return false;
    }
}

// Serves both directions: switchOver writes the normalised text and rollBack the starting one.
QCoro::Task<> BrokerUpgrade::writeUnit(QString text) const
{
    const QString staged = m_unitPath + stagedSuffix;
    if (isSymbolicLink(staged))
        fail("runtime_unit_symlink_denied");
    writeStateFile(staged, text.toUtf8(), QStringLiteral(".tmp"));
    renameOver(staged, m_unitPath);
    // systemd works from the unit it has loaded, so without the reload a following start would
    // still use the old text.
    if (!co_await serviceCommand("daemon-reload"))
        fail("runtime_unit_reload_failed");
    // The reload's exit code speaks for the manager as a whole; LoadState tells whether this unit
    // was accepted.
    const QString loadState = co_await property("LoadState");
    if (loadState != QLatin1String("loaded"))
        fail("runtime_unit_reload_failed");
}

// The upgrade requires the mode, whereas rollBack passes false: putting the old bytes back matters
// more than failing over their mode.
bool BrokerUpgrade::placeExecutable(const QByteArray &bytes, bool modeRequired) const
{
    // Staged beside the target, as rename works only within one file system.
    const QString staged = m_installed + stagedSuffix;
    if (isSymbolicLink(staged))
        fail("runtime_candidate_symlink_denied");
    writeStateFile(staged, bytes, QStringLiteral(".tmp"));
    // The mode is set before the rename, so a required mode that fails leaves the installed file
    // untouched.
    const bool modeSet = makeOwnerExecutable(staged);
    if (!modeSet && modeRequired)
        fail("runtime_mode_failed");
    renameOver(staged, m_installed);
    return modeSet;
}

QCoro::Task<ProgramOutcome> BrokerUpgrade::systemctl(QStringList arguments) const
{
    arguments.prepend(QStringLiteral("--user"));
    ProgramCall call{Programs::path(QStringLiteral("systemctl")), std::move(arguments)};
    QCoro::Task<ProgramOutcome> running = runProgram(std::move(call));
    co_return co_await std::move(running);
}

QCoro::Task<bool> BrokerUpgrade::serviceCommand(const char *verb) const
{
    QStringList arguments{QLatin1String(verb)};
    // daemon-reload takes no unit name; "stop" becomes "systemctl --user stop" followed by the
    // service name.
    if (arguments.first() != QLatin1String("daemon-reload"))
        arguments.append(QLatin1String(serviceName));
    QCoro::Task<ProgramOutcome> running = systemctl(std::move(arguments));
    const ProgramOutcome outcome = co_await std::move(running);
    co_return !outcome.crashed && outcome.exitCode == 0;
}

// `path` is a value, as the coroutine may still need it after the caller's string has gone.
QCoro::Task<bool> BrokerUpgrade::unitVerifies(QString path) const
{
    ProgramCall call{Programs::path(QStringLiteral("systemd-analyze")), {QStringLiteral("--user"), QStringLiteral("verify"), path}};
    QCoro::Task<ProgramOutcome> running = runProgram(std::move(call));
    const ProgramOutcome outcome = co_await std::move(running);
    co_return !outcome.crashed && outcome.exitCode == 0;
}

QCoro::Task<Json> BrokerUpgrade::status() const
{
    // Stays in the coroutine frame until the call it started has ended.
    const LinuxSecurityIngress ingress(m_brokerDirectory, *m_setup.clock);
    Json request{{"op", "status"}};
    QCoro::Task<Json> asking = ingress.sessionCall(std::move(request));
    co_return co_await std::move(asking);
}

// Keeps "not a number" apart from 0. In switchOver an empty optional differs from 0, so an
// unreadable answer is not taken for a stopped broker.
QCoro::Task<std::optional<qint64>> BrokerUpgrade::mainPid() const
{
    bool parsed = false;
    const QString text = co_await property("MainPID");
    const qint64 pid = text.toLongLong(&parsed);
    co_return parsed ? std::optional<qint64>(pid) : std::nullopt;
}

QString BrokerUpgrade::path(const char *stagingFile) const
{
    return m_stagingDirectory + QLatin1Char('/') + QLatin1String(stagingFile);
}

} // namespace brevanta
