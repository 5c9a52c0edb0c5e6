/*
 * Runs two journaled procedures over a wake route: waking a computer before a saved command is
 * submitted, and testing the route by a real power transition. The test takes a first observation,
 * arms the target, signals it and polls until a later observation shows the return; its proof goes
 * into the journal as "verified". The send accepts a proof only if that record is there, claims
 * the command id, signals, polls for readiness and then submits. Both share one running flag, so
 * neither starts beside the other. The journal is written ahead of a signal or submission, so an
 * interrupted run leaves a trace, and the account scope is checked again after suspensions.
 */
#include "app/wake/remote_wake_controller.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/whole_match.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_identifiers.h"

#include <QScopeGuard>

namespace brevanta {

const QString RemoteWakeController::requestInvalid = QStringLiteral("wake_request_invalid");
const QString RemoteWakeController::scopeChanged = QStringLiteral("wake_scope_changed");
const QString RemoteWakeController::verificationStale = QStringLiteral("wake_verification_stale");
const QString RemoteWakeController::verificationNotRecorded = QStringLiteral("wake_verification_not_recorded");
const QString RemoteWakeController::requestChanged = QStringLiteral("wake_request_changed");
const QString RemoteWakeController::requestUnknown = QStringLiteral("wake_request_unknown_no_replay");
const QString RemoteWakeController::observationUntrusted = QStringLiteral("wake_observation_untrusted");
// Goes out as a TimeoutFailure, while the code-like texts above go with ValidationFailure. It is
// thrown after the polling loop has ended without reaching the submission, so its second sentence
// holds.
const QString RemoteWakeController::notReady = QStringLiteral("Компьютер не подтвердил готовность. Поручение не отправлено.");
const QString RemoteWakeController::testNotAdmitted = QStringLiteral("wake_test_not_admitted");
const QString RemoteWakeController::targetNotReady = QStringLiteral("wake_target_not_ready");
const QString RemoteWakeController::evidenceUnavailable = QStringLiteral("wake_power_evidence_unavailable");
const QString RemoteWakeController::wakeUnproven
    = QStringLiteral("Пробуждение не подтверждено. Возможно, потребуется включить компьютер вручную.");

namespace {

// The test record: "phase" first, then the members of `rest` in their order.
Json phaseRecord(const char *phase, const Json &rest)
{
    // A "phase" member in `rest` would replace this one, so callers pass records without it.
    Json record{{"phase", phase}};
    for (const auto &[name, value] : rest.items())
        record[name] = value;
    return record;
}

QString provenText(WakeMode mode)
{
    switch (mode) {
    case WakeMode::Sleep:
        return QStringLiteral("Проверено пробуждение из сна");
    case WakeMode::Hibernate:
        return QStringLiteral("Проверено пробуждение из гибернации");
    case WakeMode::Shutdown:
        break;
    }
    return QStringLiteral("Проверено включение после выключения");
}

// Whether `later` shows the return from `mode` that `first` was taken before.
bool returned(WakeMode mode, const WakeObservation &first, const WakeObservation &later)
{
    // A shutdown shows as a new boot value; sleep and hibernation must keep the boot and raise
    // their own counter. With the same boot, a sleep counter going from 4 to 5 proves sleep, while
    // 4 and 4 does not. A counter missing on either side proves nothing.
    switch (mode) {
    case WakeMode::Shutdown:
        return later.boot != first.boot;
    case WakeMode::Hibernate:
        return later.boot == first.boot && later.hibernateCounter && first.hibernateCounter
               && *later.hibernateCounter > *first.hibernateCounter;
    case WakeMode::Sleep:
        break;
    }
    return later.boot == first.boot && later.sleepCounter && first.sleepCounter && *later.sleepCounter > *first.sleepCounter;
}

} // namespace

RemoteWakeController::RemoteWakeController(const PowerJournal &journal, SignedResourceWakePort &port, ScopeValid valid,
                                           Progress progress, Clock &clock, std::chrono::seconds limit,
                                           std::chrono::seconds pause)
    : m_journal(journal)
    , m_port(port)
    , m_valid(std::move(valid))
    , m_progress(std::move(progress))
    , m_clock(clock)
    , m_limit(limit)
    , m_pause(pause)
{
}

void RemoteWakeController::checkScope() const
{
    // An empty callback counts as a lost scope, so a controller built without one refuses to run.
    if (!m_valid || !m_valid())
        throw ValidationFailure(scopeChanged);
}

void RemoteWakeController::say(const QString &text) const
{
    if (m_progress)
        m_progress(text);
}

WakeTime RemoteWakeController::now() const
{
    // Wall time, because a proof's age is judged against it in later runs too.
    return WakeTime::fromUnixMs(m_clock.wallMs());
}

// Ties an answer to this route and this run; the nonce keeps out answers given to another run. An
// empty boot is refused because it would differ from the first one and pass as a return from
// shutdown.
void RemoteWakeController::requireMatch(const WakeObservation &observation, const WakeRoute &route, const QString &nonce)
{
    if (observation.network != route.network || observation.target != route.target || observation.key != route.targetKey
        || observation.configuration != route.configuration || observation.nonce != nonce || observation.boot.isEmpty())
        throw ValidationFailure(observationUntrusted);
}

QCoro::Task<std::optional<WakeObservation>> RemoteWakeController::probe(WakeRoute route, QString nonce)
{
    // A timeout is the normal answer of a computer still down, so it becomes an empty result and
    // polling goes on. Other failures pass through and end the run.
    try {
        QCoro::Task<WakeObservation> observing = m_port.observe(route, nonce);
        co_return co_await std::move(observing);
    } catch (const TimeoutFailure &) {
        co_return std::nullopt;
    }
}

// ---- Wake-before-send -------------------------------------------------------------------------

bool RemoteWakeController::validCommandId(const QString &commandId)
{
    // The whole id must match: 16 characters pass, 15 or an id with a space do not.
    return matchesWhole(commandId, QStringLiteral("[A-Za-z0-9_-]{16,100}"));
}

QCoro::Task<> RemoteWakeController::execute(WakeRoute route, WakeProof proof, QString digest, QString commandId)
{
    if (m_running || !validCommandId(commandId) || !matchesWhole(digest, QStringLiteral("[a-f0-9]{64}")))
        throw ValidationFailure(requestInvalid);
    m_running = true;
    // Clears the flag on failures as well as on return. It is set up after the refusal above, so a
    // refused second call leaves the running one's flag alone. The guard holds `this`, so the
    // controller must outlive the coroutine.
    const auto stopped = qScopeGuard([this] { m_running = false; });

    checkScope();
    // Checked before the id is claimed: a stale or unrecorded proof leaves the command id unused.
    if (!proof.validFor(route, now()))
        throw ValidationFailure(verificationStale);
    QCoro::Task<> checkingProof = requireRecordedProof(proof);
    co_await std::move(checkingProof);

    // Joins the route with the request digest, so reusing a command id for another route or other
    // content is noticed below.
    const QString binding = journalBinding(route.binding(), digest);
    const Json attempted{{"phase", "wake_attempted"}, {"binding", binding.toStdString()}};
    QCoro::Task<Json> claiming = m_journal.claim(commandId, attempted);
    const Json earlier = co_await std::move(claiming);
    checkScope();
    // An object here is the record of an earlier run with this id. The same binding in "submitted"
    // ends quietly without a second signal or submission; in "wake_attempted" or
    // "submit_attempted" the outcome is unknown, so the id is refused rather than replayed.
    if (earlier.is_object()) {
        if (jsonMemberText(earlier, "binding") != binding)
            throw ValidationFailure(requestChanged);
        if (jsonMemberText(earlier, "phase") == QLatin1String("submitted"))
            co_return;
        throw ValidationFailure(requestUnknown);
    }

    const QString nonce = wakeNonce();
    QCoro::Task<> signalling = m_port.signal(route, wakeSignalId(route.binding(), commandId));
    co_await std::move(signalling);
    checkScope();
    say(QStringLiteral("Ждём готовности компьютера"));
    QCoro::Task<> waiting = waitForReady(route, proof, digest, commandId, binding, nonce);
    co_await std::move(waiting);
}

QCoro::Task<> RemoteWakeController::requireRecordedProof(WakeProof proof)
{
    QCoro::Task<Json> reading = m_journal.read(proof.testId);
    const Json record = co_await std::move(reading);
    checkScope();
    // Rebuilds the record `test` writes on success and compares digests, so a proof with any
    // changed member, or one whose test stopped at an earlier phase, is refused.
    if (!record.is_object() || wakeDigest(record) != wakeDigest(phaseRecord("verified", proof.toJson())))
        throw ValidationFailure(verificationNotRecorded);
}

QCoro::Task<> RemoteWakeController::waitForReady(WakeRoute route, WakeProof proof, QString digest, QString commandId,
                                                 QString binding, QString nonce)
{
    const WakeTime deadline = now().plus(m_limit);
    // With a limit of 180 s and a pause of 2 s, probes that answer at once start at 0, 2 and so on
    // up to 178 s, 90 in all unless probeLimit ends the loop sooner. The deadline is looked at
    // between probes, so one already running may pass it.
    for (int attempt = 0; attempt < probeLimit && now() < deadline; ++attempt) {
        QCoro::Task<std::optional<WakeObservation>> probing = probe(route, nonce);
        const std::optional<WakeObservation> observation = co_await std::move(probing);
        checkScope();
        if (observation) {
            requireMatch(*observation, route, nonce);
            if (observation->ready && observation->probeCompleted) {
                // The proof may have expired during the wait.
                if (!proof.validFor(route, now()))
                    throw ValidationFailure(verificationStale);
                const auto record = [&](const char *phase) {
                    return Json{{"phase", phase}, {"binding", binding.toStdString()}};
                };
                // Must be stored before the submission: if the run breaks off in between, the next
                // one finds this phase and does not submit again.
                QCoro::Task<> attempting = m_journal.write(commandId, record("submit_attempted"));
                co_await std::move(attempting);
                checkScope();
                QCoro::Task<> submitting = m_port.submitOriginal(route, commandId, digest);
                co_await std::move(submitting);
                // Written before the scope check, so a submission that went through is recorded
                // even when the account changed meanwhile.
                QCoro::Task<> submitted = m_journal.write(commandId, record("submitted"));
                co_await std::move(submitted);
                checkScope();
                say(QStringLiteral("Компьютер готов. Поручение передано"));
                co_return;
            }
        }
        QCoro::Task<> pausing = m_clock.sleep(m_pause);
        co_await std::move(pausing);
        checkScope();
    }
    throw TimeoutFailure(notReady);
}

// ---- Wake test --------------------------------------------------------------------------------

QCoro::Task<WakeProof> RemoteWakeController::test(WakeRoute route, WakeMode mode)
{
    if (m_running)
        throw ValidationFailure(testNotAdmitted);
    m_running = true;
    const auto stopped = qScopeGuard([this] { m_running = false; });

    const QString testId = wakeTestId();
    const QString nonce = wakeNonce();
    checkScope();
    say(QStringLiteral("Проверяем готовность компьютера"));
    // Asked directly rather than through `probe`: a timeout here ends the test before anything is
    // recorded or armed.
    QCoro::Task<WakeObservation> observing = m_port.observe(route, nonce);
    const WakeObservation first = co_await std::move(observing);
    checkScope();
    requireMatch(first, route, nonce);
    if (!first.ready || !first.probeCompleted)
        throw ValidationFailure(targetNotReady);
    // Without its counter, `returned` could never be true for this mode, so the test stops while
    // the computer is still up. Shutdown is judged by the boot value and needs none.
    if ((mode == WakeMode::Sleep && !first.sleepCounter) || (mode == WakeMode::Hibernate && !first.hibernateCounter))
        throw ValidationFailure(evidenceUnavailable);

    const Json trial{{"binding", route.binding().toStdString()},
                     {"mode", wakeModeName(mode).toStdString()},
                     {"nonce", nonce.toStdString()}};
    QCoro::Task<> preparing = m_journal.write(testId, phaseRecord("preparing", trial));
    co_await std::move(preparing);
    checkScope();
    say(QStringLiteral("Компьютер готовится к проверке питания"));
    QCoro::Task<> arming = m_port.prepareTest(route, testId, mode, nonce);
    co_await std::move(arming);
    checkScope();
    // Leaves the target time to go down between arming and the signal.
    QCoro::Task<> pausing = m_clock.sleep(armPause);
    co_await std::move(pausing);
    checkScope();
    QCoro::Task<> attempting = m_journal.write(testId, phaseRecord("signal_attempted", trial));
    co_await std::move(attempting);
    checkScope();
    QCoro::Task<> signalling = m_port.signal(route, testId);
    co_await std::move(signalling);
    checkScope();
    say(QStringLiteral("Сигнал отправлен. Ждём подтверждения пробуждения"));

    // Counted from after the signal, so arming and its pause do not shorten the wait.
    const WakeTime deadline = now().plus(m_limit);
    for (int attempt = 0; attempt < probeLimit && now() < deadline; ++attempt) {
        checkScope();
        QCoro::Task<std::optional<WakeObservation>> probing = probe(route, nonce);
        const std::optional<WakeObservation> observation = co_await std::move(probing);
        checkScope();
        if (observation) {
            requireMatch(*observation, route, nonce);
            // The nonce is the same as in the first observation, so an answer from before the
            // transition passes requireMatch; these conditions tell it apart. An answer that falls
            // short of them is not a failure, and polling continues.
            if (returned(mode, first, *observation) && observation->preparedTest == testId
                && observation->confirmedMode == mode && observation->ready && observation->probeCompleted) {
                const WakeProof proof = WakeProof::fresh(route.binding(), testId, mode, now());
                // The proof is returned after it has been stored, since `execute` accepts it by
                // this record.
                QCoro::Task<> verifying = m_journal.write(testId, phaseRecord("verified", proof.toJson()));
                co_await std::move(verifying);
                checkScope();
                say(provenText(mode));
                co_return proof;
            }
        }
        QCoro::Task<> waiting = m_clock.sleep(m_pause);
        co_await std::move(waiting);
    }
    throw TimeoutFailure(wakeUnproven);
}

} // namespace brevanta
