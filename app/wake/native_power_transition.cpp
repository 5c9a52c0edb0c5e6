/*
 * Asks systemd to suspend, hibernate or power off the machine and, for the first two, polls until
 * there is evidence that it really slept and came back. run() first takes a baseline of suspended
 * time, unit state, success counter and monotonic clock, because each proof is a difference
 * against it. Unit state and journal come from short systemctl and journalctl calls, the counter
 * from a file below the root. A refused request or missing proof ends in a Failure, while an
 * absent counter or a failed journalctl merely counts as no evidence. safeToRelease() stands apart
 * and looks for queued or running sleep work.
 */
#include "app/wake/native_power_transition.h"

#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/wake/linux_state_files.h"
#include "app/wake/native_clocks.h"
#include "app/wake/wake_commands.h"

#include <QDir>
#include <QRegularExpression>

#include <utility>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

// With the one-second sleep that ends a pass, run() waits about 30 s for proof, plus the time its
// commands take.
constexpr int proofPasses = 30;
constexpr qint64 suspensionMs = 400;
// Limit of one systemctl or journalctl query. The power request itself goes through
// runPowerRequest() and is not bound by it.
constexpr auto collectedLimit = 5s;
// Used twice: as the cap on what journalctl may print, and in journalProof() as the size limit for
// parsing one line of it.
constexpr qint64 journalLimit = 131072;

const QString suspendUnit = QStringLiteral("systemd-suspend.service");
const QString hibernateUnit = QStringLiteral("systemd-hibernate.service");

// Whatever is not Sleep maps to the hibernate unit, so a Shutdown must be turned away before this
// is called, as run() does.
QString unitOf(WakeMode mode)
{
    return mode == WakeMode::Sleep ? suspendUnit : hibernateUnit;
}

QString sleepKind(WakeMode mode)
{
    return mode == WakeMode::Sleep ? QStringLiteral("suspend") : QStringLiteral("hibernate");
}

QString commandTimeout()
{
    return QStringLiteral("Системная команда питания не ответила вовремя");
}

ProgramCall systemCommand(const QString &program, QStringList arguments)
{
    ProgramCall call;
    call.program = Programs::path(program);
    call.arguments = std::move(arguments);
    return call;
}

// The answer comes as "key=value" lines, which propertyLines() turns into the map that run() and
// safeToRelease() look into.
ProgramCall unitStateCall(const QString &unit)
{
    return systemCommand(QStringLiteral("systemctl"),
                         {QStringLiteral("show"), unit, QStringLiteral("--property=InvocationID,ActiveState,Result")});
}

ProgramCall sleepJobsCall()
{
    return systemCommand(QStringLiteral("systemctl"),
                         {QStringLiteral("list-jobs"), QStringLiteral("--no-legend"), QStringLiteral("--no-pager")});
}

// Restricted to the current boot, because the monotonic timestamps compared later start again with
// each boot. The newest twelve entries of the unit come as one JSON object per line.
ProgramCall journalCall(const QString &unit)
{
    ProgramCall call = systemCommand(QStringLiteral("journalctl"),
                                     {QStringLiteral("--boot=0"), QStringLiteral("--unit=") + unit,
                                      QStringLiteral("--no-pager"), QStringLiteral("--output=json"),
                                      QStringLiteral("--lines=12")});
    call.outputLimit = journalLimit;
    return call;
}

// The systemctl verb of a transition is also the journal's name of its kind of sleep.
QStringList transitionRequest(WakeMode mode)
{
    return {QStringLiteral("--no-ask-password"), sleepKind(mode)};
}

// Checking inhibitors is asked for explicitly, so that an application holding a shutdown lock is
// respected even though no terminal is attached.
QStringList shutdownRequest()
{
    return {QStringLiteral("--check-inhibitors=yes"), QStringLiteral("--no-ask-password"), QStringLiteral("poweroff")};
}

QStringList sleepUnits()
{
    return {suspendUnit, hibernateUnit};
}

bool succeeded(const ProgramOutcome &outcome)
{
    return !outcome.crashed && outcome.exitCode == 0;
}

// Lines "key=value" split at their first "="; a line without one, or starting with it, is skipped.
QHash<QString, QString> propertyLines(const QByteArray &output)
{
    QHash<QString, QString> properties;
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            properties.insert(line.left(equals), line.mid(equals + 1));
    }
    return properties;
}

// A journal field that is missing or not a string yields nothing. The journal's JSON gives a field
// as an array when it is binary or repeated, and such a field must not pass as text.
std::optional<QString> textMember(const Json &entry, const char *key)
{
    const Json *member = jsonMember(entry, key);
    return member ? jsonAs<QString>(*member) : std::nullopt;
}

} // namespace

NativePowerTransition::NativePowerTransition(Clock &clock, QString root, CLibrary &library)
    : m_clock(clock), m_root(std::move(root)), m_library(library)
{
}

QCoro::Task<> NativePowerTransition::run(WakeMode mode)
{
    // Turned away before anything is measured or requested, since there is no return to prove
    // within this run.
    if (mode == WakeMode::Shutdown)
        throw Failure(QStringLiteral("Для запуска после выключения ещё не подтверждён фоновый исполнитель"));
    const QString unit = unitOf(mode);
    // The four baseline readings must precede the request. Taken after it, they would already
    // include the sleep, and the differences checked below would come out as zero.
    const qint64 s0 = nativeSuspendedMilliseconds(m_library);
    const UnitState before = co_await unitState(unit);
    const std::optional<qint64> c0 = suspendCounter();
    const qint64 t0 = nativeMonotonicMicroseconds(m_library);
    QCoro::Task<int> requested =
        runPowerRequest(transitionRequest(mode), m_clock, QStringLiteral("Запрос перевода питания не завершился вовремя"));
    if (co_await std::move(requested) != 0)
        throw Failure(QStringLiteral("ОС не разрешила перевод питания. Проверьте местные разрешения или запрет сна"));
    for (int pass = 0; pass < proofPasses; ++pass) {
        const UnitState after = co_await unitState(unit);
        const bool slept = suspendedSince(s0) >= suspensionMs;
        // The counter is compared only for Sleep, and only if it could be read before the request:
        // without that first value a rise cannot be told from an old count. Going from 7 to 8
        // proves the return, 7 to 7 leaves the decision to the checks below.
        if (mode == WakeMode::Sleep && slept && c0) {
            const std::optional<qint64> counter = suspendCounter();
            if (counter && *counter > *c0)
                co_return;
        }
        if (slept) {
            QCoro::Task<bool> proof = journalProof(unit, mode, t0);
            if (co_await std::move(proof))
                co_return;
        }
        // systemd gives a unit a new invocation id at each start, so a changed id shows that the
        // service ran after the request. "inactive" shows that this run is over; until both hold,
        // the loop goes on.
        const QString invocation = after.value(QStringLiteral("InvocationID"));
        if (!invocation.isEmpty() && invocation != before.value(QStringLiteral("InvocationID"))
            && after.value(QStringLiteral("ActiveState")) == QLatin1String("inactive")) {
            // The suspended time is measured afresh, since the awaits above may have let it grow.
            // A finished run is final: "success" with just 120 ms of suspension fails at once
            // instead of using up the remaining passes.
            if (after.value(QStringLiteral("Result")) == QLatin1String("success") && suspendedSince(s0) >= suspensionMs)
                co_return;
            throw Failure(QStringLiteral("Системная служба не подтвердила успешный переход питания"));
        }
        co_await m_clock.sleep(1s);
    }
    throw Failure(QStringLiteral("Подтверждение возврата из режима питания не получено"));
}

QCoro::Task<> NativePowerTransition::shutdown()
{
    // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<int> requested = runPowerRequest(shutdownRequest(), m_clock, QString());
    int exitCode = 0;
    try {
        exitCode = co_await std::move(requested);
    } catch (const TimeoutFailure &) {
        // After a time-out the request may or may not have been accepted, so the message calls the
        // result unknown and does not speak of a refusal.
        throw Failure(QStringLiteral("Результат запроса выключения неизвестен"));
    }
    if (exitCode != 0)
        throw Failure(QStringLiteral("ОС не разрешила штатное выключение"));
}

QCoro::Task<bool> NativePowerTransition::safeToRelease()
{
    // The name must stand between blanks or line ends: "12 suspend.target start waiting" matches,
    // "my-sleep.target" does not.
    static const QRegularExpression sleepJob(
        QStringLiteral("(^|\\s)(sleep|suspend|hibernate|hybrid-sleep|suspend-then-hibernate)\\.target(\\s|$)"));
    QCoro::Task<ProgramOutcome> listing =
        runCollectedCommand(sleepJobsCall(), m_clock, collectedLimit, commandTimeout());
    const ProgramOutcome jobs = co_await std::move(listing);
    // A listing that failed is treated like a queued job: without an answer the computer does not
    // count as idle.
    if (!succeeded(jobs) || sleepJob.match(QString::fromUtf8(jobs.output)).hasMatch())
        co_return false;
    const QStringList units = sleepUnits();
    for (const QString &unit : units) {
        const UnitState state = co_await unitState(unit);
        const QString active = state.value(QStringLiteral("ActiveState"));
        // "failed" counts as idle because that run has ended. States such as "activating", and a
        // missing property, count as busy.
        if (active != QLatin1String("inactive") && active != QLatin1String("failed"))
            co_return false;
    }
    co_return true;
}

QCoro::Task<NativePowerTransition::UnitState> NativePowerTransition::unitState(QString unit)
{
    QCoro::Task<ProgramOutcome> shown =
        runCollectedCommand(unitStateCall(unit), m_clock, collectedLimit, commandTimeout());
    const ProgramOutcome outcome = co_await std::move(shown);
    if (!succeeded(outcome))
        throw Failure(QStringLiteral("Недоступно системное подтверждение режима питания"));
    co_return propertyLines(outcome.output);
}

QCoro::Task<bool> NativePowerTransition::journalProof(QString unit, WakeMode mode, qint64 since)
{
    QCoro::Task<ProgramOutcome> read = runCollectedCommand(journalCall(unit), m_clock, collectedLimit, commandTimeout());
    const ProgramOutcome journal = co_await std::move(read);
    // Output over the limit is dropped as a whole, because it may be cut in the middle of an
    // entry.
    if (!succeeded(journal) || journal.outputOverflow)
        co_return false;
    for (const QByteArray &line : journal.output.split('\n')) {
        const QByteArray entryText = line.trimmed();
        if (entryText.isEmpty())
            continue;
        try {
            const Json entry = parseJson(entryText, std::size_t(journalLimit));
            if (entry.is_object() && linuxWakeJournalEvidence(entry, unit, mode, since))
                co_return true;
        } catch (const ValidationFailure &) {
            // A line that is not JSON is no evidence, and the next may be.
        }
    }
    co_return false;
}

// A missing file or text that is no decimal number gives nothing, and run() then relies on the
// journal and the unit state.
std::optional<qint64> NativePowerTransition::suspendCounter() const
{
    const std::optional<QString> text = readSystemText(QDir(m_root).filePath(QStringLiteral("sys/power/suspend_stats/success")));
    return text ? decimalInteger(*text) : std::nullopt;
}

// The monotonic clock stands still during suspension while the boot clock runs on, so their
// distance grows by the time slept: 5000 before and 65000 after make 60000 ms.
qint64 NativePowerTransition::suspendedSince(qint64 start) const
{
    return nativeSuspendedMilliseconds(m_library) - start;
}

bool linuxWakeJournalEvidence(const Json &entry, const QString &unit, WakeMode mode, qint64 since)
{
    const QString kind = sleepKind(mode);
    const std::optional<QString> timestamp = textMember(entry, "__MONOTONIC_TIMESTAMP");
    // The journal writes its timestamps as decimal strings, so the text is converted before it is
    // compared with `since`.
    const std::optional<qint64> logged = timestamp ? decimalInteger(*timestamp) : std::nullopt;
    const std::optional<QString> message = textMember(entry, "MESSAGE");
    // All conditions must hold together, and a missing field equals no text. Names starting with
    // an underscore are filled in by the journal service, not by the program that logs. Two
    // wordings are accepted, a general one and one naming the operation, such as "System returned
    // from sleep operation 'suspend'."
    return textMember(entry, "_UID") == QLatin1String("0") && textMember(entry, "_SYSTEMD_UNIT") == unit
           && textMember(entry, "SLEEP") == kind && logged && *logged >= since
           && textMember(entry, "PRIORITY") == QLatin1String("6") && message
           && (*message == QLatin1String("System returned from sleep state.")
               || *message == QStringLiteral("System returned from sleep operation '%1'.").arg(kind));
}

} // namespace brevanta
