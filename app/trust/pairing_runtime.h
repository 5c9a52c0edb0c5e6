#pragma once

#include "app/common/clock.h"
#include "app/common/completion.h"
#include "app/common/json.h"
#include "app/trust/pairing_context.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

// What the runtime does through the link: it knows neither the relay nor the vault.
struct PairingCallbacks
{
    // The scope in which a pairing may run now; none while none may.
    std::function<std::optional<PairingContext>()> currentContext;
    // The pending pairing record of this profile, or null.
    std::function<QCoro::Task<Json>()> readPending;
    // The relay's state of a pairing: {"phase": "missing" | "pending" | "complete", "packet"}.
    std::function<QCoro::Task<Json>(QString invitationId)> readStatus;
    std::function<QCoro::Task<>(Json pending, PairingContext context)> submitRequest;
    std::function<QCoro::Task<>(Json packet)> adoptResponse;
    std::function<QCoro::Task<>(PairingContext context)> applyPairing;
    std::function<QCoro::Task<>(QString invitationId)> clearPending;
    std::function<void()> notifyChanged;
};

// Drives a control's pending pairing to completion: it asks the relay for the pairing's
// state, submits the request the relay does not know, polls until the computer answered,
// adopts the answer and has the link finish. It keeps one status line, a phase and a message.
// One step runs at a time; a change of scope or a pause drops whatever a running step would
// still do.
class PairingRuntime
{
public:
    PairingRuntime(PairingCallbacks callbacks, Clock &clock = Clock::system(),
                   std::chrono::milliseconds pollInterval = std::chrono::seconds(3),
                   std::chrono::milliseconds maxDelay = std::chrono::seconds(30));
    ~PairingRuntime();
    PairingRuntime(const PairingRuntime &) = delete;
    PairingRuntime &operator=(const PairingRuntime &) = delete;

    // Runs a step when the scope differs from the one the runtime last ran in.
    void start();
    // Runs a step now, or joins the one in flight; completes when that step ends.
    QCoro::Task<> tick();
    void pause();
    void dispose();

    const QString &phase() const { return m_state->phase; }
    // Null while the phase shows none.
    const QString &message() const { return m_state->message; }

private:
    // What a running step holds, so that the runtime may go while it waits.
    struct State
    {
        PairingCallbacks callbacks;
        Clock *clock;
        std::chrono::milliseconds pollInterval;
        std::chrono::milliseconds maxDelay;
        std::shared_ptr<Completion> inFlight;
        OwnedTimer retryTimer;
        bool disposed = false;
        int failures = 0;
        std::uint64_t generation = 0;
        std::optional<PairingContext> context;
        QString phase = QStringLiteral("idle");
        QString message;
    };
    using Shared = std::shared_ptr<State>;

    static QCoro::Task<> tickOn(Shared state);
    static QCoro::Task<> step(Shared state);
    // Steps 4 to 8 of a step; true when the runtime should look again by its timer.
    static QCoro::Task<bool> advance(Shared state, PairingContext context, std::uint64_t generation);
    static void show(State &state, const QString &phase);
    static bool current(const State &state, const PairingContext &context, std::uint64_t generation);
    static void armRetry(const Shared &state);

    Shared m_state;
};

} // namespace brevanta
