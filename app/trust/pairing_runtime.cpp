/*
 * Moves one pending pairing forward step by step, reaching the relay and the stored record through
 * callbacks alone. A tick runs a step, which compares the scope, lets the pairing advance and
 * turns the outcome into a phase, a message and perhaps a retry timer. The coroutines share a
 * State object that they keep alive themselves, so the runtime may be destroyed while one waits.
 * The generation counter and the scope are compared again after each callback the advance awaits,
 * so an outdated step stops without showing its result.
 */
#include "app/trust/pairing_runtime.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

namespace {

const QString idle = QStringLiteral("idle");
const QString complete = QStringLiteral("complete");

const std::map<QString, QString> &phaseMessages()
{
    static const std::map<QString, QString> messages{
        {QStringLiteral("checking"), QStringLiteral("Проверяем сохранённое подключение…")},
        {QStringLiteral("applying"), QStringLiteral("Сохраняем защищённое подключение…")},
        {complete, QStringLiteral("Устройство подключено. Можно отправлять поручения.")},
        {QStringLiteral("waiting"), QStringLiteral("Ожидаем подтверждение. Повторно сканировать код не нужно.")},
        {QStringLiteral("invalid_result"), QStringLiteral("Ответ подключения не подтверждён. Данные сохранены.")},
        {QStringLiteral("scope_mismatch"), QStringLiteral("Подключение относится к другой сети или устройству.")},
        {QStringLiteral("blocked"),
         QStringLiteral("Устройство с этим кодом не может подтвердить подключение в вашем аккаунте. Проверьте его "
                        "доверие в «Моя сеть». Повторное сканирование не поможет.")},
        {QStringLiteral("retrying"),
         QStringLiteral("Связь временно недоступна. Подключение продолжится автоматически.")},
        {QStringLiteral("review_required"), QStringLiteral("Подключение требует проверки. Сохранённые ключи не изменены.")},
    };
    return messages;
}

// The id must be text of exactly 32 lowercase hex digits; the anchored pattern rejects anything
// before or after them.
bool isInvitationId(const Json &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    const std::optional<QString> text = jsonAs<QString>(id);
    return text && pattern.match(*text).hasMatch();
}

// The pending record names this network, another computer and, once requested, this device.
bool belongsTo(const Json &pending, const PairingContext &context)
{
    const std::optional<QString> target = jsonAs<QString>(pending.value("target", Json()));
    const Json peer = pending.value("peer", Json());
    // The peer may be absent, but one that is present must equal this device, so a record
    // requested under another device id is refused.
    return pending.value("network", Json()) == Json(context.network) && target && *target != context.device
           && (!jsonMember(pending, "peer") || peer == Json(context.device)) && isInvitationId(pending.value("id", Json()));
}

} // namespace

PairingRuntime::PairingRuntime(PairingCallbacks callbacks, Clock &clock, std::chrono::milliseconds pollInterval,
                               std::chrono::milliseconds maxDelay)
    : m_state(std::make_shared<State>())
{
    m_state->callbacks = std::move(callbacks);
    m_state->clock = &clock;
    m_state->pollInterval = pollInterval;
    m_state->maxDelay = maxDelay;
}

PairingRuntime::~PairingRuntime()
{
    dispose();
}

void PairingRuntime::start()
{
    if (m_state->disposed)
        return;
    const std::optional<PairingContext> context = m_state->callbacks.currentContext();
    // The same scope as before starts nothing, which makes repeated calls harmless; a pause
    // forgets the scope, so the next start runs a step again.
    if (!context || context == m_state->context)
        return;
    QCoro::Task<> ticking = tick();
}

QCoro::Task<> PairingRuntime::tick()
{
    QCoro::Task<> ticking = tickOn(m_state);
    co_await std::move(ticking);
}

// Being static and holding the shared state, this coroutine can finish after the runtime object
// has gone.
QCoro::Task<> PairingRuntime::tickOn(Shared state)
{
    if (state->disposed)
        co_return;
    // A step that runs now takes the place of the scheduled one, so the timer is dropped before
    // anything is awaited.
    state->retryTimer.reset();
    // The local copy keeps the completion alive for this waiter after the running step has cleared
    // the shared pointer.
    if (const std::shared_ptr<Completion> running = state->inFlight) {
        co_await *running;
        co_return;
    }
    const auto flight = std::make_shared<Completion>();
    state->inFlight = flight;
    QCoro::Task<> stepping = step(state);
    co_await std::move(stepping);
    // The slot is emptied before the waiters are released, so one that ticks again begins a new
    // step instead of joining the finished one.
    state->inFlight.reset();
    flight->complete();
    if (state->disposed)
        co_return;
    const std::optional<PairingContext> now = state->callbacks.currentContext();
    // The scope may have changed while the step waited, and ticks made meanwhile merely joined it,
    // so another step runs for the new scope.
    if (now && now != state->context) {
        QCoro::Task<> again = tickOn(state);
        co_await std::move(again);
    }
}

void PairingRuntime::pause()
{
    // A new generation makes a step in flight stale: it still returns from its current await, but
    // shows nothing further and arms no timer.
    ++m_state->generation;
    m_state->retryTimer.reset();
    m_state->context.reset();
    m_state->failures = 0;
    show(*m_state, idle);
}

void PairingRuntime::dispose()
{
    // Steps in flight see this flag through the state they hold; from then on no phase is shown
    // and no observer is notified.
    m_state->disposed = true;
    m_state->retryTimer.reset();
}

QCoro::Task<> PairingRuntime::step(Shared state)
{
    const std::optional<PairingContext> context = state->callbacks.currentContext();
    // Entering another scope, or losing it, invalidates older work and clears the failure count,
    // so the new scope starts with the shortest delay.
    if (context != state->context) {
        ++state->generation;
        state->context = context;
        state->failures = 0;
        show(*state, idle);
    }
    if (!context || state->disposed)
        co_return;
    const std::uint64_t generation = state->generation;
    bool retry = false;
    // Counts a passing failure and asks for the timer, unless the step went stale while the
    // failure was on its way.
    const auto transient = [&] {
        if (current(*state, *context, generation)) {
            ++state->failures;
            retry = true;
            show(*state, QStringLiteral("retrying"));
        }
    };
    // Blocked and validation failures leave the retry off, since repeating the same exchange would
    // not help; the phase stays until another tick, a pause or a scope change.
    try {
        QCoro::Task<bool> advancing = advance(state, *context, generation);
        retry = co_await std::move(advancing);
    } catch (const PairingBlocked &) {
        if (current(*state, *context, generation))
            show(*state, QStringLiteral("blocked"));
    } catch (const StateRefusal &) {
        // A link busy with something else refuses only for now.
        transient();
    } catch (const ValidationFailure &) {
        if (current(*state, *context, generation))
            show(*state, QStringLiteral("review_required"));
    } catch (...) {
        // Transport and relay failures pass; the timer tries again, less often each time.
        transient();
    }
    if (retry && current(*state, *context, generation))
        armRetry(state);
}

// Returns true just while the relay reports the pairing as pending. The other outcomes that return
// end the polling, and temporary trouble arrives in the caller as an exception.
QCoro::Task<bool> PairingRuntime::advance(Shared state, PairingContext context, std::uint64_t generation)
{
    // Used after each await below: the scope, a pause or disposal may have overtaken the step, and
    // its next callback would then act for the wrong scope.
    const auto stale = [&] { return !current(*state, context, generation); };
    QCoro::Task<Json> reading = state->callbacks.readPending();
    const Json pending = co_await std::move(reading);
    if (stale())
        co_return false;
    if (!pending.is_object()) {
        // A finished pairing keeps showing so after its record is gone.
        if (state->phase != complete)
            show(*state, idle);
        co_return false;
    }
    if (!belongsTo(pending, context)) {
        show(*state, QStringLiteral("scope_mismatch"));
        co_return false;
    }
    const QString id = QString::fromStdString(pending.at("id").get<std::string>());
    show(*state, QStringLiteral("checking"));
    QCoro::Task<Json> asking = state->callbacks.readStatus(id);
    Json status = co_await std::move(asking);
    if (stale())
        co_return false;
    // The relay does not know the invitation yet, so the request is submitted and the status read
    // once more. If it is still missing after that, the step ends as an invalid result.
    if (status.is_object() && status.value("phase", Json()) == "missing") {
        QCoro::Task<> submitting = state->callbacks.submitRequest(pending, context);
        co_await std::move(submitting);
        if (stale())
            co_return false;
        QCoro::Task<Json> askingAgain = state->callbacks.readStatus(id);
        status = co_await std::move(askingAgain);
        if (stale())
            co_return false;
    }
    const Json phase = status.is_object() ? status.value("phase", Json()) : Json();
    const Json *packet = jsonMember(status, "packet");
    // The record is cleared last. If adopting or applying fails, it is still there, and a later
    // step goes through the same sequence again.
    if (phase == "complete" && packet && packet->is_object()) {
        QCoro::Task<> adopting = state->callbacks.adoptResponse(Json(*packet));
        co_await std::move(adopting);
        if (stale())
            co_return false;
        show(*state, QStringLiteral("applying"));
        QCoro::Task<> applying = state->callbacks.applyPairing(context);
        co_await std::move(applying);
        if (stale())
            co_return false;
        QCoro::Task<> clearing = state->callbacks.clearPending(id);
        co_await std::move(clearing);
        if (stale())
            co_return false;
        state->failures = 0;
        show(*state, complete);
        co_return false;
    }
    if (phase == "pending") {
        // An answer from the relay proves the connection works, so the next look comes after the
        // plain poll interval.
        state->failures = 0;
        show(*state, QStringLiteral("waiting"));
        co_return true;
    }
    show(*state, QStringLiteral("invalid_result"));
    co_return false;
}

void PairingRuntime::show(State &state, const QString &phase)
{
    if (state.disposed)
        return;
    state.phase = phase;
    const auto found = phaseMessages().find(phase);
    // A phase without an entry, such as idle, gets a null message.
    state.message = found == phaseMessages().end() ? QString() : found->second;
    if (state.callbacks.notifyChanged)
        state.callbacks.notifyChanged();
}

bool PairingRuntime::current(const State &state, const PairingContext &context, std::uint64_t generation)
{
    return !state.disposed && state.generation == generation && state.callbacks.currentContext() == context;
}

void PairingRuntime::armRetry(const Shared &state)
{
    // The delay doubles with each failure up to sixteenfold and is then capped. With the default 3
    // and 30 seconds, no failure gives 3, then 6, 12 and 24, and the fourth would give 48 but is
    // cut to 30.
    const int exponent = std::clamp(state->failures, 0, 4);
    const auto delay = std::min(state->pollInterval * (1 << exponent), state->maxDelay);
    state->retryTimer = state->clock->startTimer(delay, true);
    // The state owns the timer, so a strong pointer in its handler would form a cycle and keep
    // both alive for good.
    const std::weak_ptr<State> weak = state;
    QObject::connect(state->retryTimer.get(), &Timer::timeout, [weak] {
        if (const Shared alive = weak.lock()) {
            QCoro::Task<> ticking = tickOn(alive);
        }
    });
}

} // namespace brevanta
